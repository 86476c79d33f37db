// ZOLDEXP: builds the zoldex file of a data file.
//
//   ZOLDEXP <infile> <outfile> <keyspec> [-F=nnn]
//   ZOLDEXP --append <zolfile>
//   ZOLDEXP --records <list> <zolfile>
//   ZOLDEXP <manifest> [<keyspec>]         every shard of a collection
//   ZOLDEXP --append <manifest>            (collection.h)
//   ZOLDEXP --records <list> <manifest>
//   ZOLDEXP -h | --help | --version
//
// The arguments are the words of the command tail, not options: only a first
// word -h or --help (the syntax screen) or --version (the version on
// standard output, no screen) is taken as one.
//
// Exit code 0 after a complete build, the syntax screen asked for or the
// version, 1 after the syntax screen for too few arguments or a failure (the
// numbered failure report of Crash), 2 when the version cannot be written,
// 255 after Ctrl-C; a run-time error stop ("Runtime error 101 at ...", a
// failed write, a final screen that cannot be written among them) exits with
// its number. In a script a failure or a stop also gets one line on standard
// error.
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "cli/cli.h"
#include "console/console.h"
#include "console/conunit.h"
#include "console/program.h"
#include "zoldexp/batch.h"
#include "zoldexp/collection.h"
#include "zoldexp/progress.h"
#include "zoldexp/screens.h"
#include "zolunit/build.h"
#include "zolunit/manifest.h"
#include "zolunit/zolunit.h"

using console::Argument;
using console::ArgumentCount;
using console::ClearWindow;
using console::CursorOff;
using console::SetCommandLine;
using zolunit::Finish;

namespace {

constexpr cli::Tool Zoldexp("zoldexp");

bool HelpAsked() { return Argument(1) == "-h" || Argument(1) == "--help"; }

// The build's failure while it is reported, for its line on standard error.
zolunit::BuildFailure reported;

// Why the data file is not one, for the failures that say so; "" for others.
std::string NotADataFile(std::int16_t code) {
  const std::string recLen = std::to_string(reported.recLen);
  switch (code) {
    case 13: return "its length is not whole records of " + recLen + " bytes and one Ctrl-Z";
    case 15:
    case 16:
    case 17: return "not all its records are " + recLen + " bytes ending in CR LF, followed by one Ctrl-Z";
    case 90: return "no line feed in its first 4096 bytes";
    default: return "";
  }
}

// The failure text with the name typed in place of its upper-cased form
// at its start, as the screen shows it.
std::string AsTyped(std::string_view text, const std::string& typed) {
  console::Text<255> upper(typed);
  console::UpperStr(upper);
  if (text.starts_with(upper.view())) return typed + std::string(text.substr(typed.size()));
  return std::string(text);
}

// Why ZOLDEXP_THREADS, when set, is not a number of threads; "" when it is
// one or is not set.
std::string BadThreadCount() {
  const char* text = std::getenv("ZOLDEXP_THREADS");
  if (!text) return "";
  int n = 0;
  const std::string_view t(text);
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (error == std::errc() && end == t.data() + t.size() && n >= 1) return "";
  return "ZOLDEXP_THREADS: \"" + std::string(t) + "\" is not a number of threads from 1 up";
}

// The line on standard error for a failure: the failure report's text, with
// what a script needs beyond the screen's words. A file that is not a data
// file is named as written, with what a data file is and how to make one; a
// key field too wide or too long for the record says the limit it passed; a
// step the system refused (a folder that may not be written) says why.
std::string FailureLine(std::int16_t code, std::string_view text) {
  const std::string reason = reported.code == code ? NotADataFile(code) : "";
  if (!reason.empty())
    return Argument(1) + " is not a data file: " + reason +
           " (a data file holds records of one length, each ending in CR LF, then one Ctrl-Z;"
           " zolconv makes one from ordinary text)";
  const std::string line = zolunit::FailureText(code, code == 71 ? AsTyped(text, Argument(1)) : std::string(text));
  if (code == 27) return line + " (a zol field is at most 256 columns wide)";
  if (code == 28)
    return line + " (its records hold " + std::to_string(reported.recLen - 2) + " columns before their CR LF)";
  if (reported.code == code && !reported.systemReason.empty()) return line + " - " + reported.systemReason;
  return line;
}

// In a script (standard output not a terminal) the final screen comes out as
// text all the same; a failure, or a run-time error stop, also gets one plain
// line on standard error, so that a log says what went wrong without the 25
// rows.
void ReportFailuresOnStandardErrorInScripts() {
  if (::isatty(STDOUT_FILENO)) return;
  console::EchoRuntimeErrorsTo(STDERR_FILENO, "zoldexp: ");
  zolunit::SetFailureSink([](std::int16_t code, std::string_view text) {
    Zoldexp.Complain(FailureLine(code, text));
    zolunit::ReportOnScreen(code, text);
  });
}

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  if (Argument(1) == "--version") return Zoldexp.Print(Zoldexp.VersionLine());
  if (const std::string why = BadThreadCount(); !why.empty() && !HelpAsked() && ArgumentCount() > 0) {
    Zoldexp.Complain(why);
    return cli::ExitFailure;
  }
  if (ArgumentCount() <= 2 && zolunit::IsManifest(Argument(1))) return BuildCollection(Argument(1), Argument(2));
  if (Argument(1) == "--append" && ArgumentCount() == 2 && zolunit::IsManifest(Argument(2)))
    return AppendToCollection(Argument(2));
  if (Argument(1) == "--records" && ArgumentCount() == 3 && zolunit::IsManifest(Argument(3)))
    return ReindexInCollection(Argument(2), Argument(3));
  ReportFailuresOnStandardErrorInScripts();
  CursorOff();
  ClearWindow();
  ShowStartRows();
  if (Argument(1) == "--append" && ArgumentCount() == 2) Finish(AppendToZoldex(Argument(2)));
  if (Argument(1) == "--records" && ArgumentCount() == 3) Finish(ReindexInZoldex(Argument(2), Argument(3)));
  if (Argument(1) == "--append" || Argument(1) == "--records") {
    ShowSyntax();
    Finish(cli::ExitFailure);
  }
  if (HelpAsked() || ArgumentCount() < 3) {
    ShowSyntax();
    Finish(HelpAsked() ? cli::ExitSuccess : cli::ExitFailure);
  }
  ScreenProgress progress;
  if (const auto failure = zolunit::BuildZoldex({Argument(1), Argument(2), Argument(3), Argument(4)}, progress)) {
    reported = *failure;
    zolunit::Crash(failure->code, failure->text);
  }
  ShowCompleted();
  Finish(cli::ExitSuccess);
}
