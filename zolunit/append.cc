// Indexing a batch of records; see append.h.
#include "zolunit/append.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "zolunit/format.h"
#include "zolunit/group_bits.h"
#include "zolunit/locks.h"
#include "zolunit/storage.h"

namespace zolunit {

namespace {

std::span<const std::uint8_t> BytesOf(std::span<const char> text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A growth that cannot be written whole: the file is cut back to the
// groups the header counts, so that it is the zoldex it was.
[[noreturn]] void CutBackAndFail(ZolHandle& h, std::int64_t oldEnd) {
  // Nothing more can be done when the cut fails too: the report is the write's.
  [[maybe_unused]] const int cut = ::ftruncate(h.IndexFile.Descriptor(), oldEnd);
  Crash(40, h.IndexName);
}

// Counts the zoldex's groups as `groups` in its header, the new groups
// written before it.
void CountGroups(ZolHandle& h, std::int32_t groups, std::int64_t oldEnd, BatchProgress& progress) {
  const std::int32_t old = h.Groups;
  h.Groups = groups;
  const HeaderWriteLock lock(h.IndexFile, h.IndexName);
  if (h.IndexFile.WriteTo(0, BytesOf(FormatHeader(h))) != HeaderBuffSize) {
    h.Groups = old;
    CutBackAndFail(h, oldEnd);
  }
  progress.Grown(groups);
}

// Cuts off what an interrupted growth left past the groups the header
// counts; no reader looks there.
void CutLeftOverGrowth(ZolHandle& h) {
  const std::int64_t end = std::int64_t{h.Groups} * GroupBytes;
  if (h.IndexFile.Size() > end && ::ftruncate(h.IndexFile.Descriptor(), end) != 0) Crash(40, h.IndexName);
}

// Sets the bits of records of one group at a time into the zoldex: a group
// the header counts in place, a group past them (growth) written whole.
class BatchWriter {
 public:
  explicit BatchWriter(ZolHandle& h)
      : h_(h),
        group_(static_cast<std::size_t>(GroupBytes)),
        image_(std::span(group_).subspan(ZolBlockSize)),
        bits_(image_, h.FieldStart, h.FieldEnd, h.RecLen),
        oldGroups_(h.Groups) {}

  // `records`: ascending, without repeats, all in `group`, groups in
  // ascending order.
  void IndexGroup(std::int32_t group, std::span<const std::int32_t> records) {
    for (std::size_t i = 0; i < records.size();) {
      std::size_t j = i + 1;
      while (j < records.size() && records[j] == records[j - 1] + 1) ++j;
      AddRun(records[i], static_cast<std::int32_t>(j - i));
      i = j;
    }
    bits_.Finish();
    if (group > oldGroups_) return WriteNewGroup(group);
    const auto byteOf = [](std::int32_t record) { return static_cast<std::size_t>(AddressOfRecord(record).Byte - 1); };
    WriteTouchedBlocks(group, byteOf(records.front()), byteOf(records.back()));
  }

  // Makes the zoldex `groups` groups long (zeros for new groups no record
  // reached) and counts them in the header.
  void Grow(std::int32_t groups, BatchProgress& progress) {
    std::fill(group_.begin(), group_.end(), std::uint8_t{0});
    while (written_ < groups) WriteGroupAt(written_ + 1);
    CountGroups(h_, groups, OldEnd(), progress);
  }

 private:
  std::int64_t OldEnd() const { return std::int64_t{oldGroups_} * GroupBytes; }

  // Reads `count` consecutive records from `first` on and adds them.
  void AddRun(std::int32_t first, std::int32_t count) {
    const auto recLen = static_cast<std::size_t>(h_.RecLen);
    data_.resize(count * recLen + TripletLanes + 2);
    const std::span<std::uint8_t> run(data_.data(), count * recLen);
    if (h_.DataFile.ReadFrom(RecordOffset(first, h_.RecLen), run) != static_cast<std::int64_t>(run.size())) {
      Crash(11, h_.DataName);
    }
    for (std::int32_t k = 0; k < count; ++k) {
      const std::size_t at = static_cast<std::size_t>(k) * recLen;
      if (data_[at + recLen - 1] != LineFeed) Crash(12, h_.DataName);
      bits_.Add((first + k - 1) % GroupRecords, data_.data() + at, data_.size() - at);
    }
  }

  // A new group is written whole, block 0 zeros, where no reader looks
  // until the header counts it; the new groups before it that no record
  // reached get zeros first. Written once, never read: no growth of zeros
  // to read back and write again (measured, with the one-call span below:
  // 10,000 records appended to 900,000 in 4.0 ms of CPU instead of 5.0).
  void WriteNewGroup(std::int32_t group) {
    if (written_ < group - 1) {
      std::vector<std::uint8_t> zeros(static_cast<std::size_t>(GroupBytes));
      while (written_ < group - 1) Write(written_ + 1, zeros);
    }
    WriteGroupAt(group);
  }

  void WriteGroupAt(std::int32_t group) { Write(group, group_); }

  void Write(std::int32_t group, std::span<const std::uint8_t> bytes) {
    const std::int64_t at = std::int64_t{group - 1} * GroupBytes;
    if (h_.IndexFile.WriteTo(at, bytes) != GroupBytes) CutBackAndFail(h_, OldEnd());
    written_ = group;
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
  // them go back as they were; the batch lock keeps every other writer out).
  // One call each rather than one per run of touched blocks (measured: 14
  // reads and writes instead of 418 for 10,000 records appended to 900,000).
  void WriteTouchedBlocks(std::int32_t group, std::size_t lo, std::size_t hi) {
    const auto [first, last] = TouchedSpan(lo, hi);
    if (first == 0) return;
    const std::span<std::uint8_t> blocks(blocks_.data(), std::size_t(last - first + 1) * ZolBlockSize);
    const std::int64_t offset = BucketBlockOffset(group, first);
    if (h_.IndexFile.ReadFrom(offset, blocks) != static_cast<std::int64_t>(blocks.size())) Crash(65, h_.IndexName);
    for (std::int32_t k = first; k <= last; ++k) {
      const std::uint8_t* from = image_.data() + std::size_t(k - 1) * ZolBlockSize;
      std::uint8_t* to = blocks.data() + std::size_t(k - first) * ZolBlockSize;
      for (std::size_t i = lo; i <= hi; ++i) to[i] |= from[i];
    }
    if (h_.IndexFile.WriteTo(offset, blocks) != static_cast<std::int64_t>(blocks.size())) Crash(40, h_.IndexName);
  }

  ZolHandle& h_;
  std::vector<std::uint8_t> group_;  // a whole group: block 0 zeros, then the image
  std::span<std::uint8_t> image_;    // bucket blocks 1..1009
  GroupBits bits_;
  const std::int32_t oldGroups_;  // the groups the header counted at the start
  std::int32_t written_ = oldGroups_;  // the groups the file holds so far
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> blocks_ = std::vector<std::uint8_t>(std::size_t{ZolBuckets} * ZolBlockSize);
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
  if (size < 0) Crash(10, h.DataName);
  const std::int64_t records = (size - 1) / h.RecLen;
  if (records > MostRecords) {
    return {0, "it holds " + std::to_string(records) + " records, more than the " + std::to_string(MostRecords) +
                   " a data file may hold"};
  }
  return {static_cast<std::int32_t>(records), ""};
}

// Indexes `records` (ascending, no repeats, all in the data file), growing
// the zoldex first as far as the last one needs.
void IndexBatch(ZolHandle& h, std::span<const std::int32_t> records, BatchOutcome& outcome,
                BatchProgress& progress) {
  outcome.groupsBefore = h.Groups;
  if (records.empty()) {
    outcome.groupsAfter = h.Groups;
    progress.Planned(0, 0, 0, h.Groups, h.Groups);
    return;
  }
  outcome.first = records.front();
  outcome.last = records.back();
  outcome.count = static_cast<std::int32_t>(records.size());
  const std::int32_t needed = AddressOfRecord(outcome.last).Group;
  progress.Planned(outcome.first, outcome.last, outcome.count, h.Groups, std::max(needed, h.Groups));
  CutLeftOverGrowth(h);
  BatchWriter writer(h);
  std::int32_t done = 0;
  for (std::size_t i = 0; i < records.size();) {
    const std::int32_t group = AddressOfRecord(records[i]).Group;
    std::size_t j = i;
    while (j < records.size() && AddressOfRecord(records[j]).Group == group) ++j;
    writer.IndexGroup(group, records.subspan(i, j - i));
    done += static_cast<std::int32_t>(j - i);
    progress.Indexed(done, outcome.count);
    i = j;
  }
  if (needed > h.Groups) writer.Grow(needed, progress);
  outcome.groupsAfter = h.Groups;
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
  IndexBatch(h, records, outcome, progress);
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
  IndexBatch(h, sorted, outcome, progress);
  return outcome;
}

}  // namespace zolunit
