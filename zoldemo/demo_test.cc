// The colour schemes of the walk, checked in-process on the screen model:
// the screen is taken at every key wait, so one run to the end shows every
// prompt. The walk keeps its state at module level, so this file runs it
// twice only, in an order that needs no reset: first without a zoldex (it
// ends before any file of the walk is open), then the whole walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "console/console.h"
#include "console/program.h"
#include "testing/console.h"
#include "testing/run_program.h"
#include "zoldemo/demo.h"

using console::Presenter;
using console::ProgramExit;
using console::ResetForTest;
using console::Screen;
using console::TheScreen;
using console::UsePresenter;

namespace {

constexpr std::uint8_t Scheme0 = 0x02;  // green on black
constexpr std::uint8_t Scheme1 = 0x70;  // black on light grey
constexpr std::uint8_t Scheme2 = 0x0B;  // light cyan on black

class PromptScreens : public Presenter {
 public:
  explicit PromptScreens(std::vector<Screen>& screens) : screens_(screens) {}
  void Update(const Screen& screen, bool force) override {
    if (force) screens_.push_back(screen);
  }
  void Final(const Screen&) override {}

 private:
  std::vector<Screen>& screens_;
};

// Runs the walk in `folder` with the keys; the screens at its key waits,
// then the final one.
std::vector<Screen> RunWalk(const std::string& folder, const std::string& keys, int& exitCode) {
  std::vector<Screen> screens;
  ResetForTest(keys);
  UsePresenter(std::make_unique<PromptScreens>(screens));
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  try {
    RunDemo();
  } catch (const ProgramExit& exit) {
    exitCode = exit.code;
  }
  std::filesystem::current_path(before);
  screens.push_back(TheScreen());
  return screens;
}

struct Cells {
  int prompt;  // 1..21, the key wait
  int row, first, last;
  std::uint8_t attribute;
};

void ExpectAttribute(const std::vector<Screen>& screens, const Cells& c) {
  ASSERT_LE(c.prompt, static_cast<int>(screens.size()));
  const Screen& screen = screens[c.prompt - 1];
  for (int column = c.first; column <= c.last; ++column) {
    if (screen.AttrAt(column, c.row) == c.attribute) continue;
    ADD_FAILURE() << "prompt " << c.prompt << " row " << c.row << " column " << column
                  << ": attribute " << int{screen.AttrAt(column, c.row)} << ", not "
                  << int{c.attribute};
    return;
  }
}

TEST(DemoSchemes, TextsRulesAndFoundRecordsHaveTheirSchemes) {
  TempDir dir;
  int exitCode = -1;
  const std::vector<Screen> crash = RunWalk(dir.path(), " ", exitCode);
  EXPECT_EQ(exitCode, 1);
  ExpectAttribute(crash, {static_cast<int>(crash.size()), 15, 1, 37, Scheme2});

  const ProgramResult built = RunProgram(
      ProgramPath("ZOLDEXP"), {"ZOLDEMO.TXT", "ZOLDEMO.ZOL", "7-24,26-51,53-68"}, {}, dir.path());
  ASSERT_EQ(built.exitCode, 0) << built.out;
  const std::vector<Screen> walk = RunWalk(dir.path(), std::string(21, ' '), exitCode);
  EXPECT_EQ(exitCode, 0);
  ASSERT_EQ(walk.size(), 22u);  // 21 key waits and the end

  const Cells table[] = {
      {1, 1, 1, 7, Scheme0},      // "Progam ", its blank included
      {1, 1, 8, 8, 0x07},         // the start-up colours of the first clear
      {1, 1, 60, 71, Scheme0},    // "Version: 1.A"
      {1, 6, 10, 67, Scheme0},
      {1, 23, 1, 28, Scheme0},    // the prompt
      {2, 1, 10, 43, Scheme0},
      {2, 2, 1, 70, Scheme2},     // the rules
      {2, 8, 1, 70, Scheme2},
      {2, 3, 1, 70, Scheme0},     // the records
      {2, 7, 1, 70, Scheme0},
      {2, 13, 5, 53, Scheme2},    // the builder's command
      {4, 12, 1, 12, Scheme0},    // "OK. I found:"
      {4, 14, 1, 70, Scheme1},    // the record found
      {6, 20, 1, 70, Scheme1},
      {7, 20, 1, 80, Scheme0},    // cleared below row 9
      {7, 25, 1, 80, Scheme0},
      {12, 15, 1, 70, Scheme1},
      {14, 16, 1, 70, Scheme1},
      {15, 18, 1, 45, Scheme0},
      {16, 5, 32, 37, Scheme0},   // CARS over TRUCKS
      {16, 20, 1, 26, Scheme2},   // "POOF!   I just changed it."
      {18, 12, 1, 70, Scheme1},   // the changed record read back
      {20, 8, 1, 70, Scheme0},    // the added record over the rule
      {20, 9, 1, 70, Scheme2},    // the rule below it
      {20, 13, 1, 30, Scheme2},   // "POOF!   I just added a record."
      {21, 16, 1, 24, Scheme2},   // "That's it for this demo!"
  };
  for (const Cells& c : table) ExpectAttribute(walk, c);
}

}  // namespace
