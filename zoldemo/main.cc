// ZOLDEMO: the demonstration program; the walk itself is RunDemo. The walk
// takes no arguments and writes ZOLDEMO.TXT afresh in the current folder, so
// a command line that holds anything is answered before any file is
// touched: -h or --help prints what the walk does, --version the version,
// and anything else is refused with status 2.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "zoldemo/demo.h"

namespace {

constexpr const char* Usage =
    "Usage: zoldemo\n"
    "Walks through the zoldex library on five sample records, on an 80 by 25\n"
    "screen. It works in the current folder: it writes ZOLDEMO.TXT afresh (a file\n"
    "of that name is replaced) and needs ZOLDEMO.ZOL there, made once with\n"
    "  zoldexp ZOLDEMO.TXT ZOLDEMO.ZOL 7-24,26-51,53-68\n"
    "It waits for a key at each prompt; Escape ends the walk.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n";

constexpr const char* Version = "zoldemo 1.0\n";

// Writes `text` to standard output; the exit status.
int Print(const char* text) {
  if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "zoldemo: cannot write: %s\n", std::strerror(errno));
  return 2;
}

// The exit status for a command line that holds anything.
int AnswerCommandLine(std::string_view argument) {
  if (argument == "-h" || argument == "--help") return Print(Usage);
  if (argument == "--version") return Print(Version);
  std::fprintf(stderr, "zoldemo: takes no arguments (\"%.*s\")\nTry 'zoldemo --help' for more information.\n",
               static_cast<int>(argument.size()), argument.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return AnswerCommandLine(argv[1]);
  RunDemo();
}
