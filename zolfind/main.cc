// zolfind: searches a zoldex from the command line, the way grep searches a
// file. It opens the zoldex and the data file named in its header through
// ZOLUNIT, finds the records that match every key with Read and ReadKG, and
// prints each one's text (its record length less CR LF) on a line of its own,
// in file order or last first. Exit status: 0 a match, 1 none, 2 an error.
//
// Standard output carries results only. Errors go to standard error as plain
// lines: the console is silent, and a failure that the library detects
// (Crash) reaches zolfind through the failure sink, as a line of its own.
// Nothing is written to the data file or the zoldex.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/program.h"
#include "zolfind/options.h"
#include "zolfind/output.h"
#include "zolunit/zolunit.h"

using console::SendRuntimeErrorsTo;
using console::SilentPresenter;
using console::UsePresenter;
using zolunit::MaxRecLen;
using zolunit::ZolHandle;

namespace {

constexpr const char* Version = "zolfind 1.0\n";

void Complain(std::string_view message) { std::cerr << "zolfind: " << message << '\n'; }

std::string TrimRight(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A failure the library detects (Crash) ends zolfind as its own errors do:
// the results gathered so far go out, then one plain line, exit status 2.
void EndOnLibraryFailure(Output& out) {
  zolunit::SetFailureSink([&out](std::int16_t code, std::string_view text) {
    out.Flush();
    Complain(zolunit::FailureText(code, text));
    console::EndProgram(2);
  });
  // The run-time's stop after a failed file operation ends through the exit
  // procedures: for zolfind that too is an error, status 2.
  console::AddExitProcedure([] { console::ExitCode() = 2; });
}

// The folder part and the name part of a path ("" and the path without a /).
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Opens the zoldex and its data file. The data file is looked for where the
// header's name leads from the current folder, then beside the zoldex. A
// zoldex path longer than a handle's name holds is reached from its folder.
bool OpenIndex(ZolHandle& h, const std::string& zoldex) {
  const auto [folder, name] = SplitPath(zoldex);
  const std::size_t maxName = decltype(h.IndexName)::MaxLength;
  bool inFolder = false;
  auto enterFolder = [&] {
    inFolder = folder.empty() || ::chdir(folder.c_str()) == 0;
    return inFolder;
  };
  if (zoldex.size() > maxName && (name.size() > maxName || !enterFolder())) {
    Complain("cannot open zoldex file " + zoldex);
    return false;
  }
  h.IndexName = inFolder ? name : zoldex;
  OpenFilesForSearch(h);
  if (h.OpenState == "D" && !inFolder && !folder.empty() && enterFolder()) {
    h.IndexFile.Close();
    h.IndexName = name;
    OpenFilesForSearch(h);
  }
  if (h.OpenState == "A") Complain("cannot open zoldex file " + zoldex);
  if (h.OpenState == "D")
    Complain("cannot open data file " + TrimRight(h.DataName.str()) + " named in its header");
  return h.OpenState == "Y";
}

// Byte offsets of the matching records, in the order they are to be listed.
std::vector<std::int64_t> FindMatches(ZolHandle& h, const Options& o) {
  std::vector<std::int64_t> offsets;
  if (o.maxCount == 0) return offsets;
  for (std::size_t i = 0; i < o.keys.size(); ++i) h.Keys[i] = o.keys[i];
  const bool stopEarly = o.maxCount && !o.reverse;
  for (Read(h); h.Found == "Y"; ReadKG(h)) {
    offsets.push_back(h.RecPos);
    if (stopEarly && std::int64_t(offsets.size()) >= *o.maxCount) break;
  }
  if (o.reverse) {
    std::reverse(offsets.begin(), offsets.end());
    if (o.maxCount && std::int64_t(offsets.size()) > *o.maxCount) offsets.resize(std::size_t(*o.maxCount));
  }
  return offsets;
}

void AppendNumber(Output& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.Append(std::string_view(digits, std::size_t(end - digits)));
}

// Each record's text, read in place through the handle's data channel.
void PrintRecords(Output& out, ZolHandle& h, const Options& o, const std::vector<std::int64_t>& offsets) {
  std::array<std::uint8_t, MaxRecLen> record;
  const std::span<std::uint8_t> text(record.data(), std::size_t(std::max(h.RecLen - 2, 0)));
  for (const std::int64_t offset : offsets) {
    if (o.recordNumber) {
      AppendNumber(out, offset / h.RecLen + 1);
      out.Append(':');
    }
    const std::int64_t got = std::max<std::int64_t>(h.DataFile.ReadMapped(offset, text), 0);
    out.Append(std::string_view(reinterpret_cast<const char*>(record.data()), std::size_t(got)));
    out.Append('\n');
  }
}

int Run(const Options& o) {
  UsePresenter(SilentPresenter());
  SendRuntimeErrorsTo(2);
  Output out(STDOUT_FILENO);
  EndOnLibraryFailure(out);
  ZolHandle h;
  if (!OpenIndex(h, o.zoldex)) return 2;
  const std::vector<std::int64_t> offsets = FindMatches(h, o);
  if (o.count) {
    AppendNumber(out, std::int64_t(offsets.size()));
    out.Append('\n');
  } else {
    PrintRecords(out, h, o, offsets);
  }
  if (!out.Flush()) {
    Complain(std::string("cannot write the results: ") + std::strerror(errno));
    return 2;
  }
  return offsets.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
  if (!parsed.error.empty()) {
    Complain(parsed.error);
    std::cerr << "Try 'zolfind --help' for more information.\n";
    return 2;
  }
  if (parsed.options.help) std::cout << UsageText();
  else if (parsed.options.version) std::cout << Version;
  else return Run(parsed.options);
  return 0;
}
