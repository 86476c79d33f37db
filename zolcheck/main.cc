// zolcheck: proves a zoldex complete and sound for its data file, or shows
// what a search would miss, and with --repair rebuilds it.
//
//   zolcheck [options] ZOLDEX
// The report goes to standard output (text, or JSON with --json); a progress
// line goes to standard error while it is a terminal. Exit status: 0 complete
// and sound, 1 a fault found (records a search can miss, files that do not
// agree), 2 an error, reported on standard error as "zolcheck: message"; a
// failure inside the library or the builder comes out the same way.
#include <unistd.h>

#include <iostream>

#include "console/console.h"
#include "console/program.h"
#include "zolcheck/check.h"
#include "zolcheck/options.h"
#include "zolcheck/repair.h"
#include "zolcheck/report.h"
#include "zolunit/zolunit.h"

namespace {

constexpr const char* Version = "zolcheck 1.0\n";

void Complain(std::string_view message) { std::cerr << "zolcheck: " << message << '\n'; }

// Failures of the library and the builder end the program through its exit
// procedures (which remove a half-built zoldex), with status 2.
void EndOnLibraryFailure() {
  console::UsePresenter(console::SilentPresenter());
  console::SendRuntimeErrorsTo(2);
  zolunit::SetFailureSink([](std::int16_t code, std::string_view text) {
    Complain(zolunit::FailureText(code, text));
    console::EndProgram(2);
  });
  console::AddExitProcedure([] { console::ExitCode() = 2; });
}

zolcheck::Progress ProgressLine() {
  if (!::isatty(STDERR_FILENO)) return {};
  return [](std::int32_t done, std::int32_t total) {
    std::cerr << "\rzolcheck: group " << done << " of " << total << (done == total ? "\r\033[K" : "") << std::flush;
  };
}

int Run(const Options& o) {
  EndOnLibraryFailure();
  const zolcheck::CheckResult checked = zolcheck::CheckZoldex(o.zoldex, ProgressLine());
  if (!checked.error.empty()) {
    Complain(checked.error);
    return 2;
  }
  const zolcheck::CheckReport& report = checked.report;
  const bool repair = o.repair && report.Repairable();
  if (!o.json) std::cout << zolcheck::HumanReport(report) << std::flush;  // before a repair that may fail
  else if (!repair) std::cout << zolcheck::JsonReport(report);
  if (o.repair && !report.Clean() && !repair)
    Complain("--repair rebuilds only the zoldex: the faults of the data file or the header stay");
  if (!repair) return report.Clean() ? 0 : 1;
  const std::string refused = zolcheck::Rebuild(report);
  if (!refused.empty()) {
    Complain("cannot repair: " + refused);
    return 2;
  }
  const zolcheck::CheckResult again = zolcheck::CheckZoldex(o.zoldex, ProgressLine());
  if (!again.error.empty()) {
    Complain(again.error);
    return 2;
  }
  if (o.json) std::cout << zolcheck::JsonReport(report, &again.report);
  else std::cout << "repaired, checked again:\n" << zolcheck::HumanReport(again.report);
  return again.report.Clean() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
  if (!parsed.error.empty()) {
    Complain(parsed.error);
    std::cerr << "Try 'zolcheck --help' for more information.\n";
    return 2;
  }
  if (parsed.options.help) std::cout << UsageText();
  else if (parsed.options.version) std::cout << Version;
  else return Run(parsed.options);
  return 0;
}
