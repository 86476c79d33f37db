// ReadBatch: many reads submitted at once through an io_uring of the
// thread's own, so that threads each running a batch never share a queue.
// Built without io_uring (ZOL_IO_URING off), every Start says the reads
// cannot be batched.
//
// The ring holds at most RingEntries reads in flight; a larger batch is
// submitted as completions free places. Every read submitted is waited for,
// also after a failure, since until it completes the system may still write
// into its buffer. Fetched ranges all land in one scratch buffer whose bytes
// nobody looks at.
#include <algorithm>
#include <atomic>
#include <cerrno>

#include "console/files.h"
#include "console/program.h"

#ifdef ZOL_IO_URING
#include <liburing.h>
#endif

namespace console {

#ifdef ZOL_IO_URING

namespace {

// About what a disk's queue takes at once; more in flight only wait there
// (and threads with a ring each share it).
constexpr unsigned RingEntries = 256;

// Set once the system has refused a ring, so that later batches do not ask.
std::atomic<bool> refused{false};

// A ring of RingEntries for this thread alone, its completions handled only
// when it waits (so the thread is not interrupted meanwhile); without those
// settings where the system does not know them.
bool OpenRing(io_uring& ring) {
  if (refused.load(std::memory_order_relaxed)) return false;
  io_uring_params params{};
  params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  int e = io_uring_queue_init_params(RingEntries, &ring, &params);
  if (e == -EINVAL) {
    params = {};
    e = io_uring_queue_init_params(RingEntries, &ring, &params);
  }
  if (e < 0) {
    if (e != -ENOMEM) refused.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

// This thread's ring: made at its first batch and kept for its later ones,
// since making and closing a ring maps and unmaps memory, which holds up
// the page faults of every other thread; closed at the thread's end.
struct ThreadRing {
  io_uring ring{};
  bool open = false;
  bool busy = false;  // a batch of this thread's is under way on it
  ThreadRing() = default;
  ThreadRing(const ThreadRing&) = delete;
  ThreadRing& operator=(const ThreadRing&) = delete;
  ~ThreadRing() {
    if (open) io_uring_queue_exit(&ring);
  }
};
thread_local ThreadRing threadRing;

}  // namespace

// The ring a batch runs on: the thread's, or, while another batch of the
// thread's is under way on that, one of its own.
struct ReadBatch::Ring {
  io_uring* ring = nullptr;
  io_uring own{};

  bool Open() {
    if (threadRing.busy) {
      if (!OpenRing(own)) return false;
      ring = &own;
      return true;
    }
    if (!threadRing.open) threadRing.open = OpenRing(threadRing.ring);
    if (!threadRing.open) return false;
    threadRing.busy = true;
    ring = &threadRing.ring;
    return true;
  }

  // Done with it: the thread's is free again; one of its own, or the
  // thread's after a failure (its queue may hold reads never submitted),
  // is closed.
  void Close(bool failed) {
    if (ring == &own) {
      io_uring_queue_exit(&own);
      return;
    }
    threadRing.busy = false;
    if (failed) {
      io_uring_queue_exit(&threadRing.ring);
      threadRing.open = false;
    }
  }
};

#else

struct ReadBatch::Ring {};

#endif

ReadBatch::ReadBatch() = default;

ReadBatch::~ReadBatch() {
  if (ring_) Wait();
}

void ReadBatch::Read(const File& file, std::int64_t offset, std::span<std::uint8_t> into, std::int64_t* got) {
  if (!file.IsOpen()) RuntimeError(103, "ReadBatch");
  if (got) *got = into.empty() ? 0 : -1;
  if (!into.empty()) {
    ranges_.push_back({file.Descriptor(), offset, into.data(), static_cast<std::int64_t>(into.size()), got});
  }
}

void ReadBatch::Fetch(const File& file, std::int64_t offset, std::int64_t count) {
  if (!file.IsOpen()) RuntimeError(103, "ReadBatch");
  if (count > 0) ranges_.push_back({file.Descriptor(), offset, nullptr, count, nullptr});
}

#ifdef ZOL_IO_URING

bool ReadBatch::Start() {
  if (ranges_.empty()) return true;
  auto ring = std::make_unique<Ring>();
  if (!ring->Open()) {
    ranges_.clear();
    return false;
  }
  ring_ = std::move(ring);
  std::int64_t scratchSize = 0;
  for (const Range& r : ranges_) {
    if (!r.into) scratchSize = std::max(scratchSize, r.count);
  }
  scratch_.resize(static_cast<std::size_t>(scratchSize));
  prepared_ = submitted_ = completed_ = 0;
  failed_ = false;
  Submit(0);
  return true;
}

// Hands a completed read's count to its reader.
void ReadBatch::Completed(std::uint64_t range, int result) {
  const Range& r = ranges_[static_cast<std::size_t>(range)];
  if (r.got) *r.got = result >= 0 ? result : -1;
}

// Queues what the ring has room for, submits, waits for `waitFor`
// completions and takes in all that have come.
void ReadBatch::Submit(unsigned waitFor) {
  io_uring& ring = *ring_->ring;
  for (io_uring_sqe* sqe; prepared_ < ranges_.size() && (sqe = io_uring_get_sqe(&ring)); ++prepared_) {
    const Range& r = ranges_[prepared_];
    io_uring_prep_read(sqe, r.fd, r.into ? r.into : scratch_.data(), static_cast<unsigned>(r.count),
                       static_cast<std::uint64_t>(r.offset));
    io_uring_sqe_set_data64(sqe, prepared_);
  }
  const int e = io_uring_submit_and_wait(&ring, waitFor);
  if (e > 0) {
    submitted_ += static_cast<std::size_t>(e);
  } else if (e < 0 && e != -EINTR && e != -EAGAIN && e != -EBUSY && e != -ETIME) {
    // Not to be retried: the reads not yet submitted are dropped.
    failed_ = true;
    ranges_.resize(submitted_);
    prepared_ = submitted_;
    io_uring_cqe* ready;
    while (completed_ < submitted_) {
      if (const int w = io_uring_wait_cqe(&ring, &ready); w < 0 && w != -EINTR) RuntimeError(100, "ReadBatch");
      Completed(ready->user_data, ready->res);
      io_uring_cqe_seen(&ring, ready);
      ++completed_;
    }
    return;
  }
  io_uring_cqe* cqe;
  unsigned seen = 0, head;
  io_uring_for_each_cqe(&ring, head, cqe) {
    Completed(cqe->user_data, cqe->res);
    ++seen;
  }
  io_uring_cq_advance(&ring, seen);
  completed_ += seen;
}

// With ranges still to submit, waits for one, so that its place is taken
// at once; then for all of those under way.
void ReadBatch::Wait() {
  if (!ring_) return;
  while (completed_ < ranges_.size()) {
    Submit(prepared_ < ranges_.size() ? 1 : static_cast<unsigned>(prepared_ - completed_));
  }
  ring_->Close(failed_);
  ring_.reset();
  ranges_.clear();
}

#else

bool ReadBatch::Start() {
  ranges_.clear();
  return false;
}

void ReadBatch::Wait() {}

void ReadBatch::Submit(unsigned) {}

#endif

}  // namespace console
