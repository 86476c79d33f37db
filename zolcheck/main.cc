// zolcheck: proves a zoldex complete and sound for its data file, or shows
// what a search would miss, and with --repair rebuilds it.
//
//   zolcheck [options] ZOLDEX
//   zolcheck [options] MANIFEST
// A collection's manifest (zolunit/manifest.h) has each of its shards'
// zoldexes checked (and repaired) in turn, each with its report (with
// --json one object a line, in shard order); the status is the worst of
// theirs. The text report of a manifest with field names first lists them,
// and each shard's JSON report holds them.
// The report goes to standard output (text, or JSON with --json); a progress
// line goes to standard error while it is a terminal. Exit status: 0 complete
// and sound, 1 a fault found (records a search can miss, files that do not
// agree), 2 an error (a report that cannot be written too), reported on
// standard error as "zolcheck: message"; a failure inside the library or the
// builder comes out the same way. Ctrl-C during a repair is said on standard
// error too, and the program then ends by SIGINT, as one that does not catch
// it would; so is one during the check after a repair, the repaired zoldex
// being in place.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "cli/cli.h"
#include "console/console.h"
#include "console/files.h"
#include "console/keys.h"
#include "console/program.h"
#include "zolcheck/check.h"
#include "zolcheck/options.h"
#include "zolcheck/repair.h"
#include "zolcheck/report.h"
#include "zolunit/manifest.h"
#include "zolunit/zolunit.h"

namespace {

constexpr cli::Tool Zolcheck("zolcheck");

void Complain(std::string_view message) { Zolcheck.Complain(message); }

// Why the report could not be written (errno of the first write that
// failed), 0 while every write went through. Kept at the failure itself:
// later calls change errno.
int reportError = 0;

// Writes part of the report to standard output at once, whole (after a
// failure, nothing more).
void Report(std::string_view text) {
  if (reportError == 0 && !console::WriteAll(STDOUT_FILENO, text)) reportError = errno;
}

// Ends the program as SIGINT does by default, so that a shell running it in
// a loop or a script stops too, once `message` is out.
[[noreturn]] void EndAsInterrupted(std::string_view message) {
  Complain(message);
  std::signal(SIGINT, SIG_DFL);
  std::raise(SIGINT);
  std::_Exit(128 + SIGINT);  // SIGINT held back by the caller's mask
}

// Failures of the library and the builder end the program through its exit
// procedures (which remove a half-built zoldex), with status 2. Ctrl-C, which
// the builder's console acts on at its next step with the break's exit code,
// ends it as interrupted: the zoldex is then as it was.
void EndOnLibraryFailure(const std::string& zoldex) {
  console::UsePresenter(console::SilentPresenter());
  console::SendRuntimeErrorsTo(2);
  zolunit::SetFailureSink([](std::int16_t code, std::string_view text) {
    Complain(zolunit::FailureText(code, text));
    console::EndProgram(cli::ExitError);
  });
  console::AddExitProcedure([zoldex] {
    if (console::ExitCode() == console::BreakExitCode)
      EndAsInterrupted("interrupted: " + zoldex + " is left as it was");
    console::ExitCode() = cli::ExitError;
  });
}

// `what` is "group" for the check, "rebuild: record" for the repair.
zolcheck::Progress ProgressLine(std::string_view what) {
  if (!::isatty(STDERR_FILENO)) return {};
  return [what](std::int32_t done, std::int32_t total) {
    std::cerr << "\rzolcheck: " << what << ' ' << done << " of " << total << (done == total ? "\r\033[K" : "")
              << std::flush;
  };
}

// Ctrl-C once the repaired zoldex is in place (the console takes it as a
// break request): the program stops, saying so.
void EndIfInterruptedAfterRepair(const std::string& zoldex) {
  if (console::BreakRequested())
    EndAsInterrupted("interrupted: " + zoldex + " is repaired and in place, but its check again was interrupted");
}

// The check after a repair, which Ctrl-C stops after any group.
zolcheck::Progress StoppedByCtrlC(const std::string& zoldex) {
  return [zoldex, shown = ProgressLine("group")](std::int32_t done, std::int32_t total) {
    if (shown) shown(done, total);
    EndIfInterruptedAfterRepair(zoldex);
  };
}

// Checks (and repairs) the zoldex at `zoldex`, of a collection whose fields
// have `names`; the exit status.
int CheckOne(const Options& o, const std::string& zoldex, const std::vector<zolunit::FieldName>& names = {}) {
  zolcheck::CheckResult checked = zolcheck::CheckZoldex(zoldex, ProgressLine("group"));
  if (!checked.error.empty()) {
    Complain(checked.error);
    return cli::ExitError;
  }
  checked.report.fieldNames = names;
  const zolcheck::CheckReport& report = checked.report;
  // Stale bits past the threshold make a sound zoldex worth rebuilding.
  const bool overSelected = o.overSelection >= 0 && report.Clean() &&
                            100.0 * double(report.StaleBits()) > o.overSelection * double(report.SetBits());
  const bool repair = o.repair && (report.Repairable() || overSelected);
  if (!o.json) Report(zolcheck::HumanReport(report));  // before a repair that may fail
  else if (!repair) Report(zolcheck::JsonReport(report));
  if (o.repair && !report.Clean() && !repair)
    Complain("--repair rebuilds only the zoldex: the faults of the data file or the header stay");
  if (!repair) return report.Clean() ? cli::ExitSuccess : cli::ExitNo;
  const std::string failed = zolcheck::Rebuild(report, ProgressLine("rebuild: record"));
  if (!failed.empty()) {
    Complain(failed);
    return cli::ExitError;
  }
  EndIfInterruptedAfterRepair(zoldex);  // a Ctrl-C after the builder's last step
  zolcheck::CheckResult again = zolcheck::CheckZoldex(zoldex, StoppedByCtrlC(zoldex));
  again.report.fieldNames = names;
  EndIfInterruptedAfterRepair(zoldex);
  if (!again.error.empty()) {
    Complain(again.error);
    return cli::ExitError;
  }
  if (o.json) Report(zolcheck::JsonReport(report, &again.report));
  else Report("repaired, checked again:\n" + zolcheck::HumanReport(again.report));
  return again.report.Clean() ? cli::ExitSuccess : cli::ExitNo;
}

// "id 1-5, name 7-24": a manifest's field names, each with its columns.
std::string FieldsOf(const zolunit::Manifest& manifest) {
  std::string list;
  for (const zolunit::FieldName& f : manifest.fields)
    list += (list.empty() ? "" : ", ") + f.name + " " + std::to_string(f.from) + "-" + std::to_string(f.to);
  return list;
}

// Checks the zoldex named, or every shard of the manifest named (after a
// line of its field names, when it has them, in the text report); the
// worst status. A collection is checked under its lock, from the reading of
// the manifest to the last shard's check or repair, so that no zolconv run
// or build puts other shards in place meanwhile: the report is of one
// collection, and a repair never rebuilds a shard already replaced.
int Run(const Options& o) {
  EndOnLibraryFailure(o.zoldex);
  if (!zolunit::IsManifest(o.zoldex)) return CheckOne(o, o.zoldex);
  const zolunit::CollectionLock lock(o.zoldex);
  if (!lock.Failure().empty()) {
    Complain(lock.Failure());
    return cli::ExitError;
  }
  zolunit::Manifest manifest;
  if (const std::string why = zolunit::ReadManifest(o.zoldex, manifest); !why.empty()) {
    Complain(why);
    return cli::ExitError;
  }
  if (!o.json && !manifest.fields.empty()) Report("collection " + o.zoldex + ": fields " + FieldsOf(manifest) + "\n");
  int worst = cli::ExitSuccess;
  for (const zolunit::Shard& shard : manifest.shards)
    worst = std::max(worst, CheckOne(o, zolunit::ShardPath(o.zoldex, shard.zoldex), manifest.fields));
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
  if (const auto answered = Zolcheck.Answer(parsed.asked, parsed.error, UsageText())) return *answered;
  const int status = Run(parsed.options);
  if (reportError != 0) {
    errno = reportError;
    return Zolcheck.CannotWrite(" the report");
  }
  return status;
}
