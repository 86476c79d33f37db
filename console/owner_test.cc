// One owner of the program: stops met on other threads are done by main's
// thread, once, and the owner's own stop halts the threads first.
#include "console/owner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/program.h"
#include "testing/console.h"
#include "testing/run_program.h"

namespace console {

namespace {

class Owner : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
  void TearDown() override { ForgetExitProcedures(); }
};

// Each way a program stops, met on a worker thread: nothing of it happens
// there (no exit procedure, no line, no exit); the owner then does it with
// the number, the line and the exit code a stop on its own thread gives.
TEST_F(Owner, AStopOnAWorkerThreadIsDoneByTheOwnerWithItsOwnLineAndCode) {
  struct Case {
    const char* name;
    std::function<void()> stop;
    const char* line;
    int code;
  };
  const Case cases[] = {
      {"RuntimeError", [] { RuntimeError(101, "WriteBlock"); }, "Runtime error 101 at WriteBlock.\n", 101},
      {"EndProgram", [] { EndProgram(2); }, "", 2},
      {"StopOnOwner", [] { StopOnOwner([] { EndProgram(7); }); }, "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest();
    std::vector<std::string> ran;
    AddExitProcedure([&] { ran.push_back(OnOwnerThread() ? "closing on the owner" : "closing off the owner"); });
    ThreadWork work([] {});
    bool ranToItsEnd = true;
    const std::string onWorker = CaptureOutput(1, [&] {
      std::thread worker([&] { ranToItsEnd = work.Run(c.stop); });
      worker.join();
    });
    EXPECT_FALSE(ranToItsEnd);
    EXPECT_TRUE(work.Stopped());
    EXPECT_EQ(onWorker, "");
    EXPECT_TRUE(ran.empty());
    std::optional<int> code;
    const std::string onOwner = CaptureOutput(1, [&] { code = ExitCodeOf([&] { work.DoStop(); }); });
    EXPECT_EQ(onOwner, c.line);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(ran, std::vector<std::string>{"closing on the owner"});
  }
}

// Several threads that all fail: the first stop kept is done, once; work
// that met no stop runs to its end, and DoStop without a stop does nothing.
TEST_F(Owner, TheProgramStopsOnceWhateverNumberOfThreadsFail) {
  ThreadWork work([] {});
  std::vector<std::thread> threads;
  for (int n = 1; n <= 4; ++n) threads.emplace_back([&work, n] { work.Run([n] { RuntimeError(100 + n, "Read"); }); });
  for (std::thread& t : threads) t.join();
  int calls = 0;
  AddExitProcedure([&] { ++calls; });
  std::optional<int> code;
  const std::string out = CaptureOutput(1, [&] { code = ExitCodeOf([&] { work.DoStop(); }); });
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(code);
  EXPECT_GE(*code, 101);
  EXPECT_LE(*code, 104);
  EXPECT_EQ(out, "Runtime error " + std::to_string(*code) + " at Read.\n");
  EXPECT_FALSE(ExitCodeOf([&] { work.DoStop(); }));  // taken

  ThreadWork quiet([] {});
  bool done = false;
  std::thread t([&] { done = quiet.Run([] {}); });
  t.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(quiet.Stopped());
  EXPECT_FALSE(ExitCodeOf([&] { quiet.DoStop(); }));
}

// A stop the owner meets itself while threads work halts them first, the
// last made first and each once, and only then runs the closing steps; the
// halting of a work that has ended is not asked for. A thread's stop wakes
// the owner through the work's wake.
TEST_F(Owner, TheOwnersOwnStopHaltsTheThreadsBeforeTheClosingSteps) {
  std::vector<std::string> order;
  AddExitProcedure([&] { order.push_back("closing steps"); });
  std::optional<ThreadWork> ended;
  ended.emplace([&] { order.push_back("ended work halted"); });
  ended.reset();
  ThreadWork first([&] { order.push_back("first halted"); });
  int wakes = 0;
  ThreadWork second([&] { order.push_back("second halted"); }, [&] { ++wakes; });
  std::thread t([&] { second.Run([] { EndProgram(3); }); });
  t.join();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(ExitCodeOf([] { EndProgram(5); }), 5);
  EXPECT_EQ(order, (std::vector<std::string>{"second halted", "first halted", "closing steps"}));
  order.clear();
  EXPECT_EQ(ExitCodeOf([] { EndProgram(6); }), 6);
  EXPECT_EQ(order, std::vector<std::string>{});
}

TEST_F(Owner, MainsThreadOwnsTheProgram) {
  EXPECT_TRUE(OnOwnerThread());
  bool worker = true;
  std::thread t([&] { worker = OnOwnerThread(); });
  t.join();
  EXPECT_FALSE(worker);
  EXPECT_EQ(ExitCodeOf([] { StopOnOwner([] { EndProgram(9); }); }), 9);
}

}  // namespace

}  // namespace console
