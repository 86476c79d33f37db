// Screen: the 80 by 25 text console as a plain value, with no I/O inside.
//
// The cells are held exactly as the 4000-byte screen memory: row by row, each
// cell a character byte (code page 437) followed by an attribute byte (bit 7
// blink, bits 4-6 background, bits 0-3 colour). Beside them: the window
// (absolute columns and rows, 1-based, inclusive), the cursor relative to the
// window (1-based), the current attribute, the cursor shape and the adapter's
// equipment byte.
//
// Invariants: 1 <= Left <= Right <= 80 and 1 <= Top <= Bottom <= 25; the
// cursor lies inside the window. Every byte written is a character cell:
// nothing is interpreted as a control, so data can never move the cursor.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

class Screen {
 public:
  static constexpr int Columns = 80;
  static constexpr int Rows = 25;
  static constexpr int MemoryBytes = Columns * Rows * 2;  // 4000
  using Memory = std::array<std::uint8_t, MemoryBytes>;

  // Start-up: blank cells of attribute 07h, the whole screen as window,
  // cursor at the top left, current colours those under the cursor (07h).
  Screen();

  // A valid rectangle (1 <= left <= right <= 80, 1 <= top <= bottom <= 25)
  // becomes the window with the cursor at its top left; any other is ignored.
  void SetWindow(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom);
  // Blanks the window in the current attribute; cursor to its top left.
  void ClearWindow();
  // Blanks from the cursor to the window's right edge; the cursor stays.
  void ClearToEndOfLine();
  // Moves the cursor to column x, row y of the window; outside it: ignored.
  void GoTo(std::uint8_t x, std::uint8_t y);
  // 16 or more: colour (value mod 16), blinking; below: that colour, steady.
  void SetTextColour(std::uint8_t colour);
  // Background colour (value mod 8).
  void SetBackground(std::uint8_t colour);
  // Writes each byte as a cell in the current attribute and advances; wraps
  // at the window's right edge and scrolls the window up one row when the
  // cursor passes its last row (so writing the window's last cell scrolls).
  void WriteText(std::string_view text);
  // A line end: the cursor to column 1 of the next row, scrolling the window
  // when it is on the last one.
  void WriteLineEnd();

  // Cursor relative to the window, 1-based.
  int CursorX() const { return cursorX_; }
  int CursorY() const { return cursorY_; }
  int WindowLeft() const { return left_; }
  int WindowTop() const { return top_; }
  std::uint8_t Attribute() const { return attr_; }
  void SetAttribute(std::uint8_t attr) { attr_ = attr; }

  // BIOS equipment byte: bits 4 and 5 both set mean a monochrome adapter.
  // Colour (0) unless a test selects monochrome (30h).
  std::uint8_t EquipmentByte() const { return equipment_; }
  void SetEquipmentByte(std::uint8_t value) { equipment_ = value; }
  bool Monochrome() const { return (equipment_ & 0x30) == 0x30; }
  // Video mode: 7 on a monochrome adapter, else 3.
  std::uint8_t VideoMode() const { return Monochrome() ? 7 : 3; }

  // Cursor shape by start and end scan line; start line 32 hides it.
  void SetCursorShape(std::uint8_t start, std::uint8_t end);
  std::uint8_t CursorStart() const { return cursorStart_; }
  std::uint8_t CursorEnd() const { return cursorEnd_; }
  bool CursorHidden() const { return (cursorStart_ & 0x20) != 0; }

  // The screen memory (the same cells at segment B000h and B800h here).
  Memory& ScreenMemory() { return memory_; }
  const Memory& ScreenMemory() const { return memory_; }
  // The offset in screen memory of a cell's character byte (absolute column
  // and row, from 1); its attribute byte follows it.
  static constexpr int CellOffset(int column, int row) { return ((row - 1) * Columns + (column - 1)) * 2; }

  // Absolute cell access, column 1..80, row 1..25.
  std::uint8_t CharAt(int column, int row) const;
  std::uint8_t AttrAt(int column, int row) const;
  // The 80 character bytes of a row, 1..25, as they stand.
  std::string RowBytes(int row) const;

  friend bool operator==(const Screen&, const Screen&) = default;

 private:
  void BlankCells(int column, int row, int count);
  void ScrollWindowUp();
  void NextLine();

  Memory memory_{};
  std::uint8_t left_ = 1, top_ = 1, right_ = Columns, bottom_ = Rows;
  std::uint8_t cursorX_ = 1, cursorY_ = 1;
  std::uint8_t attr_ = 0x07;
  std::uint8_t cursorStart_ = 6, cursorEnd_ = 7;
  std::uint8_t equipment_ = 0;
};

}  // namespace console
