// In-process test support for the console and run-time (test-only target
// zol_console_testing).
//
// ResetForTest gives the next test a freshly started console: a start-up
// Screen, no presenter output, the given keys (then Escape for ever), no exit
// procedures, an empty heap, and an exit hook that throws ProgramExit, so
// that Crash, Finish and RuntimeError can be called and checked in-process.
#pragma once

#include <string>

namespace console {

void ResetForTest(std::string keys = {});

// Row `row` (1..25) of the console's screen as its 80 character bytes with
// trailing blanks removed.
std::string ScreenRow(int row);

}  // namespace console
