// Rendering screen frames for a terminal: only what changed, in the
// attribute's colours, glyphs as UTF-8, the cursor where the screen has it.
#include "console/render.h"

#include <gtest/gtest.h>

#include <string>

namespace console {

namespace {

// Compares the exact bytes that turn one Screen into another, so a change in the order or number
// of sequences fails even where a terminal would look the same. Expected strings follow the
// renderer's order: hide a cursor that will be visible, then moves, colours and glyphs, then the
// colour reset and the cursor. The last test checks the attribute mapping alone.
TEST(RenderScreenDiff, NothingChangedIsNothingToSend) {
  Screen a;
  a.WriteText("same");
  EXPECT_EQ(RenderScreenDiff(a, a, false), "");
}

TEST(RenderScreenDiff, SendsOnlyTheChangedCellsAndThenPlacesTheCursor) {
  Screen shown;
  Screen wanted;
  wanted.GoTo(10, 3);
  wanted.SetTextColour(2);
  wanted.WriteText("ab");
  wanted.GoTo(70, 20);
  wanted.SetBackground(1);
  wanted.SetTextColour(14);
  wanted.WriteText("\xC9\xCD");
  // Colour 14 is bright 6, which maps to ANSI 3 and gives 93; background 1 maps to 4 and gives 44.
  // "b" needs no move because it follows "a".
  EXPECT_EQ(RenderScreenDiff(shown, wanted, false),
            "\x1b[?25l"
            "\x1b[3;10H\x1b[0;32;40mab"
            "\x1b[20;70H\x1b[0;93;44m╔═"
            "\x1b[0m\x1b[20;72H\x1b[?25h");
}

TEST(RenderScreenDiff, AChangedColourAloneIsRepainted) {
  Screen shown;
  Screen wanted;
  wanted.SetAttribute(0x4F);
  wanted.ClearWindow();
  wanted.SetWindow(1, 1, 2, 1);
  wanted.SetAttribute(0x07);
  wanted.ClearWindow();  // cells 1 and 2 of row 1 as they were
  std::string expected = "\x1b[?25l\x1b[1;3H\x1b[0;97;41m" + std::string(78, ' ');
  // Each row needs its own move, but the attribute is sent once, as it stays the same from row to
  // row.
  for (int row = 2; row <= 25; ++row) expected += "\x1b[" + std::to_string(row) + ";1H" + std::string(80, ' ');
  expected += "\x1b[0m\x1b[1;1H\x1b[?25h";
  EXPECT_EQ(RenderScreenDiff(shown, wanted, false), expected);
}

TEST(RenderScreenDiff, AHiddenCursorIsHiddenAndNotMoved) {
  Screen shown;
  Screen wanted;
  wanted.SetCursorShape(32, 0);
  EXPECT_EQ(RenderScreenDiff(shown, wanted, false), "\x1b[?25l");
  Screen moved = wanted;
  moved.GoTo(5, 5);
  // The cursor did move, but with nothing painted and its visibility unchanged, a hidden cursor
  // adds no output.
  EXPECT_EQ(RenderScreenDiff(wanted, moved, false), "");
  moved.WriteText("x");
  EXPECT_EQ(RenderScreenDiff(wanted, moved, false), "\x1b[5;5H\x1b[0;37;40mx\x1b[0m");
  // The old "x" is painted over with a blank, and the cursor is shown only once it is back at 1;1.
  EXPECT_EQ(RenderScreenDiff(moved, shown, false), "\x1b[?25l\x1b[5;5H\x1b[0;37;40m \x1b[0m\x1b[1;1H\x1b[?25h");
}

TEST(RenderScreenDiff, EverythingPaintsAllCellsRowByRow) {
  Screen s;
  s.GoTo(1, 2);
  s.WriteText("\x01");
  const std::string out = RenderScreenDiff(s, s, true);
  const std::string start = "\x1b[?25l\x1b[1;1H\x1b[0;37;40m   ";
  EXPECT_EQ(out.substr(0, start.size()), start);
  EXPECT_NE(out.find("\x1b[2;1H☺ "), std::string::npos);
  EXPECT_EQ(out.find("\x1b[1;2H"), std::string::npos);  // a row's cells follow on
  EXPECT_NE(out.find("\x1b[25;1H"), std::string::npos);
  // The tail is 16 bytes: 4 for the colour reset, 6 for the move and 6 for showing the cursor.
  EXPECT_EQ(out.substr(out.size() - 16), "\x1b[0m\x1b[2;2H\x1b[?25h");
}

TEST(AttributeSequence, MapsThePcPaletteToAnsiColoursWithBrightAndBlink) {
  struct Case { std::uint8_t attr; const char* sgr; };
  // In 0x83 the top bit adds the 5, colour 3 gives 36 and background 0 gives 40. The background
  // has only three bits, so 0xF0 is blinking on 47, not a bright background.
  const Case cases[] = {
      {0x07, "\x1b[0;37;40m"},   {0x02, "\x1b[0;32;40m"},   {0x70, "\x1b[0;30;47m"},
      {0x0B, "\x1b[0;96;40m"},   {0x01, "\x1b[0;34;40m"},   {0x83, "\x1b[0;5;36;40m"},
      {0xF0, "\x1b[0;5;30;47m"}, {0x8A, "\x1b[0;5;92;40m"}, {0x09, "\x1b[0;94;40m"},
      {0x4E, "\x1b[0;93;41m"},   {0x64, "\x1b[0;31;43m"},   {0x5D, "\x1b[0;95;45m"},
      {0x0F, "\x1b[0;97;40m"},   {0x08, "\x1b[0;90;40m"},
  };
  for (const Case& c : cases) EXPECT_EQ(AttributeSequence(c.attr), c.sgr) << std::hex << int(c.attr);
}

}  // namespace

}  // namespace console
