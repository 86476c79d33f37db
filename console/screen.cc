// The screen model's rules: windows, cursor movement, colours, writing with
// wrap and scroll. Pure value code; the console services wrap it.
#include "console/screen.h"

#include <algorithm>

namespace console {

namespace {

constexpr std::uint8_t Blank = ' ';

}  // namespace

// A cell is two bytes, the character and then its attribute, so the loop steps by two.
Screen::Screen() {
  for (int i = 0; i < MemoryBytes; i += 2) {
    memory_[i] = Blank;
    memory_[i + 1] = 0x07;
  }
}

// Edges are 1-based and inclusive. A window that does not fit is ignored whole, leaving the old
// window and cursor as they were.
void Screen::SetWindow(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom) {
  if (left < 1 || left > right || right > Columns || top < 1 || top > bottom || bottom > Rows) return;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cursorX_ = 1;
  cursorY_ = 1;
}

// Takes screen coordinates, not window ones, and blanks with the current colours; the caller keeps
// `count` within the row.
void Screen::BlankCells(int column, int row, int count) {
  std::uint8_t* cell = &memory_[CellOffset(column, row)];
  for (int i = 0; i < count; ++i, cell += 2) {
    cell[0] = Blank;
    cell[1] = attr_;
  }
}

void Screen::ClearWindow() {
  for (int row = top_; row <= bottom_; ++row) BlankCells(left_, row, right_ - left_ + 1);
  cursorX_ = 1;
  cursorY_ = 1;
}

void Screen::ClearToEndOfLine() {
  // The cursor counts from the window's corner: with left_ 10 and cursorX_ 5 this is screen column
  // 14, and a right_ of 20 leaves 7 cells to blank.
  const int column = left_ + cursorX_ - 1;
  BlankCells(column, top_ + cursorY_ - 1, right_ - column + 1);
}

void Screen::GoTo(std::uint8_t x, std::uint8_t y) {
  if (x < 1 || x > right_ - left_ + 1 || y < 1 || y > bottom_ - top_ + 1) return;
  cursorX_ = x;
  cursorY_ = y;
}

void Screen::SetTextColour(std::uint8_t colour) {
  // Colours from 16 up set the blink bit: 20 on attribute 0x07 gives 0x84, while the background
  // bits stay.
  const std::uint8_t blink = colour >= 16 ? 0x80 : 0x00;
  attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (colour & 0x0F) | blink);
}

void Screen::SetBackground(std::uint8_t colour) {
  // Keeps blink and text colour; only three bits of `colour` count, so 9 acts as 1.
  attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((colour & 0x07) << 4));
}

void Screen::ScrollWindowUp() {
  const int width = right_ - left_ + 1;
  // Going downwards, each row is read before it is overwritten. A one-row window skips the loop
  // and is just blanked.
  for (int row = top_; row < bottom_; ++row) {
    std::uint8_t* to = &memory_[CellOffset(left_, row)];
    std::copy_n(to + Columns * 2, width * 2, to);
  }
  BlankCells(left_, bottom_, width);
}

void Screen::NextLine() {
  cursorX_ = 1;
  if (cursorY_ < bottom_ - top_ + 1) {
    ++cursorY_;
  } else {
    ScrollWindowUp();
  }
}

void Screen::WriteText(std::string_view text) {
  const int width = right_ - left_ + 1;
  while (!text.empty()) {
    // The part that fits on the cursor's row of the window.
    const std::size_t room = static_cast<std::size_t>(width - cursorX_ + 1);
    const std::size_t count = std::min(room, text.size());
    std::uint8_t* cell = &memory_[CellOffset(left_ + cursorX_ - 1, top_ + cursorY_ - 1)];
    for (std::size_t i = 0; i < count; ++i, cell += 2) {
      // Control characters are stored like any others; only WriteLineEnd or a full row starts a
      // new line.
      cell[0] = static_cast<std::uint8_t>(text[i]);
      cell[1] = attr_;
    }
    text.remove_prefix(count);
    // A row filled exactly moves on at once, so `room` is at least 1 on each pass; filling the
    // window's last row scrolls it immediately.
    if (count == room) {
      NextLine();
    } else {
      cursorX_ = static_cast<std::uint8_t>(cursorX_ + count);
    }
  }
}

void Screen::WriteLineEnd() { NextLine(); }

void Screen::SetCursorShape(std::uint8_t start, std::uint8_t end) {
  cursorStart_ = start;
  cursorEnd_ = end;
}

std::uint8_t Screen::CharAt(int column, int row) const {
  return memory_[CellOffset(column, row)];
}

std::uint8_t Screen::AttrAt(int column, int row) const {
  return memory_[CellOffset(column, row) + 1];
}

// Characters only, across the full screen width whatever the window.
std::string Screen::RowBytes(int row) const {
  std::string bytes(Columns, ' ');
  for (int column = 1; column <= Columns; ++column) bytes[column - 1] = static_cast<char>(CharAt(column, row));
  return bytes;
}

}  // namespace console
