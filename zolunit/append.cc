// Indexing a batch of records; see append.h.
#include "zolunit/append.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "console/text.h"
#include "zolunit/build.h"
#include "zolunit/format.h"
#include "zolunit/group_bits.h"
#include "zolunit/locks.h"
#include "zolunit/storage.h"

namespace zolunit {

namespace {

std::span<const std::uint8_t> BytesOf(std::span<const char> text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Why a group's work stopped: the failure report's code, whether it names
// the data file (else the zoldex), and the system's reason (0 for a read or
// write that met the end of the file).
struct GroupFailure {
  std::int16_t code = 0;
  bool ofData = false;
  int error = 0;
};

// Ends a batch that failed part way: a growth begun is cut back, and the
// failure reported with the file it names (and the system's reason).
[[noreturn]] void FailBatch(ZolHandle& h, const GroupFailure& failure) {
  const std::int64_t oldEnd = std::int64_t{h.Groups} * GroupBytes;
  if (h.IndexFile.Size() > oldEnd) {
    // Nothing more can be done when the cut fails too: the report is the failure's.
    [[maybe_unused]] const int cut = ::ftruncate(h.IndexFile.Descriptor(), oldEnd);
  }
  const std::string_view name = failure.ofData ? h.DataName.view() : h.IndexName.view();
  if (failure.error == 0) Crash(failure.code, name);
  const std::string trimmed(console::WithoutTrailingBlanks(name));
  Crash(failure.code, trimmed + ": " + std::strerror(failure.error));
}

// Counts the zoldex's groups as `groups` in its header, the new groups
// written before it.
void CountGroups(ZolHandle& h, std::int32_t groups, BatchProgress& progress) {
  const std::int32_t old = h.Groups;
  h.Groups = groups;
  const HeaderWriteLock lock(h.IndexFile, h.IndexName);
  if (const std::int64_t n = h.IndexFile.TryWriteTo(0, BytesOf(FormatHeader(h))); n != HeaderBuffSize) {
    h.Groups = old;
    FailBatch(h, {40, false, n < 0 ? errno : 0});
  }
  progress.Grown(groups);
}

// Cuts off what an interrupted growth left past the groups the header
// counts; no reader looks there.
void CutLeftOverGrowth(ZolHandle& h) {
  const std::int64_t end = std::int64_t{h.Groups} * GroupBytes;
  if (h.IndexFile.Size() > end && ::ftruncate(h.IndexFile.Descriptor(), end) != 0) Crash(40, h.IndexName);
}

// Reads or writes (`transfer`: pread or pwrite) all of `bytes` at `offset`,
// over interruptions and partial transfers; 0 when done, else why not: the
// system's error, or, when the transfer came up short, -1 at the end of
// the file and minus the error for a full disk or a file size limit (a
// write cut short, with its reason to tell). Through the
// descriptor, with no failure handler, so that a worker thread never ends
// the program.
template <class Transfer, class Byte>
int TransferWhole(Transfer transfer, int fd, std::span<Byte> bytes, std::int64_t offset) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = transfer(fd, bytes.data() + done, bytes.size() - done, offset + std::int64_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ENOSPC || errno == EFBIG ? -errno : errno;
    if (n == 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int ReadWhole(int fd, std::span<std::uint8_t> bytes, std::int64_t offset) {
  return TransferWhole(::pread, fd, bytes, offset);
}

// The written range is put to the disk at once (started, not waited for),
// so that the batch's one sync finds less to write (measured: 10,000
// records appended to 900,000 in 4.2 ms from the program's start to the
// coverage count, against 5.5 without).
int WriteWhole(int fd, std::span<const std::uint8_t> bytes, std::int64_t offset) {
  const int why = TransferWhole(::pwrite, fd, bytes, offset);
  if (why == 0) ::sync_file_range(fd, offset, std::int64_t(bytes.size()), SYNC_FILE_RANGE_WRITE);
  return why;
}

// The failure for `why` (ReadWhole, WriteWhole): the code for a refusal,
// `shortCode` for a transfer cut short, with the system's reason when it
// gave one.
GroupFailure FailureOf(int why, std::int16_t code, std::int16_t shortCode, bool ofData) {
  if (why == -1) return {shortCode, ofData, 0};
  return {why < 0 ? shortCode : code, ofData, why < 0 ? -why : why};
}

// One group's part of a batch: its records (ascending, no repeats, all in
// the group; none for a new group that no record reaches, which gets
// zeros), and what came of it.
struct GroupTask {
  std::int32_t group = 0;
  std::span<const std::int32_t> records;
  GroupFailure failure;
};

// Sets the bits of one group's records at a time into the zoldex, on any
// thread: a group the header counts in place, a group past them (growth)
// written whole. Each thread has its own.
class BatchWriter {
 public:
  explicit BatchWriter(const ZolHandle& h)
      : h_(h),
        group_(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(GroupBytes))),
        image_(group_.get() + ZolBlockSize, std::size_t{ZolBuckets} * ZolBlockSize),
        bits_(image_, h.FieldStart, h.FieldEnd, h.RecLen),
        runBytes_(std::make_unique_for_overwrite<std::uint8_t[]>(RunBytes(h))),
        data_(runBytes_.get(), RunBytes(h)),
        blocks_(std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{ZolBuckets} * ZolBlockSize)) {
    std::fill_n(group_.get(), ZolBlockSize, std::uint8_t{0});
  }

  // Indexes the task's records into its group; task.failure says why not.
  void Index(GroupTask& task) {
    const std::span<const std::int32_t> records = task.records;
    for (std::size_t i = 0; i < records.size() && task.failure.code == 0;) {
      std::size_t j = i + 1;
      while (j < records.size() && records[j] == records[j - 1] + 1) ++j;
      task.failure = AddRun(records[i], static_cast<std::int32_t>(j - i));
      i = j;
    }
    if (task.failure.code != 0) return;
    bits_.Finish();
    if (task.group > h_.Groups) {
      task.failure = WriteNewGroup(task.group);
    } else {
      const auto byteOf = [](std::int32_t r) { return static_cast<std::size_t>(AddressOfRecord(r).Byte - 1); };
      task.failure = WriteTouchedBlocks(task.group, byteOf(records.front()), byteOf(records.back()));
    }
  }

 private:
  static std::size_t RunBytes(const ZolHandle& h) {
    return std::size_t{GroupRecords} * static_cast<std::size_t>(h.RecLen) + RunSlack;
  }

  // Reads `count` consecutive records from `first` on and adds them.
  GroupFailure AddRun(std::int32_t first, std::int32_t count) {
    const auto recLen = static_cast<std::size_t>(h_.RecLen);
    const std::size_t bytes = std::size_t(count) * recLen;
    const std::span<std::uint8_t> data = data_.first(bytes + RunSlack);
    std::fill(data.begin() + std::ptrdiff_t(bytes), data.end(), std::uint8_t{0});
    const int why = ReadWhole(h_.DataFile.Descriptor(), data.first(bytes), RecordOffset(first, h_.RecLen));
    if (why != 0) return FailureOf(why, 10, 11, true);
    for (std::int32_t k = 0; k < count; ++k) {
      const std::size_t at = static_cast<std::size_t>(k) * recLen;
      if (data[at + recLen - 1] != LineFeed) return {12, true, 0};
      bits_.Add((first + k - 1) % GroupRecords, data.data() + at, data.size() - at);
    }
    return {};
  }

  // A new group is written whole, block 0 zeros, where no reader looks
  // until the header counts it. Written once, never read: no growth of
  // zeros to read back and write again (measured, with the one-call span
  // below: 10,000 records appended to 900,000 in 4.0 ms of CPU instead of
  // 5.0).
  GroupFailure WriteNewGroup(std::int32_t group) {
    const std::span<const std::uint8_t> bytes(group_.get(), static_cast<std::size_t>(GroupBytes));
    const int why = WriteWhole(h_.IndexFile.Descriptor(), bytes, std::int64_t{group - 1} * GroupBytes);
    return why == 0 ? GroupFailure{} : FailureOf(why, 40, 40, false);
  }

  // The first and last bucket (1..1009) whose image block has a bit in
  // bytes lo..hi; 0, 0 for none.
  std::pair<std::int32_t, std::int32_t> TouchedSpan(std::size_t lo, std::size_t hi) const {
    const auto touched = [&](std::int32_t bucket) {
      const std::uint8_t* block = image_.data() + std::size_t(bucket - 1) * ZolBlockSize;
      return std::any_of(block + lo, block + hi + 1, [](std::uint8_t b) { return b != 0; });
    };
    std::int32_t first = 1, last = ZolBuckets;
    while (first <= ZolBuckets && !touched(first)) ++first;
    if (first > ZolBuckets) return {0, 0};
    while (!touched(last)) --last;
    return {first, last};
  }

  // The blocks from the first to the last with new bits in bytes lo..hi:
  // read in one call, OR-ed, written in one call (untouched blocks between
  // them go back as they were; the batch lock keeps every other writer out,
  // and no other group's bytes lie between them).
  // One call each rather than one per run of touched blocks (measured: 14
  // reads and writes instead of 418 for 10,000 records appended to 900,000).
  GroupFailure WriteTouchedBlocks(std::int32_t group, std::size_t lo, std::size_t hi) {
    const auto [first, last] = TouchedSpan(lo, hi);
    if (first == 0) return {};
    const std::span<std::uint8_t> blocks(blocks_.get(), std::size_t(last - first + 1) * ZolBlockSize);
    const std::int64_t offset = BucketBlockOffset(group, first);
    const int fd = h_.IndexFile.Descriptor();
    if (const int why = ReadWhole(fd, blocks, offset); why != 0) return FailureOf(why, 65, 65, false);
    for (std::int32_t k = first; k <= last; ++k) {
      const std::uint8_t* from = image_.data() + std::size_t(k - 1) * ZolBlockSize;
      std::uint8_t* to = blocks.data() + std::size_t(k - first) * ZolBlockSize;
      for (std::size_t i = lo; i <= hi; ++i) to[i] |= from[i];
    }
    const int why = WriteWhole(fd, blocks, offset);
    return why == 0 ? GroupFailure{} : FailureOf(why, 40, 40, false);
  }

  const ZolHandle& h_;
  std::unique_ptr<std::uint8_t[]> group_;  // a whole group: block 0 zeros, then the image
  std::span<std::uint8_t> image_;          // bucket blocks 1..1009
  GroupBits bits_;
  // The slack after a run of records that the bits' reading may look at.
  static constexpr std::size_t RunSlack = TripletLanes + 2;
  // Buffers that are written before they are read, taken on the thread that
  // makes the writer and never zeroed: a thread that takes no memory of its
  // own needs no heap of its own, and a page is only touched by its use.
  std::unique_ptr<std::uint8_t[]> runBytes_;
  std::span<std::uint8_t> data_;  // a group's records and the slack
  std::unique_ptr<std::uint8_t[]> blocks_;  // the touched blocks of a group in place
};

// The groups that `records` (ascending, no repeats) lie in, each with its
// records, and every new group before the last that none reaches.
std::vector<GroupTask> PlanGroups(std::span<const std::int32_t> records, std::int32_t groups) {
  std::vector<GroupTask> tasks;
  for (std::size_t i = 0; i < records.size();) {
    const std::int32_t group = AddressOfRecord(records[i]).Group;
    const std::int32_t lastPlanned = tasks.empty() ? 0 : tasks.back().group;
    for (std::int32_t empty = std::max(lastPlanned, groups) + 1; empty < group; ++empty)
      tasks.push_back({empty, {}, {}});
    std::size_t j = i;
    while (j < records.size() && AddressOfRecord(records[j]).Group == group) ++j;
    tasks.push_back({group, records.subspan(i, j - i), {}});
    i = j;
  }
  return tasks;
}

// Does a batch's tasks on up to BuildThreads threads, the calling one among
// them, each with a writer of its own taking the next task not yet taken;
// after a failure no more are taken. Groups are independent: each is read,
// set and written by one thread, in the bytes of that group alone, so the
// zoldex's bytes are the one-thread batch's (measured: 10,000 records
// appended to 900,000 in 3.96 ms from the program's start to the coverage
// count, against 4.67 on one thread). Once the constructor returns every
// task taken is done and no more will be: the threads touch nothing but
// the object's own counters. A helper that the system starts late, when
// the others have done every task, is not waited for (on a loaded machine
// a new thread may wait milliseconds for a core; measured, 41 whole
// appends alternating at load 18: 7.5 ms against 7.8 when every helper was
// waited for), and the helpers are joined when the object goes, after the
// batch's sync, so that the sync does not wait for their ends either
// (measured: 3.96 ms against 4.28).
class GroupWorkers {
 public:
  GroupWorkers(const ZolHandle& h, std::vector<GroupTask> tasks) : tasks_(std::move(tasks)) {
    const auto threads = std::min<std::size_t>(static_cast<std::size_t>(BuildThreads()), tasks_.size());
    // Every writer's memory is taken here, on this thread: a thread that
    // takes none of its own needs no heap of its own (measured: 3.96 ms
    // against 4.75 with each writer made on its thread).
    while (writers_.size() < threads) writers_.push_back(std::make_unique<BatchWriter>(h));
    try {
      while (helpers_.size() + 1 < threads)
        helpers_.emplace_back([this, &writer = *writers_[helpers_.size() + 1]] { Work(writer); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the ones started and this one do it all.
    }
    Work(*writers_[0]);
    for (int working = working_; working != 0; working = working_) working_.wait(working);
  }

  const std::vector<GroupTask>& Tasks() const { return tasks_; }

 private:
  // A task is counted in `working_` from before it is taken until it is
  // done, and none is begun once a failure is known, so that a count of
  // zero after this thread's own work means every task begun is done.
  void Work(BatchWriter& writer) {
    for (;;) {
      ++working_;
      const std::size_t i = next_++;
      const bool take = i < tasks_.size() && !failed_;
      if (take) {
        writer.Index(tasks_[i]);
        if (tasks_[i].failure.code != 0) failed_ = true;
      }
      --working_;
      working_.notify_all();
      if (!take) return;
    }
  }

  std::vector<GroupTask> tasks_;
  std::vector<std::unique_ptr<BatchWriter>> writers_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::atomic<int> working_{0};
  std::vector<std::jthread> helpers_;  // last, so joined before the rest goes
};

// The handle must be open for writing; Crash 83 or 40.
void RefuseUnwritable(const ZolHandle& h) {
  if (h.OpenState != "Y") Crash(83, h.IndexName);
  if (!h.IndexFile.Writable()) Crash(40, h.IndexName);
}

// The data file's record count, or why it is not whole records and one
// Ctrl-Z or holds too many; taken under the batch lock.
struct DataRecords {
  std::int32_t records = 0;
  std::string refusal;
};

DataRecords CountDataRecords(ZolHandle& h) {
  std::int64_t size = h.DataFile.Size();
  if (size < 1 || (size - 1) % h.RecLen != 0) {
    return {0, "its " + std::to_string(size) + " bytes are not whole records of " + std::to_string(h.RecLen) +
                   " bytes and one Ctrl-Z"};
  }
  size = CommittedDataSize(h.DataFile.Descriptor(), size, h.RecLen, FirstMaybeUncovered(h));
  if (size < 0) FailBatch(h, {10, true, errno});
  const std::int64_t records = (size - 1) / h.RecLen;
  if (records > MostRecords) {
    return {0, "it holds " + std::to_string(records) + " records, more than the " + std::to_string(MostRecords) +
                   " a data file may hold"};
  }
  return {static_cast<std::int32_t>(records), ""};
}

// Indexes `records` (ascending, no repeats, all in the data file), growing
// the zoldex first as far as the last one needs; the threads that did it,
// to be joined after the sync.
std::unique_ptr<GroupWorkers> IndexBatch(ZolHandle& h, std::span<const std::int32_t> records,
                                         BatchOutcome& outcome, BatchProgress& progress) {
  outcome.groupsBefore = h.Groups;
  if (records.empty()) {
    outcome.groupsAfter = h.Groups;
    progress.Planned(0, 0, 0, h.Groups, h.Groups);
    return nullptr;
  }
  outcome.first = records.front();
  outcome.last = records.back();
  outcome.count = static_cast<std::int32_t>(records.size());
  const std::int32_t needed = AddressOfRecord(outcome.last).Group;
  progress.Planned(outcome.first, outcome.last, outcome.count, h.Groups, std::max(needed, h.Groups));
  CutLeftOverGrowth(h);
  auto workers = std::make_unique<GroupWorkers>(h, PlanGroups(records, h.Groups));
  // Told in group order once all are done, as one thread would tell them.
  std::int32_t done = 0;
  for (const GroupTask& task : workers->Tasks()) {
    if (task.failure.code != 0) FailBatch(h, task.failure);
    if (task.records.empty()) continue;
    done += static_cast<std::int32_t>(task.records.size());
    progress.Indexed(done, outcome.count);
  }
  if (needed > h.Groups) CountGroups(h, needed, progress);
  outcome.groupsAfter = h.Groups;
  return workers;
}

// A batch's start, holding the lock: Groups afresh from the header, the data
// file's records into `outcome`, or its refusal.
DataRecords Start(ZolHandle& h, BatchOutcome& outcome) {
  ReloadGroups(h);
  const DataRecords data = CountDataRecords(h);
  outcome.records = data.records;
  outcome.refusal = data.refusal;
  return data;
}

}  // namespace

BatchOutcome AppendRecords(ZolHandle& h, BatchProgress& progress) {
  RefuseUnwritable(h);
  const BatchLock lock(h);
  BatchOutcome outcome;
  const DataRecords data = Start(h, outcome);
  if (!outcome.refusal.empty()) return outcome;
  const std::int32_t covered = ReadCoverage(h);
  if (covered > data.records) {
    // Records taken away keep their bits, which searches would then read
    // past the data file's end for: only a rebuild clears them.
    outcome.refusal = "it holds " + std::to_string(data.records) + " records, fewer than the " +
                      std::to_string(covered) + " its zoldex covers; only a rebuild takes records out of it";
    return outcome;
  }
  const std::int32_t first =
      covered >= 0 ? covered + 1 : RecordNumberAt(std::max(h.Groups - 1, 1), 1, 1);
  std::vector<std::int32_t> records;
  for (std::int32_t r = first; r <= data.records; ++r) records.push_back(r);
  const auto workers = IndexBatch(h, records, outcome, progress);
  if (!records.empty() && ::fdatasync(h.IndexFile.Descriptor()) != 0) Crash(40, h.IndexName);
  if (covered != data.records) WriteCoverageCount(h, data.records);
  return outcome;
}

BatchOutcome ReindexRecords(ZolHandle& h, std::span<const std::int32_t> records, BatchProgress& progress) {
  RefuseUnwritable(h);
  const BatchLock lock(h);
  BatchOutcome outcome;
  const DataRecords data = Start(h, outcome);
  if (!outcome.refusal.empty()) return outcome;
  std::vector<std::int32_t> sorted(records.begin(), records.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (!sorted.empty() && (sorted.front() < 1 || sorted.back() > data.records)) {
    const std::int32_t outside = sorted.front() < 1 ? sorted.front() : sorted.back();
    outcome.refusal = "it holds no record " + std::to_string(outside) + " (it holds " +
                      std::to_string(data.records) + (data.records == 1 ? " record)" : " records)");
    return outcome;
  }
  const auto workers = IndexBatch(h, sorted, outcome, progress);
  return outcome;
}

}  // namespace zolunit
