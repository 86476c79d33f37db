// ZOLDEMO: the demonstration program; the walk itself is RunDemo. The walk
// takes no arguments and writes ZOLDEMO.TXT afresh in the current folder, so
// a command line that holds anything is answered before any file is
// touched: -h or --help prints what the walk does, --version the version,
// and anything else is refused with status 2.
#include <getopt.h>

#include <string>

#include "cli/cli.h"
#include "console/text.h"
#include "zoldemo/demo.h"

namespace {

constexpr cli::Tool Zoldemo("zoldemo");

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

struct NoOptions {};

cli::Parsed<NoOptions> ParseCommandLine(int argc, char** argv) {
  static const option longOptions[] = {cli::HelpOption, cli::VersionOption, {nullptr, 0, nullptr, 0}};
  cli::Parsed<NoOptions> parsed;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1;) {
    if (c == 'h') parsed.asked = cli::Asked::Help;
    else if (c == 'V') parsed.asked = cli::Asked::Version;
    else parsed.error = cli::RefusedOption(argv[optind - 1], optopt, longOptions);
    return parsed;
  }
  if (optind < argc) parsed.error = "takes no arguments (" + console::Quoted(argv[optind]) + ")";
  return parsed;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = ParseCommandLine(argc, argv);
  if (const auto answered = Zoldemo.Answer(parsed.asked, parsed.error, Usage)) return *answered;
  RunDemo();
}
