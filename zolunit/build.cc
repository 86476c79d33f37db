// Setting the bits of every record in the new zoldex file.
//
// The records are read once, in file order, in chunks of whole records of at
// most 32000 bytes; each record slot is checked for its CR LF, and a slot that
// begins with Ctrl-Z ends the data. Because record numbers only grow, the
// records of one group come one after another: the group's bucket blocks
// 1..1009 are kept in memory while its records are indexed, each triplet
// setting the record's bit there (the shared triplet rule), and are written
// once when the records move on to the next group and at the end. Groups that
// no record reaches keep the zeros of the pre-sized file, and block 0 (the
// header) is never written here.
//
// Groups are independent, so on a machine of several cores they are indexed
// in parallel: the main thread still reads and checks the records in file
// order, chunk by chunk, and copies each group's records into a job that a
// worker thread indexes into its own group image and writes at the group's
// place through a channel of its own. Finished jobs are taken back in group
// order, and the entry counts told from them, so the progress (at the end,
// and at a failure, which first waits for the jobs before it) is what the
// one-thread build tells; the file's bytes are the same because each group's
// bits are. Memory: a group image and a group's records per thread.
// ZOLDEXP_THREADS sets the most threads (1: no worker threads); by default
// it is the number of cores the process may run on. Of those, only as many
// are started as the reading keeps busy (GroupWorkers).
//
// Nothing is collected or sorted: each triplet sets its bit in the group
// image at once. The file's bytes still equal those of the builder's screen
// procedure (collect entries bucket * 1000000 + record in a work array, sort
// it, OR each entry into its block), because setting a bit is an OR and ORs
// give the same bits in any order.
#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "console/heap.h"
#include "console/owner.h"
#include "zolunit/format.h"
#include "zolunit/builder.h"
#include "zolunit/group_bits.h"

using console::Allocate;
using console::HeapMarker;
using console::MarkHeap;
using console::ReleaseHeap;
using zolunit::BucketBlockOffset;
using zolunit::BuildProgress;
using zolunit::CarriageReturn;
using zolunit::CtrlZ;
using zolunit::ForEachTripletBucket;
using zolunit::GroupRecords;
using zolunit::LineFeed;
using zolunit::ZolBlockSize;
using zolunit::ZolBuckets;
using zolunit::ZolHandle;

namespace {

// The data file's record slots, chunk by chunk. The end byte counts as a slot
// of its own.
class RecordReader {
 public:
  // `beforeFailure` runs just before a failure ends the build.
  explicit RecordReader(std::function<void()> beforeFailure = {})
      : chunkBytes_(DataBufferSize / State.Zol.RecLen * State.Zol.RecLen),
        beforeFailure_(std::move(beforeFailure)) {}

  // The next record's RecLen bytes, or nullptr at the slot that begins with
  // Ctrl-Z.
  const std::uint8_t* Next() {
    if (nextSlot_ > slotsLoaded_) LoadChunk();
    const std::int32_t recLen = State.Zol.RecLen;
    const std::int64_t start = std::int64_t{chunkSlot_ - 1} * recLen;
    const std::uint8_t* slot = State.DataBuffer.data() + start;
    if (slot[0] == CtrlZ) return nullptr;
    if (start + recLen > chunkFill_ || slot[recLen - 1] != LineFeed) Fail(16, ShownName(State.Zol.DataName));
    if (slot[recLen - 2] != CarriageReturn) Fail(17, ShownName(State.Zol.DataName));
    ++chunkSlot_;
    ++nextSlot_;
    return slot;
  }

  // The bytes that may be read from `slot` on, a slot Next returned.
  static std::size_t ReadableFrom(const std::uint8_t* slot) {
    return static_cast<std::size_t>(State.DataBuffer.data() + State.DataBuffer.size() - slot);
  }

 private:
  // A full chunk holds whole records; a short one (the last) whole records
  // and the end byte.
  void LoadChunk() {
    const std::int32_t recLen = State.Zol.RecLen;
    const std::span<std::uint8_t> chunk(State.DataBuffer.data(), static_cast<std::size_t>(chunkBytes_));
    chunkFill_ = State.Zol.DataFile.ReadFrom(readPos_, chunk);
    if (chunkFill_ == 0) Fail(14, "");
    if (chunkFill_ < chunkBytes_ && (chunkFill_ - 1) % recLen != 0) Fail(15, ShownName(State.Zol.DataName));
    slotsLoaded_ += static_cast<std::int32_t>(chunkFill_ == chunkBytes_ ? chunkBytes_ / recLen
                                                                         : (chunkFill_ - 1) / recLen + 1);
    Tell().RecordsRead(slotsLoaded_ - 1, State.Records);
    readPos_ += chunkFill_;
    chunkSlot_ = 1;
  }

  [[noreturn]] void Fail(std::int16_t code, std::string_view text) {
    if (beforeFailure_) beforeFailure_();
    ::Fail(code, text);
  }

  const std::int64_t chunkBytes_;
  const std::function<void()> beforeFailure_;
  std::int64_t chunkFill_ = 0;  // bytes of the current chunk
  std::int64_t readPos_ = 0;
  std::int32_t slotsLoaded_ = 0;
  std::int32_t nextSlot_ = 1;  // over the whole file, from 1
  std::int32_t chunkSlot_ = 1;  // within the chunk, from 1
};

// A write of the new zoldex (41) or a read of the data file (15) that the
// system refuses is a failure the build reports, naming the file with the
// system's reason, as a short write or read is. Met on a worker thread, it
// goes to the thread that runs the build, which hands it back.
void ReportRefusals(console::File& file, std::int16_t code, const console::Text<40>& name) {
  file.OnFailure([code, name](console::FileOperation, int error) {
    const std::string text(ShownNameAndReason(name, std::strerror(error)).view());
    console::StopOnOwner([code, text] { Fail(code, text); });
  });
}

// The group bits for the zoldex being built.
GroupBits BitsFor(std::span<std::uint8_t> image) {
  return GroupBits(image, State.Zol.FieldStart, State.Zol.FieldEnd, State.Zol.RecLen);
}

// Writes a group's bucket blocks 1..1009 at their place and starts them on
// their way to disk, so that the fsync before the rename finds little left to
// write; false when they could not all be written.
bool WriteGroup(console::File& zoldex, std::int32_t group, std::span<const std::uint8_t> blocks) {
  const std::int64_t offset = BucketBlockOffset(group, 1);
  const auto bytes = static_cast<std::int64_t>(blocks.size());
  if (zoldex.WriteTo(offset, blocks) != bytes) return false;
  ::sync_file_range(zoldex.Descriptor(), offset, bytes, SYNC_FILE_RANGE_WRITE);
  return true;
}

// Bucket blocks 1..1009 of one group, in a block of the run-time heap.
class GroupImage {
 public:
  GroupImage() : blocks_(Allocate(std::size_t{ZolBuckets} * ZolBlockSize)), bits_(BitsFor(blocks_)) {}

  // Indexes the record, of which `readable` bytes may be read; moving to a
  // new group writes the finished one first. The count of its triplet
  // entries.
  std::int64_t Add(std::int32_t recordNumber, const std::uint8_t* record, std::size_t readable) {
    const std::int32_t group = (recordNumber - 1) / GroupRecords + 1;
    if (group != group_) StartGroup(group);
    return bits_.Add((recordNumber - 1) % GroupRecords, record, readable);
  }

  void WriteOut() {
    if (group_ == 0) return;
    bits_.Finish();
    if (!WriteGroup(State.Zol.IndexFile, group_, blocks_)) Fail(41, ShownName(State.Zol.IndexName));
  }

 private:
  void StartGroup(std::int32_t group) {
    WriteOut();
    group_ = group;
  }

  std::span<std::uint8_t> blocks_;
  GroupBits bits_;
  std::int32_t group_ = 0;
};

// Frees the heap blocks taken during its life, also when a failure ends the
// build.
class HeapScope {
 public:
  HeapScope() : mark_(MarkHeap()) {}
  ~HeapScope() { ReleaseHeap(mark_); }
  HeapScope(const HeapScope&) = delete;
  HeapScope& operator=(const HeapScope&) = delete;

 private:
  const HeapMarker mark_;
};

void BuildInOneThread() {
  const HeapScope heap;
  RecordReader records;
  GroupImage image;
  BuildProgress& progress = Tell();
  std::int64_t entries = 0;
  std::int32_t recordNo = 0;
  while (const std::uint8_t* record = records.Next()) {
    entries += image.Add(++recordNo, record, RecordReader::ReadableFrom(record));
    progress.EntriesSoFar(entries);
  }
  image.WriteOut();
  progress.EntriesDone(entries);
}

// The thread count: ZOLDEXP_THREADS when it is a number from 1 up, else the
// cores this process may run on.
int BuildThreads() {
  if (const char* text = std::getenv("ZOLDEXP_THREADS")) {
    int n = 0;
    const std::string_view t(text);
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (error == std::errc() && end == t.data() + t.size() && n >= 1) return n;
  }
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return std::max(CPU_COUNT(&cores), 1);
}

// One group's records for a worker, and what the worker made of them.
struct GroupJob {
  std::int32_t group = 0;
  std::int32_t records = 0;
  // The records, one after another, then slack enough that GroupBits reads
  // the last one in place.
  std::vector<std::uint8_t> data;
  std::int64_t entries = 0;
  bool written = false;
  bool stopped = false;  // a stop ended it, kept for the main thread
  bool done = false;
};

// Worker threads that index jobs, each into a group image of its own, and
// write each image at its group's place through a channel of their own on
// the new zoldex file. Jobs go out and come back in group order; at most one
// per thread is out, and one more is being filled.
//
// Threads and jobs are made as the work asks for them, up to `threads`
// threads and one job more: a thread when a job is submitted that no idle
// thread is left to take, a job when none is idle and the oldest one out is
// not yet back. Reading the records in one thread feeds only a few others,
// so a build on many cores starts those few: more would only cost their
// memory and contend for the file. Where the system starts no more threads,
// the build goes on with those it has, and with none on the calling thread.
//
// A stop that a worker meets (a write the system refuses) ends that job; the
// job comes back marked, and the main thread, taking it back, waits for the
// jobs still out, ends the threads and does the stop (console/owner.h), as
// a build on one thread would have done it. A stop the main thread meets
// itself ends the threads first.
class GroupWorkers {
 public:
  explicit GroupWorkers(int threads) : maxThreads_(static_cast<std::size_t>(threads)) {}
  ~GroupWorkers() { EndThreads(); }
  GroupWorkers(const GroupWorkers&) = delete;
  GroupWorkers& operator=(const GroupWorkers&) = delete;

  // A job to fill: an idle one, else the oldest out once it is back, taken
  // back through `collect` first.
  template <class Collect>
  GroupJob& Free(Collect&& collect) {
    if (idle_.empty()) {
      if (!out_.empty() && (jobs_.size() > maxThreads_ || OldestIsBack())) {
        GroupJob& oldest = WaitForOldest();
        collect(oldest);
        idle_.push_back(&oldest);
      } else {
        idle_.push_back(NewJob());
      }
    }
    GroupJob* job = idle_.back();
    idle_.pop_back();
    return *job;
  }

  void Submit(GroupJob& job) {
    job.done = false;
    out_.push_back(&job);
    bool another = false;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(&job);
      another = pending_.size() > idleThreads_ && workers_.size() < maxThreads_;
      if (another) ++idleThreads_;
    }
    if (another && !StartWorker()) {
      // The system starts no more threads (a limit on threads or memory):
      // the build goes on with those it has, or on this one.
      std::lock_guard lock(mutex_);
      --idleThreads_;
      maxThreads_ = workers_.size();
    }
    if (workers_.empty()) return IndexHere();
    wake_.notify_all();
  }

  // After a job came back stopped: the jobs still out are let finish, the
  // threads ended, and the stop done.
  [[noreturn]] void DoStop() {
    Drain([](GroupJob&) {});
    EndThreads();
    work_.DoStop();
    std::abort();  // the job's stop is kept until done
  }

  // Takes back every job still out, in group order, through `collect`.
  template <class Collect>
  void Drain(Collect&& collect) {
    while (!out_.empty()) {
      GroupJob& oldest = WaitForOldest();
      collect(oldest);
      idle_.push_back(&oldest);
    }
  }

 private:
  GroupJob* NewJob() {
    const std::size_t groupBytes = std::size_t{GroupRecords} * static_cast<std::size_t>(State.Zol.RecLen);
    jobs_.push_back(std::make_unique<GroupJob>());
    jobs_.back()->data.resize(groupBytes + zolunit::TripletLanes + 2);
    return jobs_.back().get();
  }

  bool OldestIsBack() {
    std::lock_guard lock(mutex_);
    return out_.front()->done;
  }

  GroupJob& WaitForOldest() {
    GroupJob& oldest = *out_.front();
    out_.pop_front();
    std::unique_lock lock(mutex_);
    back_.wait(lock, [&] { return oldest.done; });
    return oldest;
  }

  // What indexes jobs: a group image, its bits, a channel on the new file.
  class Indexer {
   public:
    Indexer() : bits_(std::make_unique<GroupBits>(BitsFor(image_))), open_(OpenNewZoldex(zoldex_)) {}

    void Index(GroupJob& job) {
      const auto recLen = static_cast<std::size_t>(State.Zol.RecLen);
      job.entries = 0;
      for (std::int32_t i = 0; i < job.records; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * recLen;
        job.entries += bits_->Add(i, job.data.data() + at, job.data.size() - at);
      }
      bits_->Finish();
      job.written = open_ && WriteGroup(zoldex_, job.group, image_);
    }

   private:
    static bool OpenNewZoldex(console::File& zoldex) {
      ReportRefusals(zoldex, 41, State.Zol.IndexName);
      return zoldex.Open(State.NewZoldex.Path());
    }

    std::vector<std::uint8_t> image_ = std::vector<std::uint8_t>(std::size_t{ZolBuckets} * ZolBlockSize);
    std::unique_ptr<GroupBits> bits_;
    console::File zoldex_;
    bool open_;
  };

  bool StartWorker() {
    try {
      workers_.emplace_back([this] { Work(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  void Work() {
    Indexer indexer;
    for (;;) {
      GroupJob* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;
        job = pending_.front();
        pending_.pop_front();
        --idleThreads_;
      }
      const bool indexed = work_.Run([&] { indexer.Index(*job); });
      {
        std::lock_guard lock(mutex_);
        job->stopped = !indexed;
        job->done = true;
        ++idleThreads_;
      }
      back_.notify_all();
    }
  }

  // With no worker thread, the job just submitted is indexed on this one.
  void IndexHere() {
    GroupJob* job = nullptr;
    {
      std::lock_guard lock(mutex_);
      job = pending_.back();
      pending_.pop_back();
    }
    if (!here_) here_ = std::make_unique<Indexer>();
    here_->Index(*job);
    std::lock_guard lock(mutex_);
    job->done = true;
  }

  // Main thread only; also the owner's halt of the work.
  void EndThreads() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  std::size_t maxThreads_;  // main thread only: lowered when a thread will not start
  // Main thread only: every job, the idle ones, and those submitted, oldest
  // first.
  std::vector<std::unique_ptr<GroupJob>> jobs_;
  std::vector<GroupJob*> idle_;
  std::deque<GroupJob*> out_;
  std::mutex mutex_;
  std::condition_variable wake_, back_;
  std::deque<GroupJob*> pending_;  // under mutex_: submitted, not yet taken
  std::size_t idleThreads_ = 0;    // under mutex_: threads started and not indexing
  bool stopping_ = false;          // under mutex_
  std::vector<std::thread> workers_;  // main thread only
  std::unique_ptr<Indexer> here_;     // main thread only: when no worker would start
  console::ThreadWork work_{[this] { EndThreads(); }};
};

void BuildInParallel(int threads) {
  BuildProgress& progress = Tell();
  std::int64_t entries = 0;
  GroupWorkers workers(threads);
  const auto collect = [&](GroupJob& job) {
    if (job.stopped) workers.DoStop();
    if (!job.written) {
      workers.Drain([](GroupJob&) {});
      Fail(41, ShownName(State.Zol.IndexName));
    }
    entries += job.entries;
    progress.EntriesSoFar(entries);
  };
  GroupJob* job = nullptr;
  const auto recLen = static_cast<std::size_t>(State.Zol.RecLen);
  // A failure while reading shows the entries up to the record before it,
  // as the one-thread build does.
  RecordReader records([&] {
    workers.Drain([&](GroupJob& done) { entries += done.entries; });
    const ZolHandle& zol = State.Zol;
    for (std::int32_t i = 0; job && i < job->records; ++i) {
      ForEachTripletBucket(zol.FieldStart, zol.FieldEnd, job->data.data() + static_cast<std::size_t>(i) * recLen,
                           [&](std::int32_t) { ++entries; });
    }
    progress.EntriesSoFar(entries);
  });
  std::int32_t group = 1;
  while (const std::uint8_t* record = records.Next()) {
    if (!job) {
      job = &workers.Free(collect);
      job->group = group++;
      job->records = 0;
    }
    std::memcpy(job->data.data() + static_cast<std::size_t>(job->records) * recLen, record, recLen);
    if (++job->records == GroupRecords) {
      workers.Submit(*job);
      job = nullptr;
    }
  }
  if (job) workers.Submit(*job);
  workers.Drain(collect);
  progress.EntriesDone(entries);
}

}  // namespace

void SetZoldexBits() {
  ReportRefusals(State.Zol.IndexFile, 41, State.Zol.IndexName);
  ReportRefusals(State.Zol.DataFile, 15, State.Zol.DataName);
  Tell().IndexingStarted(State.Records);
  const int threads = std::min<int>(BuildThreads(), State.Zol.Groups);
  if (threads > 1) {
    BuildInParallel(threads);
  } else {
    BuildInOneThread();
  }
}
