// zolfind: searches a zoldex from the command line, the way grep searches a
// file. It opens the zoldex and the data file named in its header through
// ZOLUNIT (OpenForSearch: the data file beside the zoldex first), finds the
// records that match every key with ReadEach (Read and ReadKG, or ReadLast
// and ReadKP, last first, in one call), and prints each one's text as the
// search confirmed it (its record length less CR LF) on a line of its own, as
// it is found. Exit status: 0 a match, 1 none, 2 an error.
//
// Standard output carries results only, buffered, and flushed at the end and
// before an error is reported. Errors go to standard error as plain lines:
// the console is silent, and a failure that the library detects (Crash)
// reaches zolfind through the failure sink, as a line of its own. Nothing is
// written to the data file or the zoldex.
#include <unistd.h>

#include <algorithm>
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
using zolunit::FoundRecord;
using zolunit::ZolFields;
using zolunit::ZolHandle;

namespace {

constexpr const char* Version = "zolfind 1.0\n";

void Complain(std::string_view message) { std::cerr << "zolfind: " << message << '\n'; }

std::string TrimRight(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The line for a failure that the library detected: a zoldex header that
// does not read as one names the file, the rest keep the library's message.
std::string LibraryFailureLine(std::int16_t code, std::string_view text) {
  if (code >= 60 && code <= 64) return TrimRight(std::string(text)) + ": not a zoldex file (bad header)";
  return zolunit::FailureText(code, text);
}

// A failure the library detects (Crash) ends zolfind as its own errors do:
// the results printed so far go out, then one plain line, exit status 2.
void EndOnLibraryFailure(Output& out) {
  zolunit::SetFailureSink([&out](std::int16_t code, std::string_view text) {
    out.Flush();
    Complain(LibraryFailureLine(code, text));
    console::EndProgram(2);
  });
  // The run-time's stop after a failed file operation ends through the exit
  // procedures: for zolfind that too is an error, status 2.
  console::AddExitProcedure([] { console::ExitCode() = 2; });
}

// Opens the zoldex and its data file (beside the zoldex first, then from the
// current folder); false, after saying why, when they will not do.
bool OpenIndex(ZolHandle& h, const std::string& zoldex) {
  const zolunit::SearchOpening opened = zolunit::OpenForSearch(h, zoldex);
  if (!opened) Complain(opened.message);
  return bool(opened);
}

// Why the keys do not fit the zoldex: a key for a zol field it does not
// define would never match. "" when they fit.
std::string KeyFieldError(const ZolHandle& h, const Options& o) {
  std::string defined;
  for (int f = 1; f <= ZolFields; ++f) {
    if (h.FieldStart[f - 1] != 0) defined += (defined.empty() ? "" : ", ") + std::to_string(f);
  }
  for (std::size_t i = 0; i < o.keys.size(); ++i) {
    const int field = o.keys[i][0] - '0';
    if (h.FieldStart[field - 1] != 0) continue;
    return "key " + std::to_string(i + 1) + " \"" + o.keys[i] + "\": " + o.zoldex + " has no zol field " +
           std::to_string(field) + " (its zol fields: " + defined + ")";
  }
  return "";
}

void AppendNumber(Output& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.Append(std::string_view(digits, std::size_t(end - digits)));
}

// The record found, as the search confirmed it, less its CR LF.
void PrintRecord(Output& out, const ZolHandle& h, const Options& o) {
  if (o.recordNumber) {
    AppendNumber(out, h.RecPos / h.RecLen + 1);
    out.Append(':');
  }
  const std::span<const std::uint8_t> record = FoundRecord(h);
  const std::size_t text = record.size() - std::min<std::size_t>(record.size(), 2);
  out.Append(std::string_view(reinterpret_cast<const char*>(record.data()), text));
  out.Append('\n');
}

// Searches, and prints each match as it is found unless only counting: in
// file order, or last first; at most maxCount of them. The number found.
std::int64_t ListMatches(Output& out, ZolHandle& h, const Options& o) {
  if (o.maxCount == 0) return 0;
  for (std::size_t i = 0; i < o.keys.size(); ++i) h.Keys[i] = o.keys[i];
  std::int64_t found = 0;
  ReadEach(h, o.reverse, [&](std::int64_t) {
    if (!o.count) PrintRecord(out, h, o);
    return ++found != o.maxCount;
  });
  return found;
}

int Run(const Options& o) {
  UsePresenter(SilentPresenter());
  SendRuntimeErrorsTo(2);
  Output out(STDOUT_FILENO);
  EndOnLibraryFailure(out);
  ZolHandle h;
  if (!OpenIndex(h, o.zoldex)) return 2;
  if (const std::string error = KeyFieldError(h, o); !error.empty()) {
    Complain(error);
    return 2;
  }
  const std::int64_t found = ListMatches(out, h, o);
  if (o.count) {
    AppendNumber(out, found);
    out.Append('\n');
  }
  if (!out.Flush()) {
    Complain(std::string("cannot write the results: ") + std::strerror(errno));
    return 2;
  }
  return found == 0 ? 1 : 0;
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
