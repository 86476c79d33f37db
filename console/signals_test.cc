// The signal handlers, in child processes: what a termination signal runs
// and how the process ends, and what becomes of a bus error outside a
// guarded read.
#include "console/signals.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace console {

namespace {

int reportFd = -1;  // where the steps of a child write their letters

void Write(char letter) { (void)::write(reportFd, &letter, 1); }
void StepA() { Write('a'); }
void StepB() { Write('b'); }
// Sends a second termination signal and SIGINT from inside a step: both wait
// until the steps are done, so 'c' is written.
void StepSignalsAgain() {
  ::kill(::getpid(), SIGTERM);
  ::kill(::getpid(), SIGINT);
  Write('c');
}

struct ChildEnd {
  int status = 0;
  std::string written;
};

// Runs `body` in a child whose steps report to a pipe; the child's end and
// what it wrote.
ChildEnd RunChild(const std::function<void()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    reportFd = fds[1];
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(number, SIG_DFL);  // as a shell starts it
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildEnd end;
  char buffer[64];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;)
    if (n > 0) end.written.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, &end.status, 0);
  return end;
}

bool KilledBy(int status, int number) { return WIFSIGNALED(status) && WTERMSIG(status) == number; }

TEST(Signals, TerminationRunsTheStepsLastAddedFirstOnceEachThenEndsByTheSignal) {
  for (int number : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(number);
    const ChildEnd end = RunChild([number] {
      AddTerminationStep(StepA);
      AddTerminationStep(StepB);
      AddTerminationStep(StepA);
      ::raise(number);
    });
    EXPECT_TRUE(KilledBy(end.status, number)) << end.status;
    EXPECT_EQ(end.written, "ba");
  }
}

// A program started with a signal ignored (under nohup, say) keeps it so.
TEST(Signals, ASignalIgnoredFromTheStartStaysIgnored) {
  for (int number : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    const ChildEnd end = RunChild([number] {
      ::signal(number, SIG_IGN);
      AddTerminationStep(StepA);
      HandleInterrupt(+[] { Write('i'); });
      ::raise(number);
      Write('x');
    });
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << end.status;
    EXPECT_EQ(end.written, "x");
  }
}

TEST(Signals, AnAbortRunsTheStepsThenEndsByItsSignal) {
  const ChildEnd end = RunChild([] {
    AddTerminationStep(StepA);
    std::terminate();  // as an exception that nothing catches ends a program
  });
  EXPECT_TRUE(KilledBy(end.status, SIGABRT)) << end.status;
  EXPECT_EQ(end.written, "a");
}

TEST(Signals, SignalsSentWhileTheStepsRunWaitForThem) {
  const ChildEnd end = RunChild([] {
    AddTerminationStep(StepA);
    AddTerminationStep(StepSignalsAgain);
    ::raise(SIGHUP);
  });
  EXPECT_TRUE(KilledBy(end.status, SIGHUP)) << end.status;
  EXPECT_EQ(end.written, "ca");
}

TEST(Signals, TheRegistryRefusesAStepPastItsRoom) {
  const ChildEnd end = RunChild([] {
    static void (*const steps[])() = {
        [] { Write('0'); }, [] { Write('1'); }, [] { Write('2'); }, [] { Write('3'); }, [] { Write('4'); },
        [] { Write('5'); }, [] { Write('6'); }, [] { Write('7'); }, [] { Write('8'); },
    };
    static_assert(std::size(steps) == MaxTerminationSteps + 1);
    for (auto step : steps) Write(AddTerminationStep(step) ? '+' : '-');
    ::raise(SIGTERM);
  });
  EXPECT_TRUE(KilledBy(end.status, SIGTERM)) << end.status;
  EXPECT_EQ(end.written, "++++++++-76543210");
}

void IgnoreFault(const void*) {}

// A bus error the guard does not take gets the disposition found before
// (here the default, which ends the process).
TEST(Signals, ABusErrorOutsideTheGuardEndsTheProcessAsBefore) {
  const ChildEnd end = RunChild([] {
    ::signal(SIGBUS, SIG_DFL);  // a sanitizer's own handler would be found otherwise
    ASSERT_TRUE(HandleBusError(IgnoreFault));
    ::raise(SIGBUS);
    Write('x');
  });
  EXPECT_TRUE(KilledBy(end.status, SIGBUS)) << end.status;
  EXPECT_EQ(end.written, "");
}

}  // namespace

}  // namespace console
