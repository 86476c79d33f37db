// The process's signal handlers and the registry of termination clean-up
// steps.
//
// The registry is a fixed array of step pointers filled from the front; the
// count is published after the pointer, so the handler only ever sees
// complete entries. Nothing is ever removed: a step whose work is done (a
// file already gone) does nothing.
#include "console/signals.h"

#include <atomic>
#include <cerrno>

namespace console {

namespace {

void (*interruptAction)() = nullptr;
void (*timerAction)() = nullptr;
void (*resizeAction)() = nullptr;
void (*busGuard)(const void*) = nullptr;
struct sigaction busActionBefore {};

std::atomic<void (*)()> terminationSteps[MaxTerminationSteps];
std::atomic<int> terminationStepCount{0};

// SIGABRT too: an abort (an exception nothing catches) would otherwise
// leave the terminal as the program had it, and a named new file behind.
constexpr int TerminationSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT};

void Install(int number, void (*handler)(int), int flags, const sigset_t& mask,
             struct sigaction* before = nullptr) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = mask;
  action.sa_flags = flags;
  ::sigaction(number, &action, before);
}

// A signal that the program was started with ignored (nohup's SIGHUP, the
// SIGINT of a shell's background job) stays ignored, as its starter meant.
bool Ignored(int number) {
  struct sigaction now {};
  return ::sigaction(number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

sigset_t Empty() {
  sigset_t set;
  sigemptyset(&set);
  return set;
}

extern "C" void OnInterrupt(int) {
  if (interruptAction) interruptAction();
}

extern "C" void OnTimer(int) {
  const int savedErrno = errno;
  if (timerAction) timerAction();
  errno = savedErrno;
}

extern "C" void OnResize(int) {
  const int savedErrno = errno;
  if (resizeAction) resizeAction();
  errno = savedErrno;
}

extern "C" void OnBusError(int number, siginfo_t* info, void*) {
  if (busGuard) busGuard(info->si_addr);
  // Not a guarded read: as before. A fault repeats on return; a sent signal
  // is sent again.
  ::sigaction(SIGBUS, &busActionBefore, nullptr);
  if (info->si_code <= 0) ::raise(number);
}

// Runs the steps, then ends as the signal would have: with the default
// action restored, the signal raised now is pending (it is blocked while its
// handler runs) and takes effect when the handler returns.
extern "C" void OnTermination(int number) {
  for (int i = terminationStepCount.load(std::memory_order_acquire); i-- > 0;) {
    if (void (*step)() = terminationSteps[i].load(std::memory_order_relaxed)) step();
  }
  ::signal(number, SIG_DFL);
  ::raise(number);
}

// The termination signals and SIGINT.
sigset_t Terminations() {
  sigset_t set = Empty();
  for (int number : TerminationSignals) sigaddset(&set, number);
  sigaddset(&set, SIGINT);
  return set;
}

void InstallTerminationHandler() {
  static const bool installed = [] {
    sigset_t mask = Terminations();
    sigaddset(&mask, SIGALRM);
    for (int number : TerminationSignals)
      if (!Ignored(number)) Install(number, OnTermination, 0, mask);
    return true;
  }();
  (void)installed;
}

}  // namespace

void HandleInterrupt(void (*onInterrupt)()) {
  interruptAction = onInterrupt;
  if (!Ignored(SIGINT)) Install(SIGINT, OnInterrupt, 0, Empty());
}

void HandleTimerAndResize(void (*onTimer)(), void (*onResize)()) {
  timerAction = onTimer;
  resizeAction = onResize;
  Install(SIGALRM, OnTimer, SA_RESTART, Empty());
  Install(SIGWINCH, OnResize, SA_RESTART, Empty());
  Install(SIGCONT, OnResize, SA_RESTART, Empty());  // back from a stop: the terminal shows what the shell drew
}

bool HandleBusError(void (*guard)(const void* address)) {
  busGuard = guard;
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;  // nothing stays blocked after the guard's jump
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &busActionBefore) == 0;
  }();
  return installed;
}

void IgnoreFileSizeSignal() { Install(SIGXFSZ, SIG_IGN, 0, Empty()); }

bool AddTerminationStep(void (*step)()) {
  InstallTerminationHandler();
  const int count = terminationStepCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i)
    if (terminationSteps[i].load(std::memory_order_relaxed) == step) return true;
  if (count == MaxTerminationSteps) return false;
  terminationSteps[count].store(step, std::memory_order_relaxed);
  terminationStepCount.store(count + 1, std::memory_order_release);
  return true;
}

TerminationBlock::TerminationBlock() {
  const sigset_t blocked = Terminations();
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
}

TerminationBlock::~TerminationBlock() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace console
