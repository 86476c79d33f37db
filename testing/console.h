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
#include "console/screen.h"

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

// Whether the screen's window is the whole screen: it begins at column 1,
// row 1, and the cursor can go to column 80, row 25 of it (tried on a copy).
inline bool WindowIsWholeScreen(Screen screen) {
  screen.GoTo(Screen::Columns, Screen::Rows);
  return screen.WindowLeft() == 1 && screen.WindowTop() == 1 && screen.CursorX() == Screen::Columns &&
         screen.CursorY() == Screen::Rows;
}

// Row `row` (1..25) of the console's screen as its 80 character bytes with
// trailing blanks removed.
std::string ScreenRow(int row);

}  // namespace console
