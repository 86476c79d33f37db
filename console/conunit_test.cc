// CONUNIT: schemes, positioned writing, numbers, cursor, keys, screen save
// and restore, boxes; checked on the console's screen row by row.
#include "console/conunit.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/heap.h"
#include "console/program.h"
#include "testing/console.h"

namespace console {

namespace {

class ConUnit : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

TEST_F(ConUnit, SchemesGiveTheirAttributeBytesAndOthersChangeNothing) {
  const std::uint8_t attributes[] = {0x02, 0x70, 0x0B, 0x01, 0x83, 0xF0, 0x8A, 0x09, 0x81, 0x89};
  for (int scheme = 0; scheme <= 9; ++scheme) {
    // Starting with all bits set shows any bit that SetScheme fails to replace. Scheme 4, for
    // example, passes background 0 and colour 19, which is 16 for blinking plus 3, and must give
    // 83h.
    TheScreen().SetAttribute(0xFF);
    SetScheme(static_cast<std::int16_t>(scheme));
    EXPECT_EQ(TheScreen().Attribute(), attributes[scheme]) << scheme;
  }
  // The low byte of 256 is 0, so this value also proves that a scheme number is not cut to a byte
  // as WriteAt cuts columns and rows.
  const std::int16_t outsides[] = {10, -1, 256};
  for (std::int16_t outside : outsides) {
    SetScheme(1);
    SetScheme(outside);
    EXPECT_EQ(TheScreen().Attribute(), 0x70) << outside;
  }
}

TEST_F(ConUnit, WriteAtWritesInTheSchemeThenSelectsSchemeZero) {
  WriteAt("Found", 10, 3, 1);
  EXPECT_EQ(ScreenRow(3), std::string(9, ' ') + "Found");
  EXPECT_EQ(TheScreen().AttrAt(10, 3), 0x70);
  EXPECT_EQ(TheScreen().AttrAt(14, 3), 0x70);
  EXPECT_EQ(TheScreen().Attribute(), 0x02);
  WriteAt("here", 81, 3, 2);  // off the screen: written at the cursor
  WriteAt("!", 1, 26, 0);
  WriteAt("?", 256 + 2, 256 + 3, 0);  // low bytes: column 2, row 3
  EXPECT_EQ(ScreenRow(3), " ?       Foundhere!");
  EXPECT_EQ(TheScreen().AttrAt(15, 3), 0x0B);
  EXPECT_EQ(TheScreen().Attribute(), 0x02);
  ClearWindow();
  EXPECT_EQ(TheScreen().AttrAt(1, 1), 0x02);
}

TEST_F(ConUnit, WriteAtWritesAtMost255Characters) {
  // 255 characters fill three rows of 80 and 15 cells of row 4; without the limit, row 4 would
  // hold 60.
  WriteAt(std::string(300, 'w'), 1, 1, 0);
  EXPECT_EQ(ScreenRow(4), std::string(15, 'w'));
}

// FormatNumber pads, cuts to 80 characters, groups, then keeps the last characters. For 1000 in
// width 4, the grouped text 1,000 loses its first character and shows as ,000. For 99.996 with two
// decimals, the carry runs through all the nines and adds a digit, giving 100.00. The value just
// below 0.5 must give 0, which adding 0.5 and taking the floor would get wrong.
TEST(FormatNumber, GroupsThousandsAndKeepsTheLastWidthCharacters) {
  struct Case { double value; std::int16_t width, decimals; std::string shown; };
  const Case cases[] = {
      {1234567, 11, 0, "  1,234,567"},
      {4096, 7, 0, "  4,096"},
      {999, 4, 0, " 999"},
      {0, 10, 0, "         0"},
      {-1234567, 10, 0, "-1,234,567"},
      {-123456, 8, 0, "-123,456"},
      {-123456, 7, 0, "123,456"},
      {1234567, 7, 0, "234,567"},
      {1000, 4, 0, ",000"},
      {1000, 3, 0, "000"},
      {1234.5, 9, 2, " 1,234.50"},
      {0.5, 3, 0, "  1"},
      {2.5, 3, 0, "  3"},
      {-2.5, 3, 0, " -3"},
      {0.125, 6, 2, "  0.13"},
      {-0.4, 3, 0, " -0"},  // a negative value keeps its sign
      {33.333333333333336, 4, 0, "  33"},
      {66.66666666666667, 4, 0, "  67"},
      {-1234.5, 7, 0, " -1,235"},
      {0.49999999999999994, 2, 0, " 0"},
      {99.996, 8, 2, "  100.00"},
      {12.5, 1, 0, "3"},
      {7, 0, 0, ""},
      {7, -3, 0, ""},
      {1e20, 30, 0, "   100,000,000,000,000,000,000"},
      {123456789, 80, 0, std::string(69, ' ') + "123,456,789"},
      // The padded text is cut to 80 characters before the grouping.
      {123456789, 81, 0, std::string(70, ' ') + "12,345,678"},
      {123456789, 100, 0, std::string(80, ' ')},
      {0.1, 14, 11, " 0.10000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumber(c.value, c.width, c.decimals), c.shown)
        << c.value << " width " << c.width << " decimals " << c.decimals;
  }
}

TEST_F(ConUnit, ShowNumberWritesTheFieldThroughWriteAt) {
  ShowNumber(4096, 20, 5, 1, 7, 0);
  EXPECT_EQ(ScreenRow(5), std::string(19, ' ') + "  4,096");
  // Column 20 holds a padding blank: the whole field is written in the scheme, not just its
  // digits.
  EXPECT_EQ(TheScreen().AttrAt(20, 5), 0x70);
  EXPECT_EQ(TheScreen().Attribute(), 0x02);
}

TEST(UpperStr, ChangesOnlyTheSmallLettersAToZ) {
  Text<40> t = "Zoldex 7-24 abc\x82\xA4xyz";
  UpperStr(t);
  EXPECT_EQ(t, "ZOLDEX 7-24 ABC\x82\xA4XYZ");
  Text<5> empty;
  UpperStr(empty);
  EXPECT_TRUE(empty.empty());
}

TEST_F(ConUnit, CursorOnGivesTheShapeOfTheAdapter) {
  CursorOff();
  EXPECT_TRUE(TheScreen().CursorHidden());
  EXPECT_EQ(TheScreen().CursorStart(), 32);
  CursorOn();
  EXPECT_EQ(TheScreen().CursorStart(), 6);
  EXPECT_EQ(TheScreen().CursorEnd(), 7);
  TheScreen().SetEquipmentByte(0x30);
  CursorOff();
  CursorOn();
  EXPECT_EQ(TheScreen().CursorStart(), 12);
  EXPECT_EQ(TheScreen().CursorEnd(), 13);
}

TEST(GetKey, FoldsTheTwoStepCodesIntoOneNumber) {
  // GetKey adds 127 to the scan code that follows a zero, so H (72) becomes 199. The last byte,
  // C7h, is a character that is also 199, so callers cannot tell it from Up. Once the 14 bytes are
  // used up, the source gives Escape.
  ResetForTest(std::string("a\x1b\r\0;\0H\0P\0K\0M\xC7", 14));
  const std::int16_t expected[] = {'a', 27, 13, 186, 199, 207, 202, 204, 199, 27, 27};
  for (std::int16_t code : expected) {
    std::int16_t key = 0;
    GetKey(key);
    EXPECT_EQ(key, code);
  }
}

// RestoreScreen copies back only the character and attribute bytes. The cursor therefore stays at
// column 44, just after the word written at 40, and scheme 4 stays selected with 83h. Releasing
// the heap to the saved mark frees the block that SaveScreen took.
TEST_F(ConUnit, RestoreScreenBringsBackEveryCellButNotTheCursorOrColours) {
  const std::uint8_t equipments[] = {0x00, 0x30};
  for (std::uint8_t equipment : equipments) {
    ResetForTest();
    TheScreen().SetEquipmentByte(equipment);
    WriteAt("kept", 5, 5, 1);
    WriteAt("text", 1, 25, 6);
    const Screen::Memory before = TheScreen().ScreenMemory();
    const HeapMarker mark = MarkHeap();
    SaveScreen();
    EXPECT_EQ(MarkHeap(), mark + 1);
    DrawBox(1, 1, 80, 25, 2);
    WriteAt("over", 40, 12, 1);
    SetScheme(4);
    RestoreScreen();
    EXPECT_EQ(TheScreen().ScreenMemory(), before) << "equipment " << int(equipment);
    EXPECT_EQ(MarkHeap(), mark);
    EXPECT_EQ(TheScreen().CursorX(), 44);
    EXPECT_EQ(TheScreen().CursorY(), 12);
    EXPECT_EQ(TheScreen().Attribute(), 0x83);
  }
}

TEST_F(ConUnit, SaveScreenStopsWhenTheHeapIsFull) {
  // One byte less than the 4000 that SaveScreen allocates, so its allocation must end the program.
  SetHeapLimit(3999);
  try {
    SaveScreen();
    FAIL() << "SaveScreen went on";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 203);
  }
}

// A screen of dots, so that what DrawBox clears shows.
void FillWithDots() {
  // Row 25 gets 79 dots because writing its last cell would scroll the screen and lose the first
  // row.
  for (std::int16_t row = 1; row <= 25; ++row) WriteAt(std::string(row == 25 ? 79 : 80, '.'), 1, row, 0);
}

// A row of the box drawn over columns 1 to 70, the dots after it.
std::string BoxRow(char left, char inside, char right) {
  std::string row(1, left);
  row.append(68, inside).append(1, right).append(10, '.');
  return row;
}

TEST_F(ConUnit, DrawBoxClearsTheRectangleAndFramesIt) {
  FillWithDots();
  DrawBox(1, 9, 70, 14, 0);
  EXPECT_EQ(ScreenRow(8), std::string(80, '.'));
  EXPECT_EQ(ScreenRow(9), BoxRow('\xC9', '\xCD', '\xBB'));
  for (int row = 10; row <= 13; ++row) EXPECT_EQ(ScreenRow(row), BoxRow('\xBA', ' ', '\xBA')) << row;
  EXPECT_EQ(ScreenRow(14), BoxRow('\xC8', '\xCD', '\xBC'));
  EXPECT_EQ(ScreenRow(15), std::string(80, '.'));
  EXPECT_EQ(TheScreen().AttrAt(1, 9), 0x02);
  // The inside is cleared in the colours current before the call, here scheme 0 left by WriteAt;
  // DrawBox selects its own scheme only for the frame.
  EXPECT_EQ(TheScreen().AttrAt(30, 11), 0x02);
  EXPECT_TRUE(WindowIsWholeScreen(TheScreen()));
}

TEST_F(ConUnit, DrawBoxEdgeCases) {
  FillWithDots();
  DrawBox(10, 3, 11, 4, 1);  // corners only
  EXPECT_EQ(ScreenRow(3), std::string(9, '.') + "\xC9\xBB" + std::string(69, '.'));
  EXPECT_EQ(ScreenRow(4), std::string(9, '.') + "\xC8\xBC" + std::string(69, '.'));
  EXPECT_EQ(TheScreen().AttrAt(10, 3), 0x70);
  DrawBox(20, 6, 24, 6, 0);  // one row: the bottom corners and edge win
  EXPECT_EQ(ScreenRow(6), std::string(19, '.') + "\xC8\xCD\xCD\xCD\xBC" + std::string(56, '.'));
}

// SetWindow refuses a right edge past column 80 or left of the left edge. The window stays the
// whole screen, so ClearWindow clears it all. Rows 1 and 12 lie outside both frames and show this.
TEST_F(ConUnit, DrawBoxOutsideTheScreenClearsTheWholeScreen) {
  struct Case { std::int16_t left, top, right, bottom; };
  for (const Case& c : {Case{70, 20, 90, 24}, Case{30, 5, 20, 8}}) {
    ResetForTest();
    FillWithDots();
    DrawBox(c.left, c.top, c.right, c.bottom, 0);
    EXPECT_EQ(ScreenRow(1), "") << c.left;
    EXPECT_EQ(ScreenRow(12), "") << c.left;
  }
}

TEST_F(ConUnit, DrawBoxOnTheLastCellScrollsTheScreen) {
  WriteAt("first row", 1, 1, 0);
  DrawBox(75, 22, 80, 25, 0);
  // The bottom right corner scrolls everything up; the edges that follow
  // are written at their places on the scrolled screen.
  EXPECT_EQ(ScreenRow(1), "");
  EXPECT_EQ(ScreenRow(21), std::string(74, ' ') + "\xC9    \xBB");
  EXPECT_EQ(ScreenRow(22), std::string(75, ' ') + "\xCD\xCD\xCD\xCD");
  EXPECT_EQ(ScreenRow(23), std::string(74, ' ') + "\xBA    \xBA");
  // The bottom corners were written on row 25 and scrolled up to row 24, where the sides, drawn
  // last, overwrite them.
  EXPECT_EQ(ScreenRow(24), std::string(74, ' ') + "\xBA    \xBA");
  EXPECT_EQ(ScreenRow(25), std::string(75, ' ') + "\xCD\xCD\xCD\xCD");
}

}  // namespace

}  // namespace console
