// CONUNIT: the console helpers that both programs and the library use.
//
// Writing (colour schemes, positioned text, numbers, upper-casing, cursor
// control) and the second half: key input folded to one number, saving and
// restoring the whole screen around a temporary box, and framed boxes.
// Every routine is a plain procedure on the console; WriteAt always ends with
// scheme 0 selected, so clearing afterwards clears to black.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/text.h"

namespace console {

// Colour schemes 0 to 9: background and text colour passed to the console.
//   0 green on black 02h       5 black on light grey, blinking F0h
//   1 black on light grey 70h  6 light green on black, blinking 8Ah
//   2 light cyan on black 0Bh  7 light blue on black 09h
//   3 blue on black 01h        8 blue on black, blinking 81h
//   4 cyan on black, blink 83h 9 light blue on black, blinking 89h
// A number outside 0 to 9 changes nothing.
void SetScheme(std::int16_t scheme);

// Writes the text (at most 255 characters) at column, row (each taken as its
// low byte; outside the window the text goes where the cursor is) in the
// scheme, then selects scheme 0.
void WriteAt(std::string_view text, std::int16_t column, std::int16_t row, std::int16_t scheme);

// The text ShowNumber shows: the value with `decimals` (0 to 11) decimals,
// rounded half away from zero, padded with blanks on the left to `width` and
// then cut to its first 80 characters, thousands separators, the last
// `width` characters (at most 80) of the grouped text; empty for a width of
// 0 or less.
std::string FormatNumber(double value, std::int16_t width, std::int16_t decimals);
void ShowNumber(double value, std::int16_t column, std::int16_t row, std::int16_t scheme,
                std::int16_t width, std::int16_t decimals);

// Changes the letters a to z to capitals; everything else stays.
constexpr char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
template <std::size_t N>
void UpperStr(Text<N>& text) {
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = UpperChar(text[i]);
}

// Hides the cursor (start line 32); CursorOn gives it the normal shape for
// the video mode (12-13 in mode 7, else 6-7).
void CursorOff();
void CursorOn();

// Waits for one key: 1 to 255 for a key with a character (Escape 27), 127
// plus the scan code for one without (F1 186, Up 199, Down 207, Left 202,
// Right 204).
void GetKey(std::int16_t& key);

// Copies the screen memory to a 4000-byte heap block, and back again, freeing
// the heap from the mark. The pair does not nest; neither touches the cursor
// or the current colours.
void SaveScreen();
void RestoreScreen();

// Clears the rectangle (through a window, set back to the whole screen) and
// frames it with double lines in the scheme (code page 437 C9h BBh C8h BCh
// CDh BAh).
void DrawBox(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom,
             std::int16_t scheme);

}  // namespace console
