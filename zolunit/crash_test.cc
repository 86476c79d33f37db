// The failure report on rows 19 to 25, its message table, and the program end.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/conunit.h"
#include "console/program.h"
#include "testing/console.h"
#include "zolunit/zolunit.h"

namespace zolunit {

using console::AddExitProcedure;
using console::CursorOff;
using console::ExitCodeOf;
using console::ResetForTest;
using console::Screen;
using console::ScreenRow;
using console::TheScreen;
using console::WriteAt;

namespace {

// Fills columns 1 to 28 of row 20; the code's four-column number starts at column 33, which is why
// the expected rows put four blanks between the two.
const std::string Banner = "CRASH!   ZOLUNIT got error #";

// At most 76 characters, so a fill line never wraps onto the next row, and the row number in it
// shows if a line has moved.
std::string FillText(int row) { return "row " + std::to_string(row) + std::string(70, '#'); }

// Every row holds text, so that clearing shows.
void FillScreen() {
  for (std::int16_t row = 1; row <= 25; ++row) WriteAt(FillText(row), 1, row, 0);
}

// CrashProgram takes no arguments, so each test leaves the code and text here before handing it to
// ExitCodeOf.
std::int16_t CrashCode;
std::string CrashText;
void CrashProgram() { Crash(CrashCode, CrashText); }

// Runs the default report against a full screen for codes inside the groups, for codes just
// outside them (18, 19, 66, 84), which show the caller's text alone, and for text long enough to
// wrap.
TEST(Crash, ReportRowByRow) {
  const std::string text200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  // 47 characters long, so 33 of the caller's asterisks complete row 22; 80, 80 and 15 more on the
  // rows below bring the total to 255.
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
    // Each case starts afresh, since the one before it left its report on rows 19 to 25.
    ResetForTest();
    FillScreen();
    CrashCode = c.code;
    CrashText = c.text;
    EXPECT_EQ(ExitCodeOf(CrashProgram), 1);
    // Unchanged upper rows also prove that the longest report did not scroll the screen, as a
    // scroll would have shifted every fill line.
    for (int row = 1; row <= 18; ++row) EXPECT_EQ(ScreenRow(row), FillText(row)) << "row " << row;
    // Rows 19 and 21 are cleared but never written, so they must come out empty although the fill
    // covered them.
    EXPECT_EQ(ScreenRow(19), "");
    EXPECT_EQ(ScreenRow(20), Banner + "    " + c.number);
    EXPECT_EQ(ScreenRow(21), "");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ScreenRow(22 + i), c.lines[i]) << "row " << 22 + i;
  }
}

TEST(Crash, ColoursAndCursor) {
  ResetForTest();
  // Hidden first, so that a visible cursor at the end can only come from Finish.
  CursorOff();
  CrashCode = 60;
  CrashText = "Z.ZOL";
  EXPECT_EQ(ExitCodeOf(CrashProgram), 1);
  const Screen& screen = TheScreen();
  for (int column = 1; column <= 28; ++column) EXPECT_EQ(screen.AttrAt(column, 20), 0x0B);
  // The number's colour covers its whole width of four, including the two blanks that pad 60 on
  // the left.
  for (int column = 33; column <= 36; ++column) EXPECT_EQ(screen.AttrAt(column, 20), 0x70);
  // 47 columns of message and the 5 of "Z.ZOL" make 52.
  for (int column = 1; column <= 52; ++column) EXPECT_EQ(screen.AttrAt(column, 22), 0x0B);
  EXPECT_EQ(screen.CursorX(), 78);
  EXPECT_EQ(screen.CursorY(), 23);
  EXPECT_FALSE(screen.CursorHidden());
}

bool ExitProcedureRan;
void FinishProgram() { Finish(0); }

// Finish called directly, with no report before it: exit procedures run, the given exit code comes
// through, and only the cursor changes.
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

// The ranges of codes that share a message, bounds included; every other
// code has none.
struct Range {
  int first, last;
};
// A second copy of the bounds in crash.cc's MessageTable, kept apart so that the test does not
// read them from the table it checks; a changed group must be changed here too.
constexpr Range Ranges[] = {{10, 17},   {20, 29},   {40, 41},   {50, 51},   {60, 65},
                            {70, 71},   {80, 83},   {90, 90},   {100, 100}, {110, 110},
                            {120, 120}, {130, 131}, {140, 140}, {150, 151}};

bool InARange(int code) {
  return std::any_of(std::begin(Ranges), std::end(Ranges),
                     [code](const Range& r) { return code >= r.first && code <= r.last; });
}

// Lets the loops count in int; callers pass only values that fit 16 bits, so the cast loses
// nothing.
std::string_view MessageOf(int code) { return CrashMessage(static_cast<std::int16_t>(code)); }

TEST(CrashMessage, EachRangeSharesOneMessageOfItsOwnAndTheGapsHaveNone) {
  std::set<std::string_view> messages;
  for (const Range& r : Ranges) {
    const std::string_view message = MessageOf(r.first);
    EXPECT_FALSE(message.empty()) << r.first;
    // A message with no caller's text thus fits on row 22 alone.
    EXPECT_LE(message.size(), 80u) << r.first;
    for (int code = r.first; code <= r.last; ++code) EXPECT_EQ(MessageOf(code), message) << code;
    // The set compares the characters, so two groups with equal wording fail here even if their
    // strings are stored separately.
    EXPECT_TRUE(messages.insert(message).second) << "the range from " << r.first << " repeats a message";
  }
  // Reaches well past the last group, which ends at 151, so the gaps between groups and both outer
  // sides are tried; the two extremes of the 16-bit code follow.
  for (int code = -300; code <= 300; ++code) {
    if (!InARange(code)) {
      EXPECT_EQ(MessageOf(code), "") << code;
    }
  }
  EXPECT_EQ(MessageOf(-32768), "");
  EXPECT_EQ(MessageOf(32767), "");
  // Texts the report rows test does not show.
  EXPECT_EQ(MessageOf(80), "You tried to do something without first opening the file. ");
  EXPECT_EQ(MessageOf(130), "HeaderBuffSize is more than ZolBlockSize.");
}

// A sink sees the code and the text cut to 255; one that returns is followed
// by the report on the screen all the same, and an empty sink is the default.
TEST(FailureSink, ReceivesTheFailureAndCrashNeverReturns) {
  ResetForTest();
  std::vector<std::pair<std::int16_t, std::string>> seen;
  SetFailureSink([&seen](std::int16_t code, std::string_view text) { seen.emplace_back(code, text); });
  CrashCode = 61;
  CrashText = std::string(300, 'x');
  // The sink above returns, so the exit code 1 comes from ReportOnScreen, which Crash goes on to.
  EXPECT_EQ(ExitCodeOf(CrashProgram), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(std::int16_t{61}, std::string(255, 'x')));
  EXPECT_EQ(ScreenRow(20), Banner + "      61");

  ResetForTest();
  // An empty sink tests false in Crash, which then goes straight to the screen report; `seen`
  // staying at one entry shows that the earlier sink is gone. The code is still 61.
  SetFailureSink({});
  CrashText = "A.ZOL";
  EXPECT_EQ(ExitCodeOf(CrashProgram), 1);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(ScreenRow(22), "There appears to be damage to the zoldex file: A.ZOL");
}

// Trailing blanks go, as from a name padded to 40 columns, while the blank inside "X Y" stays;
// code 35 has no message, so its text stands alone.
TEST(FailureText, IsMessageAndTextOnOneLineWithoutTrailingBlanks) {
  EXPECT_EQ(FailureText(10, "DATA.TXT" + std::string(32, ' ')),
            "There appears to be damage to the data file: DATA.TXT");
  EXPECT_EQ(FailureText(90, ""), "The datafile had a record that was too long.");
  EXPECT_EQ(FailureText(35, "X Y"), "X Y");
}

}  // namespace

}  // namespace zolunit
