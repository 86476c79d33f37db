// The presenter for a terminal: the console's screen drawn on standard
// output with ANSI/VT sequences (see render.h for what the cells show).
//
// The normal screen is used, not the alternate one, so the last screen stays
// visible when the program has ended.
#pragma once

#include <memory>

#include "console/console.h"

namespace console {

// The presenter for a terminal on standard output: repaints what changed at
// most about 30 times a second (and shortly after the last change, so that
// the terminal never lags behind a screen that has stopped changing), at once
// when forced, and at the end leaves the cursor shown on the line below the
// 25 rows. While the terminal is smaller than 80 by 25 it shows a line that
// says so in place of the screen; a program that ends then leaves its screen
// as 25 text lines.
std::unique_ptr<Presenter> TerminalPresenter();

}  // namespace console
