// In-process test support for the console and run-time (test-only target
// zol_console_testing).
//
// ResetForTest gives the next test a freshly started console: a start-up
// Screen, no presenter output, the given keys (then Escape for ever), no exit
// procedures, an empty heap, and an exit hook that throws ProgramExit, so
// that Crash, Finish and RuntimeError can be called and checked in-process.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "console/program.h"

namespace console {

void ResetForTest(std::string keys = {});

// The exit code that `program` ended with (through ProgramExit), or nullopt
// when it returned.
inline std::optional<int> ExitCodeOf(const std::function<void()>& program) {
  try {
    program();
  } catch (const ProgramExit& e) {
    return e.code;
  }
  return std::nullopt;
}

// Row `row` (1..25) of the console's screen as its 80 character bytes with
// trailing blanks removed.
std::string ScreenRow(int row);

}  // namespace console
