// The screen model's rules, checked on its cells row by row.
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/console.h"

namespace console {

namespace {

// A row's text without its trailing blanks. On a row of spaces alone find_last_not_of gives npos,
// and npos + 1 wraps to 0, so erase empties the string: "" stands for a blank row.
std::string Row(const Screen& s, int row) {
  std::string bytes = s.RowBytes(row);
  bytes.erase(bytes.find_last_not_of(' ') + 1);
  return bytes;
}

// A screen full of dots, so that every cell a rule touches shows.
Screen Dotted() {
  Screen s;
  // One dot short of the 2000 cells, since writing the last cell would scroll the screen. Column
  // 80 of row 25 therefore stays blank.
  s.WriteText(std::string(Screen::Columns * Screen::Rows - 1, '.'));
  s.GoTo(1, 1);
  return s;
}

TEST(Screen, StartsBlankInLightGreyWithTheWholeScreenAsWindow) {
  Screen s;
  // Two bytes to a cell: the character at the even offset, its attribute just after it.
  for (int i = 0; i < Screen::MemoryBytes; i += 2) {
    ASSERT_EQ(s.ScreenMemory()[i], ' ');
    ASSERT_EQ(s.ScreenMemory()[i + 1], 0x07);
  }
  EXPECT_EQ(s.Attribute(), 0x07);
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 1);
  EXPECT_TRUE(WindowIsWholeScreen(s));
  EXPECT_FALSE(s.CursorHidden());
  EXPECT_EQ(s.VideoMode(), 3);
}

TEST(Screen, WritingWrapsAtTheWindowEdgeAndScrollsOnlyTheWindowOnItsLastCell) {
  Screen s = Dotted();
  // A window of 5 columns by 3 rows, so the 14 letters fill all but its last cell and nothing
  // scrolls yet.
  s.SetWindow(10, 5, 14, 7);
  s.WriteText("ABCDEFGHIJKLMN");
  // Nine dots are columns 1 to 9 and 66 are columns 15 to 80. They show that the wrap stays inside
  // the window.
  EXPECT_EQ(Row(s, 5), ".........ABCDE" + std::string(66, '.'));
  EXPECT_EQ(Row(s, 6), ".........FGHIJ" + std::string(66, '.'));
  EXPECT_EQ(Row(s, 7), ".........KLMN." + std::string(66, '.'));
  s.WriteText("O");  // the window's last cell: the window scrolls at once
  EXPECT_EQ(Row(s, 4), std::string(80, '.'));
  EXPECT_EQ(Row(s, 5), ".........FGHIJ" + std::string(66, '.'));
  EXPECT_EQ(Row(s, 6), ".........KLMNO" + std::string(66, '.'));
  EXPECT_EQ(Row(s, 7), ".........     " + std::string(66, '.'));
  EXPECT_EQ(Row(s, 8), std::string(80, '.'));
  // The cursor is back at column 1 but still on the window's row 3, which is row 7 of the screen.
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 3);
  s.WriteText("P");
  EXPECT_EQ(Row(s, 7), ".........P    " + std::string(66, '.'));
}

TEST(Screen, WritingTheLastCellOfTheScreenScrollsTheScreenInTheCurrentColours) {
  Screen s;
  s.WriteText("top");
  s.GoTo(80, 25);
  s.SetBackground(1);
  s.WriteText("Z");
  EXPECT_EQ(Row(s, 1), "");
  EXPECT_EQ(Row(s, 24), std::string(79, ' ') + "Z");
  EXPECT_EQ(Row(s, 25), "");
  // The row that scrolling opens is blanked in the attribute current at that moment: background 1
  // over 07h gives 17h.
  EXPECT_EQ(s.AttrAt(1, 25), 0x17);
  EXPECT_EQ(s.AttrAt(80, 24), 0x17);
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 25);
}

TEST(Screen, ControlCharactersAreCellsLikeAnyOtherByte) {
  Screen s;
  s.GoTo(3, 2);
  // 13 bytes in all, with NULs among them, so the lengths are given explicitly. Starting at column
  // 3, the cursor must end at column 16 of the same row.
  const std::string controls = std::string("a\r\n\t\b\a\x1b[2J", 11) + std::string(1, '\0') + "\xFF";
  s.WriteText(controls);
  EXPECT_EQ(s.RowBytes(2).substr(2, controls.size()), controls);
  EXPECT_EQ(s.CursorX(), 3 + static_cast<int>(controls.size()));
  EXPECT_EQ(s.CursorY(), 2);
}

TEST(Screen, AnInvalidWindowIsIgnored) {
  struct Case { std::uint8_t left, top, right, bottom; };
  // Each bound is passed by one in turn, then left and right are crossed, then top and bottom, and
  // last every value is far out of range.
  const Case cases[] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26},
                        {41, 1, 40, 25}, {1, 13, 80, 12}, {255, 255, 255, 255}};
  for (const Case& c : cases) {
    Screen s;
    s.SetWindow(5, 5, 20, 10);
    // Off the window's top left on purpose: an accepted window would move the cursor to 1, 1, and
    // the checks below would see it.
    s.GoTo(3, 4);
    s.SetWindow(c.left, c.top, c.right, c.bottom);
    EXPECT_EQ(s.WindowLeft(), 5) << +c.left << "," << +c.top << "," << +c.right << "," << +c.bottom;
    EXPECT_EQ(s.WindowTop(), 5);
    EXPECT_EQ(s.CursorX(), 3);
    EXPECT_EQ(s.CursorY(), 4);
    // The window is 20 - 5 + 1 = 16 columns wide and 10 - 5 + 1 = 6 rows high.
    s.GoTo(17, 7);  // beyond the window's last column and row: ignored
    EXPECT_EQ(s.CursorX(), 3);
    s.GoTo(16, 6);  // its last cell
    EXPECT_EQ(s.CursorX(), 16);
    EXPECT_EQ(s.CursorY(), 6);
  }
}

TEST(Screen, GoToCountsInTheWindowAndIgnoresPlacesOutsideIt) {
  Screen s;
  s.SetWindow(11, 6, 20, 10);  // 10 wide, 5 high
  s.GoTo(10, 5);
  EXPECT_EQ(s.CursorX(), 10);
  EXPECT_EQ(s.CursorY(), 5);
  const std::uint8_t outside[][2] = {{0, 1}, {1, 0}, {11, 1}, {1, 6}, {255, 255}};
  for (const auto& p : outside) {
    s.GoTo(p[0], p[1]);
    EXPECT_EQ(s.CursorX(), 10) << +p[0] << "," << +p[1];
    EXPECT_EQ(s.CursorY(), 5) << p[0] << "," << p[1];
  }
  s.WriteText("x");  // the window's last cell: it scrolls at once
  // The x was written at column 20, row 10 of the screen, and the scroll took it up to row 9.
  EXPECT_EQ(s.CharAt(20, 9), 'x');
}

TEST(Screen, ClearingBlanksTheWindowOrTheRestOfTheRowInTheCurrentColours) {
  Screen s = Dotted();
  s.SetWindow(3, 2, 6, 3);
  s.SetBackground(4);
  // Column 4, row 3 of the screen, so only columns 4 to 6 are cleared.
  s.GoTo(2, 2);
  s.ClearToEndOfLine();
  EXPECT_EQ(Row(s, 3), "...   " + std::string(74, '.'));
  EXPECT_EQ(s.AttrAt(3, 3), 0x07);
  EXPECT_EQ(s.AttrAt(4, 3), 0x47);
  EXPECT_EQ(s.AttrAt(6, 3), 0x47);
  EXPECT_EQ(s.AttrAt(7, 3), 0x07);
  EXPECT_EQ(s.CursorX(), 2);
  EXPECT_EQ(s.CursorY(), 2);
  s.ClearWindow();
  EXPECT_EQ(Row(s, 1), std::string(80, '.'));
  EXPECT_EQ(Row(s, 2), "..    " + std::string(74, '.'));
  EXPECT_EQ(Row(s, 3), "..    " + std::string(74, '.'));
  EXPECT_EQ(Row(s, 4), std::string(80, '.'));
  EXPECT_EQ(s.AttrAt(3, 2), 0x47);
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 1);
}

TEST(Screen, ColoursKeepTheOtherHalfOfTheAttribute) {
  struct Case { std::uint8_t start; bool text; std::uint8_t value; std::uint8_t attr; };
  const Case cases[] = {
      {0x07, true, 2, 0x02},   {0x70, true, 0, 0x70},   {0xF7, true, 3, 0x73},
      {0x07, true, 19, 0x83},  {0x07, true, 31, 0x8F},  {0x07, true, 255, 0x8F},
      {0x7F, false, 1, 0x1F},  {0x8A, false, 15, 0xFA}, {0x02, false, 8, 0x02},
  };
  // For text, F7h with 3 gives 73h: the background stays and the blink bit goes, as 3 is below 16.
  // 19 is 16 + 3, so it sets blink: 83h. For background, 8Ah with 15 gives FAh: 15 mod 8 is 7, and
  // blink and colour stay.
  for (const Case& c : cases) {
    Screen s;
    s.SetAttribute(c.start);
    if (c.text) s.SetTextColour(c.value);
    else s.SetBackground(c.value);
    EXPECT_EQ(s.Attribute(), c.attr) << std::hex << int(c.start) << (c.text ? " text " : " back ") << std::dec
                                     << int(c.value);
  }
}

TEST(Screen, CursorShapeAndAdapter) {
  Screen s;
  s.SetCursorShape(32, 0);
  EXPECT_TRUE(s.CursorHidden());
  s.SetCursorShape(12, 13);
  EXPECT_FALSE(s.CursorHidden());
  EXPECT_EQ(s.CursorStart(), 12);
  EXPECT_EQ(s.CursorEnd(), 13);
  EXPECT_FALSE(s.Monochrome());
  // Only one of the two adapter bits is set, so this still counts as colour.
  s.SetEquipmentByte(0x20);
  EXPECT_EQ(s.VideoMode(), 3);
  s.SetEquipmentByte(0x30);
  EXPECT_TRUE(s.Monochrome());
  EXPECT_EQ(s.VideoMode(), 7);
}

TEST(Screen, WriteLineEndGoesToTheNextRowAndScrollsOnTheLast) {
  Screen s;
  s.SetWindow(1, 24, 80, 25);
  s.WriteText("one");
  s.WriteLineEnd();
  s.WriteText("two");
  // The window has two rows, so this second line end scrolls: "one" is lost and "two" moves up to
  // row 24.
  s.WriteLineEnd();
  EXPECT_EQ(Row(s, 24), "two");
  EXPECT_EQ(Row(s, 25), "");
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 2);
}

}  // namespace

}  // namespace console
