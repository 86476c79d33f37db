// The process's signal handlers, all installed here.
//
// Four kinds of signal reach the run-time:
// - Ctrl-Break: SIGINT calls the console's break request. Waits are not
//   restarted, so a key wait wakes up to act on it.
// - The paint timer (SIGALRM), a terminal resize (SIGWINCH) and going on
//   after a stop (SIGCONT, which is taken as a resize: the terminal shows
//   what others drew meanwhile) call the terminal presenter; interrupted
//   calls restart.
// - A bus error (SIGBUS) goes to the guard of the reads in place, which turns
//   a fault inside a guarded copy into a failed copy; any other bus error
//   gets the disposition that was there before.
// - Termination (SIGTERM, SIGHUP, SIGQUIT, and the SIGABRT of an abort) runs
//   the registered clean-up steps, last registered first, then ends the
//   process as the signal's default action would. The termination signals, SIGINT and the timer are
//   blocked while the steps run, so a second signal (as `timeout` sends one
//   to the child and one to its group) waits until they are done.
//
// A signal that is ignored when its handler would be installed (as nohup
// leaves SIGHUP, or a shell SIGINT for a job in the background) stays
// ignored. Every handler and every clean-up step is async-signal-safe: no
// allocation, no locks, no stdio. Installing is idempotent.
#pragma once

#include <signal.h>

namespace console {

void HandleInterrupt(void (*onInterrupt)());
void HandleTimerAndResize(void (*onTimer)(), void (*onResize)());

// `guard` receives the faulting address; it jumps out of the handler when
// the fault is one it guards, and returns otherwise. False when the handler
// could not be installed.
bool HandleBusError(void (*guard)(const void* address));

// A write past the file size limit (RLIMIT_FSIZE) becomes a short write,
// which the writer reports, and does not end the process: SIGXFSZ ignored.
void IgnoreFileSizeSignal();

// A clean-up step for termination signals; adding one installs the
// termination handler. A step added twice runs once. At most
// MaxTerminationSteps steps; false when there is no room.
inline constexpr int MaxTerminationSteps = 8;
bool AddTerminationStep(void (*step)());

// Holds back the termination signals and SIGINT while it lives, so that a
// step's state can be made (a file created and its path recorded) with no
// signal in between; a signal sent meanwhile is acted on when it ends.
class TerminationBlock {
 public:
  TerminationBlock();
  ~TerminationBlock();
  TerminationBlock(const TerminationBlock&) = delete;
  TerminationBlock& operator=(const TerminationBlock&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace console
