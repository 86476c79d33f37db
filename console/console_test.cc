// The console services on the program's screen, the presenters and the
// Ctrl-Break stop.
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keys.h"
#include "console/program.h"
#include "testing/console.h"
#include "testing/run_program.h"

namespace console {

namespace {

// The services work on one console shared by the whole process, so each test resets it before it
// touches the screen or keys.
class Console : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

// Records what the console tells it.
class Recorder : public Presenter {
 public:
  explicit Recorder(std::vector<std::string>& log) : log_(log) {}
  // WriteText calls Update too, with force false. Logging only forced calls leaves the paint that
  // ReadKey asks for before it waits, marked by the top left character.
  void Update(const Screen& screen, bool force) override {
    if (force) log_.push_back("paint " + std::string(1, static_cast<char>(screen.CharAt(1, 1))));
  }
  void Final(const Screen& screen) override { log_.push_back("final " + screen.RowBytes(1).substr(0, 3)); }

 private:
  std::vector<std::string>& log_;
};

// GoTo counts from the window's corner: with the window at column 2, row 3, position 5,2 is screen
// column 6, row 4. Background 1 and colour 14 make 1Eh; cells outside the window keep 07h.
TEST_F(Console, ServicesWorkOnTheProgramsScreen) {
  SetWindow(2, 3, 40, 10);
  SetBackground(1);
  SetTextColour(14);
  ClearWindow();
  GoTo(5, 2);
  WriteText("hello");
  EXPECT_EQ(ScreenRow(4), std::string(5, ' ') + "hello");
  EXPECT_EQ(TheScreen().AttrAt(6, 4), 0x1E);
  EXPECT_EQ(TheScreen().AttrAt(1, 4), 0x07);
  EXPECT_EQ(TheScreen().AttrAt(2, 3), 0x1E);
  GoTo(8, 2);
  ClearToEndOfLine();
  EXPECT_EQ(ScreenRow(4), "     hel");
  SetCursorShape(32, 0);
  EXPECT_TRUE(TheScreen().CursorHidden());
  EXPECT_EQ(VideoMode(), 3);
  TheScreen().SetEquipmentByte(0x30);
  EXPECT_EQ(EquipmentByte(), 0x30);
  EXPECT_EQ(VideoMode(), 7);
  EXPECT_EQ(&ScreenMemory(0xB000), &ScreenMemory(0xB800));
}

TEST_F(Console, KeysComeFromTheSourceThenEscapeForEver) {
  // The explicit length keeps the zero byte, where a plain literal would end. Zero and 59 are one
  // key without a character, delivered in two reads.
  UseKeySource(ScriptedKeys(std::string("a\0;", 3)));
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_EQ(ReadKey(), 59);
  EXPECT_EQ(ReadKey(), 27);
  EXPECT_EQ(ReadKey(), 27);
}

TEST_F(Console, APresenterIsPaintedBeforeEveryKeyWaitAndGetsTheFinalScreen) {
  std::vector<std::string> log;
  UsePresenter(std::make_unique<Recorder>(log));
  WriteText("A");
  ReadKey();
  WriteText("BC");
  EXPECT_THROW(EndProgram(0), ProgramExit);
  EXPECT_EQ(log, (std::vector<std::string>{"paint A", "final ABC"}));
}

// HonourBreak runs before the new text reaches the screen. Its line end on row 25 scrolls
// everything up, so the text and ^C finish on row 24. It clears the request first, so a write in
// an exit procedure would not begin the stop again.
TEST_F(Console, CtrlBreakEndsTheProgramAtTheNextWriteWithCaretCAndCode255) {
  std::vector<std::string> order;
  AddExitProcedure([&] { order.push_back("exit procedure"); });
  GoTo(1, 25);
  WriteText("last row");
  RequestBreak();
  try {
    WriteText("never shown");
    FAIL() << "the write went on";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 255);
  }
  EXPECT_EQ(ScreenRow(23), "");
  EXPECT_EQ(ScreenRow(24), "last row^C");
  EXPECT_EQ(ScreenRow(25), "");
  EXPECT_EQ(order, std::vector<std::string>{"exit procedure"});
  EXPECT_FALSE(BreakRequested());
}

TEST_F(Console, CtrlBreakEndsTheProgramAtTheNextKeyRead) {
  WriteText("Press a key");
  RequestBreak();
  try {
    ReadKey();
    FAIL() << "the key was read";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 255);
  }
  EXPECT_EQ(ScreenRow(1), "Press a key^C");
}

TEST_F(Console, WithoutATerminalTheFinalScreenIs25LinesOfTextInUtf8) {
  WriteText("Zoldex  ");
  GoTo(10, 3);
  WriteText("\xC9\xCD\xBB \x01");
  GoTo(1, 25);
  WriteText("bottom");
  // DefaultPresenter checks standard output when called, so it is created inside the capture,
  // where descriptor 1 is not a terminal and the headless presenter is chosen.
  const std::string out = CaptureOutput(1, [] { DefaultPresenter()->Final(TheScreen()); });
  std::string expected = "Zoldex\n\n         ╔═╗ ☺\n";
  for (int row = 4; row <= 24; ++row) expected += "\n";
  expected += "bottom\n";
  EXPECT_EQ(out, expected);
}

TEST_F(Console, WithoutATerminalNothingIsShownBeforeTheEnd) {
  const std::string out = CaptureOutput(1, [] {
    auto presenter = DefaultPresenter();
    WriteText("running");
    presenter->Update(TheScreen(), false);
    presenter->Update(TheScreen(), true);
  });
  EXPECT_EQ(out, "");
}

}  // namespace

}  // namespace console
