// The renderer: what to send a VT/ANSI terminal so that it goes from showing
// one screen frame to showing the next. Pure: no terminal I/O, no state.
//
// The terminal's top left 80 by 25 cells show the screen: each cell its code
// page 437 glyph as UTF-8, in the colours of its attribute (blink included);
// the terminal's cursor stands at the screen's cursor, hidden when the cursor
// shape hides it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace console {

// The output that turns a terminal showing `shown` into one showing
// `wanted`: only the cells that differ (all of them when `everything`), then
// the cursor. Empty when nothing differs. Leaves the terminal's colours at
// their defaults.
std::string RenderScreenDiff(const Screen& shown, const Screen& wanted, bool everything);

// The same, appended to `out`. It allocates nothing when `out` has room for
// a full paint (RenderCapacity bytes) reserved, so a signal handler may call it.
void AppendScreenDiff(std::string& out, const Screen& shown, const Screen& wanted, bool everything);

// Room for a full paint: every cell moved to, coloured and a 3-byte glyph.
inline constexpr std::size_t RenderCapacity = 1 << 16;

// The SGR sequence for an attribute byte.
std::string AttributeSequence(std::uint8_t attr);

// Whether a terminal of `columns` by `rows` cells can show the screen whole.
constexpr bool ShowsScreen(int columns, int rows) { return columns >= Screen::Columns && rows >= Screen::Rows; }

// Blanks the whole terminal in its default colours, cursor at the top left:
// what comes before a full paint once the terminal's size has changed.
inline constexpr std::string_view ClearTerminal = "\x1b[0m\x1b[H\x1b[2J";

// Appends what a terminal too small for the screen shows in its place: the
// cleared terminal, one plain line at the top ("Window too small: 80x25
// needed, now 60x20") and no cursor. Allocates nothing when `out` has room.
void AppendWindowTooSmall(std::string& out, int columns, int rows);

// The screen as text: its rows as UTF-8 lines without their trailing blanks,
// each ended by a line feed.
std::string ScreenText(const Screen& screen);

}  // namespace console
