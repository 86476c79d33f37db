// Program end, exit procedures, the I/O failure stop and the command line.
#include "console/program.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "testing/console.h"
#include "testing/run_program.h"

namespace console {

namespace {

// Ends programs inside the test process and checks what remains: the order of the exit procedures,
// the exit code and the bytes written to descriptors 1 and 2. Procedures, exit code and error
// descriptors sit in one process-wide state, so each fixture test starts from a reset. The command
// line test needs no fixture, since SetCommandLine replaces the earlier words itself.
class Program : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

TEST_F(Program, ExitProceduresRunLastRegisteredFirstAndMayChangeTheExitCode) {
  std::vector<std::string> order;
  AddExitProcedure([&] { order.push_back("first, code " + std::to_string(ExitCode())); });
  AddExitProcedure([&] {
    order.push_back("second, code " + std::to_string(ExitCode()));
    // EndProgram stores 1 before the first procedure runs, and the code is read again only after
    // the last, so this 4 reaches both the next procedure and the exit.
    ExitCode() = 4;
  });
  EXPECT_EQ(ExitCodeOf([] { EndProgram(1); }), 4);
  EXPECT_EQ(order, (std::vector<std::string>{"second, code 1", "first, code 4"}));
}

TEST_F(Program, AnExitProcedureThatEndsTheProgramDoesNotRunAgain) {
  int runs = 0;
  AddExitProcedure([&] {
    ++runs;
    // The procedure was popped before being called, so this nested end finds the list empty and
    // exits with 7, which has replaced the outer 0.
    EndProgram(7);
  });
  EXPECT_EQ(ExitCodeOf([] { EndProgram(0); }), 7);
  EXPECT_EQ(runs, 1);
}

TEST_F(Program, ARuntimeErrorPrintsItsLineAfterTheClosingStepsAndExitsWithItsNumber) {
  struct Case { int number; const char* place; const char* line; };
  // The line pads the number to three digits, so 2 prints as 002 while the exit code stays 2.
  const Case cases[] = {{103, "Seek", "Runtime error 103 at Seek.\n"},
                        {2, "Open", "Runtime error 002 at Open.\n"},
                        {203, "Allocate", "Runtime error 203 at Allocate.\n"}};
  for (const Case& c : cases) {
    // SetUp runs once for the whole test, so each case resets the shared state itself.
    ResetForTest();
    bool closed = false;
    AddExitProcedure([&] { closed = true; });
    std::optional<int> code;
    const std::string out = CaptureOutput(1, [&] { code = ExitCodeOf([&] { RuntimeError(c.number, c.place); }); });
    EXPECT_EQ(out, c.line);
    EXPECT_EQ(code, c.number);
    EXPECT_TRUE(closed);
  }
}

TEST_F(Program, WithoutATerminalTheFailureLineFollowsTheFinalScreen) {
  const std::string out = CaptureOutput(1, [] {
    UsePresenter(DefaultPresenter());
    WriteText("Reading");
    EXPECT_EQ(ExitCodeOf([] { RuntimeError(100, "ReadBlock"); }), 100);
  });
  // "Reading" is row 1 and the other 24 of the 25 rows are blank, each leaving just its line feed.
  EXPECT_EQ(out, "Reading\n" + std::string(24, '\n') + "Runtime error 100 at ReadBlock.\n");
}

TEST_F(Program, TheRuntimeErrorLineGoesWhereItIsSent) {
  std::string toStandardError;
  const std::string out = CaptureOutput(1, [&] {
    toStandardError = CaptureOutput(2, [] {
      SendRuntimeErrorsTo(2);
      EXPECT_EQ(ExitCodeOf([] { RuntimeError(100, "ReadBlock"); }), 100);
    });
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(toStandardError, "Runtime error 100 at ReadBlock.\n");
}

TEST_F(Program, TheRuntimeErrorLineIsAlsoEchoedWhereAsked) {
  std::string toStandardError;
  const std::string out = CaptureOutput(1, [&] {
    toStandardError = CaptureOutput(2, [] {
      // Unlike SendRuntimeErrorsTo, this leaves the first destination in place, so both captures
      // get the line.
      EchoRuntimeErrorsTo(2, "prog: ");
      EXPECT_EQ(ExitCodeOf([] { RuntimeError(101, "WriteBlock"); }), 101);
    });
  });
  EXPECT_EQ(out, "Runtime error 101 at WriteBlock.\n");
  EXPECT_EQ(toStandardError, "prog: Runtime error 101 at WriteBlock.\n");
}

TEST(CommandLine, IsTheWordsOfTheTailSplitAtEveryCharacterUpToBlank) {
  struct Case { std::vector<const char*> argv; std::vector<std::string> words; };
  // An empty argument adds only a joining blank, and runs of separators yield no empty words. The
  // literal after \x01 is split because "c" would otherwise be read as another hex digit.
  const std::vector<Case> cases = {
      {{"zoldexp"}, {}},
      {{"zoldexp", "data.txt", "data.zol", "7-24"}, {"data.txt", "data.zol", "7-24"}},
      {{"zoldexp", "two words", "\"quoted arg\""}, {"two", "words", "\"quoted", "arg\""}},
      {{"zoldexp", "a\tb\x01" "c", "", "  d  "}, {"a", "b", "c", "d"}},
      {{"zoldexp", "-F=120"}, {"-F=120"}},
  };
  for (const Case& c : cases) {
    SetCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
    ASSERT_EQ(ArgumentCount(), static_cast<int>(c.words.size()));
    for (std::size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(Argument(static_cast<int>(i) + 1), c.words[i]);
    EXPECT_EQ(Argument(ArgumentCount() + 1), "");
  }
}

}  // namespace

}  // namespace console
