// Drawing the screen on a terminal with ANSI/VT sequences.
//
// The terminal's top left 80 by 25 cells show the screen: each cell its code
// page 437 glyph as UTF-8, in the colours of its attribute (blink included);
// the terminal's cursor stands at the screen's cursor, hidden when the cursor
// shape hides it. The normal screen is used, not the alternate one, so the
// last screen stays visible when the program has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/screen.h"

// The output that turns a terminal showing `shown` into one showing
// `wanted`: only the cells that differ (all of them when `everything`), then
// the cursor. Empty when nothing differs. Leaves the terminal's colours at
// their defaults.
std::string RenderScreenDiff(const Screen& shown, const Screen& wanted, bool everything);

// The SGR sequence for an attribute byte.
std::string AttributeSequence(std::uint8_t attr);

// The presenter for a terminal on standard output: repaints what changed at
// most about 30 times a second (and shortly after the last change, so that
// the terminal never lags behind a screen that has stopped changing), at once
// when forced, and at the end leaves the cursor shown on the line below the
// 25 rows.
std::unique_ptr<Presenter> TerminalPresenter();
