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
// in parallel: each worker thread takes the next group not yet taken, reads
// its records in one read, checks every slot, indexes them into a group
// image of its own and writes it at the group's place through a channel of
// its own, then takes the next; no thread waits for another on the way. Once
// they have ended, the main thread takes what each group came to in group
// order and tells the records read and the entries from them, so the progress
// (at the end, and at a failure) is what the one-thread build tells; the
// file's bytes are the same because each group's bits are. A group that is
// not as the survey promised (a bad record, a Ctrl-Z starting a record, a
// data file cut or grown, a read refused) has the build done again in one
// thread over zeros, which then tells, writes and fails as it always does.
// Memory: a group image and a group's records per thread. ZOLDEXP_THREADS
// sets the most threads (1: no worker threads); by default it is the number
// of cores the process may run on, and no more than the groups of records.
//
// Nothing is collected or sorted: each triplet sets its bit in the group
// image at once. The file's bytes still equal those of the builder's screen
// procedure (collect entries bucket * 1000000 + record in a work array, sort
// it, OR each entry into its block), because setting a bit is an OR and ORs
// give the same bits in any order.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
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
using zolunit::IndexInGroup;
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
  // The records Next has returned.
  std::int32_t Taken() const { return nextSlot_ - 1; }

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
    const std::int32_t group = zolunit::AddressOfRecord(recordNumber).Group;
    if (group != group_) StartGroup(group);
    return bits_.Add(IndexInGroup(recordNumber), record, readable);
  }

  void WriteOut() {
    if (group_ == 0) return;
    bits_.Finish();
    if (!WriteGroup(State.Zol.IndexFile, group_, blocks_)) Fail(41, ShownName(State.Zol.IndexName), std::strerror(errno));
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
  State.Indexed = records.Taken();
  progress.EntriesDone(entries);
}

// The groups that hold records: group g holds the survey's records
// 4096(g - 1) + 1 .. 4096g, the last of them the rest, then the end byte.
std::int32_t GroupsOfRecords() { return (State.Records + GroupRecords - 1) / GroupRecords; }

// What a worker made of one group.
struct GroupOutcome {
  bool done = false;     // a worker took it and came to its end
  bool regular = false;  // read whole and every slot as a sound record, the end byte Ctrl-Z after the last
  bool written = false;  // its image went out whole
  int writeError = 0;    // why not (a full disk: ENOSPC)
  bool stopped = false;  // a stop ended it, kept for the main thread
  std::int64_t entries = 0;
};

// What indexes groups on a worker thread: the group's records read in one
// read, a group image and its bits, a channel of its own on the new file.
class GroupIndexer {
 public:
  GroupIndexer()
      : recLen_(static_cast<std::size_t>(State.Zol.RecLen)),
        records_(std::size_t{GroupRecords} * recLen_ + 1 + zolunit::TripletLanes + 2),
        bits_(std::make_unique<GroupBits>(BitsFor(image_))),
        open_(OpenNewZoldex(zoldex_)) {}

  // Reads, checks, indexes and writes group `group`; a group that is not
  // regular is neither indexed nor written.
  void Index(std::int32_t group, GroupOutcome& outcome) {
    const std::int32_t first = (group - 1) * GroupRecords;
    const std::int32_t count = std::min(GroupRecords, State.Records - first);
    outcome.regular = Read(first, count, group == GroupsOfRecords());
    if (!outcome.regular) return;
    // Counted here and stored once: the outcomes of groups that other
    // threads index share its cache line (a store a record took 0.30 s of
    // CPU instead of 0.20 s, the cores build 0.14 s instead of 0.12 s).
    std::int64_t entries = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::size_t at = static_cast<std::size_t>(i) * recLen_;
      entries += bits_->Add(i, records_.data() + at, records_.size() - at);
    }
    outcome.entries = entries;
    bits_->Finish();
    outcome.written = open_ && WriteGroup(zoldex_, group, image_);
    if (!outcome.written) outcome.writeError = errno;
  }

 private:
  static bool OpenNewZoldex(console::File& zoldex) {
    ReportRefusals(zoldex, 41, State.Zol.IndexName);
    return zoldex.Open(State.NewZoldex.Path());
  }

  // Whether the `count` slots from slot `first` (from 0), and the end byte
  // after them when `last`, read whole and as the one-thread reading takes
  // them without a stop: each a record ending in CR LF that does not begin
  // with Ctrl-Z, the end byte Ctrl-Z.
  bool Read(std::int32_t first, std::int32_t count, bool last) {
    const std::size_t bytes = static_cast<std::size_t>(count) * recLen_ + (last ? 1 : 0);
    const std::int64_t offset = std::int64_t{first} * State.Zol.RecLen;
    std::size_t got = 0;
    while (got < bytes) {
      const ssize_t n = ::pread(State.Zol.DataFile.Descriptor(), records_.data() + got, bytes - got,
                                offset + static_cast<std::int64_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(count) * recLen_; at += recLen_) {
      const std::uint8_t* slot = records_.data() + at;
      if (slot[0] == CtrlZ || slot[recLen_ - 2] != CarriageReturn || slot[recLen_ - 1] != LineFeed) return false;
    }
    return !last || records_[bytes - 1] == CtrlZ;
  }

  const std::size_t recLen_;
  // The group's records, one after another, the end byte, then slack enough
  // that GroupBits reads the last record in place.
  std::vector<std::uint8_t> records_;
  std::vector<std::uint8_t> image_ = std::vector<std::uint8_t>(std::size_t{ZolBuckets} * ZolBlockSize);
  std::unique_ptr<GroupBits> bits_;
  console::File zoldex_;
  bool open_;
};

// Worker threads that share out the groups: each takes the next group not
// yet taken, reads its records itself, checks, indexes and writes it, and
// takes the next, with no hand-over to any other thread on the way; the
// main thread only waits for them. What a group came to is kept for the
// main thread to take in group order.
//
// A stop that a worker meets (a write the system refuses) ends that group
// and the taking of more; the main thread does it (console/owner.h) once the
// threads have ended.
class GroupWorkers {
 public:
  GroupWorkers() : outcomes_(static_cast<std::size_t>(GroupsOfRecords())) {}
  ~GroupWorkers() { EndThreads(); }
  GroupWorkers(const GroupWorkers&) = delete;
  GroupWorkers& operator=(const GroupWorkers&) = delete;

  // Starts up to `threads` workers and waits until they have ended: every
  // group done, or a stop met. The number that started.
  std::size_t Run(int threads) {
    for (int i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // the system starts no more threads: the build goes on with those it has
      }
    }
    const std::size_t started = workers_.size();
    Join();
    return started;
  }

  const GroupOutcome& Outcome(std::int32_t group) const { return outcomes_[static_cast<std::size_t>(group - 1)]; }

  // After a group came back stopped: does the stop.
  [[noreturn]] void DoStop() {
    work_.DoStop();
    std::abort();  // the group's stop is kept until done
  }

 private:
  // A group taken is taken to its end; none is taken once a stop is met.
  void Work() {
    GroupIndexer indexer;
    while (!halting_.load(std::memory_order_relaxed) && !work_.Stopped()) {
      const std::int32_t group = next_.fetch_add(1, std::memory_order_relaxed) + 1;
      if (group > static_cast<std::int32_t>(outcomes_.size())) return;
      GroupOutcome& outcome = outcomes_[static_cast<std::size_t>(group - 1)];
      outcome.stopped = !work_.Run([&] { indexer.Index(group, outcome); });
      outcome.done = true;
    }
  }

  // Main thread only.
  void Join() {
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }
  // Also the owner's halt of the work: no group is taken after it.
  void EndThreads() {
    halting_.store(true, std::memory_order_relaxed);
    Join();
  }

  std::vector<GroupOutcome> outcomes_;  // each written by the worker that took the group, read after the join
  std::atomic<std::int32_t> next_{0};   // groups taken so far
  std::atomic<bool> halting_{false};
  std::vector<std::thread> workers_;  // main thread only
  console::ThreadWork work_{[this] { EndThreads(); }};
};

// Every group the workers wrote goes back to the zeros of the pre-sized file.
void ZeroWrittenGroups(const GroupWorkers& workers) {
  const std::vector<std::uint8_t> zeros(std::size_t{ZolBuckets} * ZolBlockSize);
  for (std::int32_t group = 1; group <= GroupsOfRecords(); ++group) {
    if (workers.Outcome(group).written && !WriteGroup(State.Zol.IndexFile, group, zeros))
      Fail(41, ShownName(State.Zol.IndexName), std::strerror(errno));
  }
}

// The groups indexed on worker threads; the records read, the entries and a
// failure are told in group order once they have ended, as the one-thread
// build tells them. A group the workers found other than regular (a bad
// record, a data file cut or grown, a read refused) has the whole build done
// again in one thread, from zeros, so that what it tells and writes, and
// how it fails, are that build's own.
void BuildInParallel(int threads) {
  GroupWorkers workers;
  if (workers.Run(threads) == 0) return BuildInOneThread();
  BuildProgress& progress = Tell();
  std::int64_t entries = 0;
  for (std::int32_t group = 1; group <= GroupsOfRecords(); ++group) {
    const GroupOutcome& outcome = workers.Outcome(group);
    if (outcome.stopped || !outcome.done) workers.DoStop();
    if (!outcome.regular) {
      ZeroWrittenGroups(workers);
      return BuildInOneThread();
    }
    if (!outcome.written) Fail(41, ShownName(State.Zol.IndexName), std::strerror(outcome.writeError));
    entries += outcome.entries;
    progress.RecordsRead(std::min(group * GroupRecords, State.Records), State.Records);
    progress.EntriesSoFar(entries);
  }
  State.Indexed = State.Records;  // every group regular: every record the survey counted
  progress.EntriesDone(entries);
}

}  // namespace

int zolunit::BuildThreads() {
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

void SetZoldexBits() {
  ReportRefusals(State.Zol.IndexFile, 41, State.Zol.IndexName);
  ReportRefusals(State.Zol.DataFile, 15, State.Zol.DataName);
  Tell().IndexingStarted(State.Records);
  const int threads = std::min<int>(zolunit::BuildThreads(), GroupsOfRecords());
  if (threads > 1) {
    BuildInParallel(threads);
  } else {
    BuildInOneThread();
  }
}
