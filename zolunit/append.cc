// Indexing a batch of records; see append.h.
#include "zolunit/append.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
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
// zeros), and why its group's bits were not read or written.
struct GroupTask {
  std::int32_t group = 0;
  std::span<const std::int32_t> records;
  GroupFailure failure;
};

// Records of a group that one piece of work covers: two slices of the group
// bits, 64 bytes of each block, a cache line of their own.
constexpr std::int32_t PieceRecords = 2 * GroupBits::Gathered;

// A piece of a task: records first..end - 1 of its group (0..4096, bounds
// that are multiples of PieceRecords), the task's records among them (none
// for a piece that only writes zeros), and why reading them stopped.
struct Piece {
  std::size_t task = 0;
  std::int32_t first = 0;
  std::int32_t end = 0;
  std::span<const std::int32_t> records;
  GroupFailure failure;
};

// The pieces of the tasks, task by task, but of the first `leading` tasks
// those of new groups before those of groups in place: every piece of a
// new group (whose bytes are all written), only those with records of a
// group in place.
std::vector<Piece> PlanPieces(const std::vector<GroupTask>& tasks, std::int32_t groups, std::size_t leading) {
  std::vector<std::size_t> order;
  for (const bool inPlace : {false, true})
    for (std::size_t t = 0; t < std::min(leading, tasks.size()); ++t)
      if ((tasks[t].group <= groups) == inPlace) order.push_back(t);
  for (std::size_t t = leading; t < tasks.size(); ++t) order.push_back(t);
  std::vector<Piece> pieces;
  for (const std::size_t t : order) {
    const std::span<const std::int32_t> records = tasks[t].records;
    std::size_t i = 0;
    for (std::int32_t first = 0; first < GroupRecords; first += PieceRecords) {
      std::size_t j = i;
      while (j < records.size() && IndexInGroup(records[j]) < first + PieceRecords) ++j;
      if (j > i || tasks[t].group > groups)
        pieces.push_back({t, first, first + PieceRecords, records.subspan(i, j - i), {}});
      i = j;
    }
  }
  return pieces;
}

// A group's bytes in memory, block 0 zeros and then the image of bucket
// blocks 1..1009; each block aligned to a cache line, so that each piece's
// bytes are lines of their own.
struct alignas(64) Block {
  std::uint8_t bytes[ZolBlockSize];
};

std::span<std::uint8_t> ImageOf(const std::unique_ptr<Block[]>& blocks) {
  return {blocks[1].bytes, std::size_t{ZolBuckets} * ZolBlockSize};
}

// Sets the bits of one piece at a time into a group's image, on any thread:
// replacing the piece's bytes in a new group, added to the bytes read from
// the zoldex in a group in place. Each thread has its own.
class BatchWriter {
 public:
  explicit BatchWriter(const ZolHandle& h)
      : h_(h),
        bits_({}, h.FieldStart, h.FieldEnd, h.RecLen),
        runBytes_(std::make_unique_for_overwrite<std::uint8_t[]>(RunBytes(h))),
        data_(runBytes_.get(), RunBytes(h)) {}

  // Adds the piece's records to `image`, the image of the piece's group.
  GroupFailure Add(const Piece& piece, std::span<std::uint8_t> image, bool inPlace) {
    bits_.StartPart(image, piece.first, piece.end,
                    inPlace ? GroupBits::PartBytes::Add : GroupBits::PartBytes::Replace);
    const std::span<const std::int32_t> records = piece.records;
    GroupFailure failure;
    for (std::size_t i = 0; i < records.size() && failure.code == 0;) {
      std::size_t j = i + 1;
      while (j < records.size() && records[j] == records[j - 1] + 1) ++j;
      failure = AddRun(records[i], static_cast<std::int32_t>(j - i));
      i = j;
    }
    bits_.Finish();
    return failure;
  }

 private:
  static std::size_t RunBytes(const ZolHandle& h) {
    return std::size_t{PieceRecords} * static_cast<std::size_t>(h.RecLen) + RunSlack;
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
      bits_.Add(IndexInGroup(first + k), data.data() + at, data.size() - at);
    }
    return {};
  }

  const ZolHandle& h_;
  GroupBits bits_;
  // The slack after a run of records that the bits' reading may look at.
  static constexpr std::size_t RunSlack = TripletLanes + 2;
  // Written before it is read, taken on the thread that makes the writer
  // and never zeroed: a thread that takes no memory of its own needs no heap
  // of its own, and a page is only touched by its use.
  std::unique_ptr<std::uint8_t[]> runBytes_;
  std::span<std::uint8_t> data_;  // a piece's records and the slack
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

// Does a batch's tasks on up to MostThreads threads, the calling one among
// them, each with a writer of its own taking the next piece not yet taken;
// after a failure the pieces left are passed over, each taken and let go at
// once (a piece skipped untaken would leave its group never done, and a
// later group waiting for the group's image). A group's pieces fill its image in
// memory side by side, each its own bytes, and the thread that ends its
// last piece writes the group: a new group whole, once, where no reader
// looks until the header counts it; a group in place, read into its image
// by the first of its pieces to come (the others wait for it) and written
// back over its bytes on disk in one call once its pieces have added their
// bits (the batch lock keeps every other writer out, and its bytes only
// gain bits). So the zoldex's bytes are the one-thread batch's.
// A few images serve all the groups, each group's in turn: the pieces are
// taken in group order (but of the first groups, which have an image each
// from the start, the new ones first, so that their bits are set while a
// group in place is read), and a piece whose image still holds an earlier
// group waits until that group is written, which needs only pieces taken
// before it. Few images, used again, are few pages to fault in and give
// back, and the pieces spread a group's bits over the threads (measured,
// whole programs, medians of 21 alternating runs: 10,000 records appended
// to 900,000 in 6.0 to 6.2 ms, against 7.3 to 7.6 with each group wholly
// on one thread in an image of its own; the group in place read by its
// first piece rather than before any piece is taken, 6.5 to 6.7 ms against
// 6.5 to 6.9 at another time).
// Once the constructor returns every piece taken is done and no more will
// be: the threads touch nothing but the object's own counters. A helper
// that the system starts late, when the others have done every piece, is
// not waited for (on a loaded machine a new thread may wait milliseconds
// for a core), and the helpers are joined when the object goes, after the
// batch's sync, so that the sync does not wait for their ends either.
class GroupWorkers {
 public:
  GroupWorkers(const ZolHandle& h, std::vector<GroupTask> tasks)
      : h_(h),
        tasks_(std::move(tasks)),
        pieces_(PlanPieces(tasks_, h.Groups, Images)),
        left_(tasks_.size()),
        images_(std::min(tasks_.size(), Images)) {
    for (const Piece& piece : pieces_) ++left_[piece.task];
    const auto threads = std::min({static_cast<std::size_t>(BuildThreads()), pieces_.size(), MostThreads});
    // Every writer's memory is taken here, on this thread: a thread that
    // takes none of its own needs no heap of its own (measured: 3.96 ms
    // against 4.75 with each writer made on its thread).
    while (writers_.size() < threads) writers_.push_back(std::make_unique<BatchWriter>(h));
    for (std::size_t t = 0; t < images_.size(); ++t) {
      images_[t].blocks = std::make_unique_for_overwrite<Block[]>(static_cast<std::size_t>(GroupBlocks));
      std::fill_n(images_[t].blocks[0].bytes, ZolBlockSize, std::uint8_t{0});
      images_[t].turn = Due(t);
    }
    try {
      while (helpers_.size() + 1 < threads)
        helpers_.emplace_back([this, &writer = *writers_[helpers_.size() + 1]] { Work(writer); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the ones started and this one do it all.
    }
    Work(*writers_[0]);
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return working_ == 0; });
    for (auto piece = pieces_.rbegin(); piece != pieces_.rend(); ++piece)
      if (piece->failure.code != 0) tasks_[piece->task].failure = piece->failure;
  }

  // The tasks, each with its failure as one thread would meet it: its
  // first piece's, else that of reading its bits in place or its write.
  const std::vector<GroupTask>& Tasks() const { return tasks_; }

 private:
  // At most this many group images, used in turn (measured as above: 6.0
  // ms with 2, 6.3 with 3, 6.7 with 4).
  static constexpr std::size_t Images = 2;
  // At most this many threads: the group writes go one at a time (the
  // file's lock), and a few threads set a group's bits while the one
  // before it is written; a new thread is a tenth of a millisecond to start
  // (measured as above: 10,000 records in 6.0 ms on 4 threads, 5.9 on 3 and
  // 6, 7.8 on 15; 80,000 in 12.5 to 13.3 ms on 4, 13.6 on 3, 13.2 on 6 and
  // 14.4 to 14.9 on 15).
  static constexpr std::size_t MostThreads = 4;

  // A group's bytes in memory, and whose turn it is: due to a task once
  // the task before it is written, then made ready for it (its group read
  // in, for a group in place) by the first of its pieces to come, which
  // the others wait for, and ready for the task's pieces to fill.
  // The turn is kept under lock_ and waited for on changed_, not as an
  // atomic waited on: this compiler's library was seen to miss a wake-up
  // of std::atomic's wait (a thread asleep on a turn that had come).
  struct Image {
    std::unique_ptr<Block[]> blocks;
    std::uint32_t turn = 0;
  };
  static constexpr std::uint32_t Due(std::size_t task) { return static_cast<std::uint32_t>(3 * task); }
  static constexpr std::uint32_t Reading(std::size_t task) { return Due(task) + 1; }
  static constexpr std::uint32_t Ready(std::size_t task) { return Due(task) + 2; }

  bool InPlace(std::size_t task) const { return tasks_[task].group <= h_.Groups; }

  // A piece is counted in `working_` from before it is taken until it is
  // done, so that a count of zero after this thread's own work means every
  // piece taken is done.
  void Work(BatchWriter& writer) {
    for (;;) {
      ++working_;
      const std::size_t i = next_++;
      const bool take = i < pieces_.size();
      if (take) Do(pieces_[i], writer);
      if (--working_ == 0) Changed();
      if (!take) return;
    }
  }

  void Do(Piece& piece, BatchWriter& writer) {
    Image& image = images_[piece.task % images_.size()];
    AwaitTurn(image, piece.task);
    if (!failed_) {
      piece.failure = writer.Add(piece, ImageOf(image.blocks), InPlace(piece.task));
      if (piece.failure.code != 0) failed_ = true;
    }
    if (--left_[piece.task] == 0) EndTask(piece.task, image);
  }

  // Returns once the image is ready for the task: made ready here when it
  // is due to the task and no other piece has begun to, else waited for.
  void AwaitTurn(Image& image, std::size_t task) {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return image.turn == Due(task) || image.turn == Ready(task); });
    if (image.turn == Ready(task)) return;
    image.turn = Reading(task);
    hold.unlock();
    MakeReady(image, task);
  }

  void SetTurn(Image& image, std::uint32_t turn) {
    {
      const std::lock_guard hold(lock_);
      image.turn = turn;
    }
    changed_.notify_all();
  }

  // Wakes the waiters: the lock taken first, a waiter that has found its
  // condition unmet under it is asleep by then.
  void Changed() {
    { const std::lock_guard hold(lock_); }
    changed_.notify_all();
  }

  // The task's group is written from its image, and the image made due to
  // the task that uses it next.
  void EndTask(std::size_t task, Image& image) {
    if (!failed_) {
      const std::int32_t group = tasks_[task].group;
      const int fd = h_.IndexFile.Descriptor();
      const int why = InPlace(task)
                          ? WriteWhole(fd, ImageOf(image.blocks), BucketBlockOffset(group, 1))
                          : WriteWhole(fd, {image.blocks[0].bytes, static_cast<std::size_t>(GroupBytes)},
                                       std::int64_t{group - 1} * GroupBytes);
      if (why != 0) Fail(task, FailureOf(why, 40, 40, false));
    }
    SetTurn(image, Due(task + images_.size()));
  }

  // Reads the group in place into the image, and makes it ready for the
  // task.
  void MakeReady(Image& image, std::size_t task) {
    if (InPlace(task) && !failed_) {
      const int why = ReadWhole(h_.IndexFile.Descriptor(), ImageOf(image.blocks),
                                BucketBlockOffset(tasks_[task].group, 1));
      if (why != 0) Fail(task, FailureOf(why, 65, 65, false));
    }
    SetTurn(image, Ready(task));
  }

  void Fail(std::size_t task, GroupFailure failure) {
    tasks_[task].failure = failure;
    failed_ = true;
  }

  const ZolHandle& h_;
  std::vector<GroupTask> tasks_;
  std::vector<Piece> pieces_;
  std::vector<std::atomic<int>> left_;  // each task's pieces not yet done
  std::vector<Image> images_;
  std::vector<std::unique_ptr<BatchWriter>> writers_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::atomic<int> working_{0};
  std::mutex lock_;  // the images' turns
  std::condition_variable changed_;  // a turn has changed, or working_ come to 0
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
