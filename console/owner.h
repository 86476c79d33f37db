// One owner of the program: the thread that runs main is the only one that
// runs the closing steps and ends the process, however many threads work.
//
// A stop met on any other thread (EndProgram, RuntimeError, or a library's
// failure report sent through StopOnOwner) is not done there: it is thrown
// there as a HandedStop, which unwinds the thread's work back to where the
// thread began. The thread's work is started through ThreadWork::Run, which
// keeps the first stop its threads meet (the program stops once; later ones
// are dropped) and wakes the owner; the owner, where it waits for the
// threads, sees it (Stopped), ends the threads and does the stop itself
// (DoStop): the same closing steps, line and exit code as a stop met on the
// owner thread in the first place. (Work whose results travel to the owner
// in order may carry the stop with them instead, caught where the thread
// hands them on, and the owner does it (HandedStop::Do) where it takes them.)
//
// While a ThreadWork exists, a stop that the owner meets itself (its own
// read failing, say) first halts that work: it runs the `halt` given to the
// ThreadWork, which makes every thread of the work end and joins them, so
// that no closing step or exit procedure runs while they do. Invariant: no
// thread but the owner ever runs a closing step, and when the owner runs
// them, no thread of a ThreadWork is left running.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace console {

// Whether the calling thread owns the program (it is main's thread).
bool OnOwnerThread();

// A stop on its way to the owner thread: what the owner calls to do it.
class HandedStop {
 public:
  explicit HandedStop(std::function<void()> stop) : stop_(std::move(stop)) {}
  // Does the stop on the owner thread: it ends the program, or throws
  // where the stop is a throwing failure sink's. Never returns.
  [[noreturn]] void Do() const;

 private:
  std::function<void()> stop_;
};

// Does `stop`, which ends the program (or throws) and never returns, on the
// owner thread: at once when called there, else thrown as a HandedStop.
[[noreturn]] void StopOnOwner(std::function<void()> stop);

// The threads of one piece of work, seen from the owner; made and ended on
// the owner thread. See the file comment.
class ThreadWork {
 public:
  // `halt` ends every thread of the work and joins them (on the owner thread,
  // before a stop the owner meets itself); `wake`, when given, wakes the
  // owner where it waits for the threads, so that it sees a stop kept.
  explicit ThreadWork(std::function<void()> halt, std::function<void()> wake = {});
  ~ThreadWork();
  ThreadWork(const ThreadWork&) = delete;
  ThreadWork& operator=(const ThreadWork&) = delete;

  // A thread's work: runs `work`; false when a stop ended it, kept here.
  bool Run(const std::function<void()>& work);
  // Whether a thread has met a stop (safe from any thread, without a lock).
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
  // On the owner, once the threads have ended: does the stop a thread met,
  // if any (then never returns).
  void DoStop();

 private:
  std::function<void()> halt_;
  std::function<void()> wake_;
  std::mutex mutex_;
  std::optional<HandedStop> stop_;  // under mutex_
  std::atomic<bool> stopped_{false};

  friend void HaltThreadWork();
};

// Halts every ThreadWork that exists, the last made first, each once: the
// owner's step before its closing steps.
void HaltThreadWork();

}  // namespace console
