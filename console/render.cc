// The renderer: screen frames to VT/ANSI output.
//
// Cells are painted row by row, left to right; a move is sent only where the
// next painted cell does not follow the last one, and a colour change only
// where the attribute differs from the last one painted. Nothing here
// allocates once the output has room, and nothing uses printf, since the
// presenter also paints from a signal handler.
#include "console/render.h"

#include <algorithm>
#include <charconv>

#include "console/cp437.h"

namespace console {

namespace {

// Colour numbers of the PC palette (blue is 1, red 4) to ANSI ones (red 1, blue 4).
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) {  // no printf: a signal handler paints too
  char digits[12];
  const char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void AppendMove(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
}

void AppendAttribute(std::string& out, std::uint8_t attr) {
  const int colour = attr & 0x0F;
  out += (attr & 0x80) ? "\x1b[0;5;" : "\x1b[0;";
  AppendNumber(out, (colour >= 8 ? 90 : 30) + AnsiColour[colour & 7]);
  out += ';';
  AppendNumber(out, 40 + AnsiColour[(attr >> 4) & 7]);
  out += 'm';
}

int Clamp(int value, int high) { return std::clamp(value, 1, high); }

int CursorColumn(const Screen& s) { return Clamp(s.WindowLeft() + s.CursorX() - 1, Screen::Columns); }
int CursorRow(const Screen& s) { return Clamp(s.WindowTop() + s.CursorY() - 1, Screen::Rows); }

}  // namespace

void AppendScreenDiff(std::string& out, const Screen& shown, const Screen& wanted, bool everything) {
  const std::size_t start = out.size();
  const bool hidden = wanted.CursorHidden();
  const bool cursorMoved = everything || CursorColumn(shown) != CursorColumn(wanted) ||
                           CursorRow(shown) != CursorRow(wanted);
  const bool visibilityChanged = everything || shown.CursorHidden() != hidden;
  if (!hidden) out += "\x1b[?25l";  // no cursor flitting about while painting
  const std::size_t cellsStart = out.size();
  const auto& before = shown.ScreenMemory();
  const auto& after = wanted.ScreenMemory();
  int atRow = 0, atColumn = 0, attr = -1;
  constexpr int RowBytes = Screen::Columns * 2;
  for (int row = 1; row <= Screen::Rows; ++row) {
    const int rowStart = Screen::CellOffset(1, row);
    if (!everything && std::equal(&before[rowStart], &before[rowStart] + RowBytes, &after[rowStart])) continue;
    for (int column = 1; column <= Screen::Columns; ++column) {
      const int i = Screen::CellOffset(column, row);
      if (!everything && before[i] == after[i] && before[i + 1] == after[i + 1]) continue;
      if (row != atRow || column != atColumn) AppendMove(out, row, column);
      if (after[i + 1] != attr) {
        attr = after[i + 1];
        AppendAttribute(out, after[i + 1]);
      }
      out += Cp437Glyph(after[i]);
      atRow = row;
      atColumn = column + 1;
    }
  }
  const bool cellsPainted = out.size() > cellsStart;
  if (cellsPainted) out += "\x1b[0m";
  if (!cellsPainted && !cursorMoved && !visibilityChanged) {
    out.resize(start);
    return;
  }
  if (hidden) {
    if (visibilityChanged) out += "\x1b[?25l";
    return;
  }
  AppendMove(out, CursorRow(wanted), CursorColumn(wanted));
  out += "\x1b[?25h";
}

std::string RenderScreenDiff(const Screen& shown, const Screen& wanted, bool everything) {
  std::string out;
  AppendScreenDiff(out, shown, wanted, everything);
  return out;
}

void AppendWindowTooSmall(std::string& out, int columns, int rows) {
  out += ClearTerminal;
  out += "\x1b[?25lWindow too small: ";
  AppendNumber(out, Screen::Columns);
  out += 'x';
  AppendNumber(out, Screen::Rows);
  out += " needed, now ";
  AppendNumber(out, columns);
  out += 'x';
  AppendNumber(out, rows);
}

std::string ScreenText(const Screen& screen) {
  std::string text;
  for (int row = 1; row <= Screen::Rows; ++row) {
    std::string bytes = screen.RowBytes(row);
    bytes.erase(bytes.find_last_not_of(' ') + 1);
    AppendGlyphs(text, bytes);
    text += '\n';
  }
  return text;
}

std::string AttributeSequence(std::uint8_t attr) {
  std::string out;
  AppendAttribute(out, attr);
  return out;
}

}  // namespace console
