// The failure report on rows 19 to 25, its message table, and the program end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/conunit.h"
#include "console/program.h"
#include "console/testing.h"
#include "zolunit/zolunit.h"

namespace zolunit {

using console::AddExitProcedure;
using console::CursorOff;
using console::ProgramExit;
using console::ResetForTest;
using console::Screen;
using console::ScreenRow;
using console::TheScreen;
using console::WriteAt;

namespace {

const std::string Banner = "CRASH!   ZOLUNIT got error #";

std::string FillText(int row) { return "row " + std::to_string(row) + std::string(70, '#'); }

// Every row holds text, so that clearing shows.
void FillScreen() {
  for (std::int16_t row = 1; row <= 25; ++row) WriteAt(FillText(row), 1, row, 0);
}

int ExitCodeOf(void (*program)()) {
  try {
    program();
  } catch (const ProgramExit& e) {
    return e.code;
  }
  ADD_FAILURE() << "the program did not end";
  return -1;
}

std::int16_t CrashCode;
std::string CrashText;
void CrashProgram() { Crash(CrashCode, CrashText); }

TEST(Crash, ReportRowByRow) {
  const std::string text200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  const std::string zoldexDamage = "There appears to be damage to the zoldex file: ";
  const std::string text300(300, '*');
  struct Case {
    std::int16_t code;
    std::string text;
    std::string number;              // columns 33 to 36 of row 20
    std::vector<std::string> lines;  // rows 22 to 25
  };
  const std::vector<Case> cases{
      {60, "ZOLDEMO.ZOL", "  60", {zoldexDamage + "ZOLDEMO.ZOL", "", "", ""}},
      {17, "DATA.TXT", "  17", {"There appears to be damage to the data file: DATA.TXT", "", "", ""}},
      {26, "- they must be at least 3 chars", "  26",
       {"You gave an invalid zoldex key field: - they must be at least 3 chars", "", "", ""}},
      {151, "", " 151", {"You gave too many zoldex keys.", "", "", ""}},
      {90, "", "  90", {"The datafile had a record that was too long.", "", "", ""}},
      {120, "", " 120",
       {"There are no datafile records, so you must specify the record length.", "", "", ""}},
      {35, "ZOLDEMO.ZOL", "  35", {"ZOLDEMO.ZOL", "", "", ""}},
      {18, "X", "  18", {"X", "", "", ""}},
      {19, "X", "  19", {"X", "", "", ""}},
      {66, "X", "  66", {"X", "", "", ""}},
      {84, "X", "  84", {"X", "", "", ""}},
      {35, text200, "  35", {text200.substr(0, 80), text200.substr(80, 80), text200.substr(160), ""}},
      // Message and text are cut to 255 characters together: the last ends on
      // column 15 of row 25, and the screen does not scroll.
      {60, text300, "  60",
       {zoldexDamage + std::string(33, '*'), std::string(80, '*'), std::string(80, '*'),
        std::string(15, '*')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    ResetForTest();
    FillScreen();
    CrashCode = c.code;
    CrashText = c.text;
    EXPECT_EQ(ExitCodeOf(CrashProgram), 1);
    for (int row = 1; row <= 18; ++row) EXPECT_EQ(ScreenRow(row), FillText(row)) << "row " << row;
    EXPECT_EQ(ScreenRow(19), "");
    EXPECT_EQ(ScreenRow(20), Banner + "    " + c.number);
    EXPECT_EQ(ScreenRow(21), "");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ScreenRow(22 + i), c.lines[i]) << "row " << 22 + i;
  }
}

TEST(Crash, ColoursAndCursor) {
  ResetForTest();
  CursorOff();
  CrashCode = 60;
  CrashText = "Z.ZOL";
  EXPECT_EQ(ExitCodeOf(CrashProgram), 1);
  const Screen& screen = TheScreen();
  for (int column = 1; column <= 28; ++column) EXPECT_EQ(screen.AttrAt(column, 20), 0x0B);
  for (int column = 33; column <= 36; ++column) EXPECT_EQ(screen.AttrAt(column, 20), 0x70);
  for (int column = 1; column <= 52; ++column) EXPECT_EQ(screen.AttrAt(column, 22), 0x0B);
  EXPECT_EQ(screen.CursorX(), 78);
  EXPECT_EQ(screen.CursorY(), 23);
  EXPECT_FALSE(screen.CursorHidden());
}

bool ExitProcedureRan;
void FinishProgram() { Finish(0); }

TEST(Finish, EndsThroughTheRunTimeWithTheCursorShown) {
  ResetForTest();
  FillScreen();
  CursorOff();
  ExitProcedureRan = false;
  AddExitProcedure([] { ExitProcedureRan = true; });
  EXPECT_EQ(ExitCodeOf(FinishProgram), 0);
  EXPECT_TRUE(ExitProcedureRan);
  const Screen& screen = TheScreen();
  EXPECT_EQ(screen.CursorX(), 78);
  EXPECT_EQ(screen.CursorY(), 23);
  EXPECT_FALSE(screen.CursorHidden());
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(ScreenRow(row), FillText(row));
}

TEST(CrashMessage, GroupsShareTheirMessageAndGapsHaveNone) {
  struct Group {
    std::int16_t first, last;
    const char* message;
  };
  const std::vector<Group> groups{
      {10, 17, "There appears to be damage to the data file: "},
      {20, 29, "You gave an invalid zoldex key field: "},
      {40, 41, "I had a problem writing to the zoldex file: "},
      {50, 51, "I couldn't OPEN the zoldex file: "},
      {60, 65, "There appears to be damage to the zoldex file: "},
      {70, 71, "I couldn't OPEN the datafile: "},
      {80, 83, "You tried to do something without first opening the file. "},
      {90, 90, "The datafile had a record that was too long."},
      {100, 100, "You gave an invalid record length: "},
      {110, 110, "I couldn't CREATE the zoldex file: "},
      {120, 120, "There are no datafile records, so you must specify the record length."},
      {130, 131, "HeaderBuffSize is more than ZolBlockSize."},
      {140, 140, "The datafile has too many records."},
      {150, 151, "You gave too many zoldex keys."},
  };
  for (const Group& g : groups) {
    for (std::int16_t code : {g.first, static_cast<std::int16_t>((g.first + g.last) / 2), g.last}) {
      EXPECT_EQ(CrashMessage(code), g.message) << "code " << code;
    }
    for (std::int16_t code : {static_cast<std::int16_t>(g.first - 1),
                              static_cast<std::int16_t>(g.last + 1)}) {
      EXPECT_EQ(CrashMessage(code), "") << "code " << code;
    }
  }
  const std::int16_t codes[] = {-10, 0, 35, 999, 32767};
  for (std::int16_t code : codes) EXPECT_EQ(CrashMessage(code), "") << code;
}

}  // namespace

}  // namespace zolunit
