// One owner of the program (see owner.h): stops handed to main's thread, and
// the ThreadWork that exists, halted before the owner's own stop.
#include "console/owner.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace console {

namespace {

// The ThreadWork that exists, oldest first; the owner thread alone makes,
// ends and halts them, so no lock guards the list.
std::vector<ThreadWork*>& Existing() {
  static std::vector<ThreadWork*> existing;
  return existing;
}

}  // namespace

// Main's thread is the one whose thread id is the process id: true from the
// first instruction on, static initialisation included, and after a fork too.
bool OnOwnerThread() { return ::gettid() == ::getpid(); }

void HandedStop::Do() const {
  stop_();
  std::abort();  // a stop that returned: none does
}

void StopOnOwner(std::function<void()> stop) {
  if (!OnOwnerThread()) throw HandedStop(std::move(stop));
  stop();
  std::abort();
}

ThreadWork::ThreadWork(std::function<void()> halt, std::function<void()> wake)
    : halt_(std::move(halt)), wake_(std::move(wake)) {
  Existing().push_back(this);
}

ThreadWork::~ThreadWork() { std::erase(Existing(), this); }

bool ThreadWork::Run(const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (const HandedStop& stop) {
    {
      const std::lock_guard lock(mutex_);
      if (!stop_) stop_ = stop;
    }
    stopped_.store(true, std::memory_order_release);
    if (wake_) wake_();
    return false;
  }
}

void ThreadWork::DoStop() {
  std::optional<HandedStop> stop;
  {
    const std::lock_guard lock(mutex_);
    stop = std::exchange(stop_, std::nullopt);
  }
  if (stop) stop->Do();
}

void HaltThreadWork() {
  std::vector<ThreadWork*>& existing = Existing();
  while (!existing.empty()) {
    ThreadWork* work = existing.back();
    existing.pop_back();
    if (work->halt_) work->halt_();
  }
}

}  // namespace console
