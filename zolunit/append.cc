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

// The coverage count as the zoldex holds it, -1 for none.
std::int32_t ReadCoverage(ZolHandle& h) {
  std::array<char, CoverageWidth> bytes{};
  const std::span<std::uint8_t> into(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  if (h.IndexFile.ReadFrom(CoverageOffset, into) != CoverageWidth) Crash(60, h.IndexName);
  return ParseCoverage(bytes);
}

void WriteCoverageCount(ZolHandle& h, std::int32_t records) {
  const HeaderWriteLock lock(h.IndexFile, h.IndexName);
  if (h.IndexFile.WriteTo(CoverageOffset, BytesOf(FormatCoverage(records))) != CoverageWidth) {
    Crash(40, h.IndexName);
  }
}

// Grows the zoldex to `groups` groups: zero groups after the last one the
// header counts (over whatever an interrupted growth left there), then the
// header. A write that does not complete cuts the file back to the groups
// the header counts, so that it is the zoldex it was.
void Grow(ZolHandle& h, std::int32_t groups, BatchProgress& progress) {
  const std::int64_t before = std::int64_t{h.Groups} * GroupBytes;
  const auto failed = [&] {
    // Nothing more can be done when the cut fails too: the report is the write's.
    [[maybe_unused]] const int cut = ::ftruncate(h.IndexFile.Descriptor(), before);
    Crash(40, h.IndexName);
  };
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(GroupBytes));
  for (std::int64_t at = before; at < std::int64_t{groups} * GroupBytes; at += GroupBytes) {
    if (h.IndexFile.WriteTo(at, zeros) != GroupBytes) failed();
  }
  const std::int32_t old = h.Groups;
  h.Groups = groups;
  const HeaderWriteLock lock(h.IndexFile, h.IndexName);
  if (h.IndexFile.WriteTo(0, BytesOf(FormatHeader(h))) != HeaderBuffSize) {
    h.Groups = old;
    failed();
  }
  progress.Grown(groups);
}

// Cuts off what an interrupted growth left past the groups the header
// counts; no reader looks there.
void CutLeftOverGrowth(ZolHandle& h) {
  const std::int64_t end = std::int64_t{h.Groups} * GroupBytes;
  if (h.IndexFile.Size() > end && ::ftruncate(h.IndexFile.Descriptor(), end) != 0) Crash(40, h.IndexName);
}

// Sets the bits of records of one group at a time into the zoldex.
class BatchWriter {
 public:
  explicit BatchWriter(ZolHandle& h)
      : h_(h),
        image_(std::size_t{ZolBuckets} * ZolBlockSize),
        bits_(image_, h.FieldStart, h.FieldEnd, h.RecLen) {}

  // `records`: ascending, without repeats, all in `group`.
  void IndexGroup(std::int32_t group, std::span<const std::int32_t> records) {
    for (std::size_t i = 0; i < records.size();) {
      std::size_t j = i + 1;
      while (j < records.size() && records[j] == records[j - 1] + 1) ++j;
      AddRun(records[i], static_cast<std::int32_t>(j - i));
      i = j;
    }
    bits_.Finish();
    const auto byteOf = [](std::int32_t record) { return static_cast<std::size_t>(AddressOfRecord(record).Byte - 1); };
    WriteTouchedBlocks(group, byteOf(records.front()), byteOf(records.back()));
  }

 private:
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

  // Whether the image's block of `bucket` has a bit in bytes lo..hi.
  bool Touched(std::int32_t bucket, std::size_t lo, std::size_t hi) const {
    const std::uint8_t* block = image_.data() + std::size_t(bucket - 1) * ZolBlockSize;
    return std::any_of(block + lo, block + hi + 1, [](std::uint8_t b) { return b != 0; });
  }

  // Each run of neighbouring bucket blocks with new bits in bytes lo..hi:
  // read once, OR-ed, written once.
  void WriteTouchedBlocks(std::int32_t group, std::size_t lo, std::size_t hi) {
    for (std::int32_t b = 1; b <= ZolBuckets;) {
      if (!Touched(b, lo, hi)) {
        ++b;
        continue;
      }
      std::int32_t end = b + 1;
      while (end <= ZolBuckets && Touched(end, lo, hi)) ++end;
      const std::span<std::uint8_t> blocks(blocks_.data(), std::size_t(end - b) * ZolBlockSize);
      const std::int64_t offset = BucketBlockOffset(group, b);
      if (h_.IndexFile.ReadFrom(offset, blocks) != static_cast<std::int64_t>(blocks.size())) Crash(65, h_.IndexName);
      for (std::int32_t k = b; k < end; ++k) {
        const std::uint8_t* from = image_.data() + std::size_t(k - 1) * ZolBlockSize;
        std::uint8_t* to = blocks.data() + std::size_t(k - b) * ZolBlockSize;
        for (std::size_t i = lo; i <= hi; ++i) to[i] |= from[i];
      }
      if (h_.IndexFile.WriteTo(offset, blocks) != static_cast<std::int64_t>(blocks.size())) Crash(40, h_.IndexName);
      b = end;
    }
  }

  ZolHandle& h_;
  std::vector<std::uint8_t> image_;
  GroupBits bits_;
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
  const std::int64_t size = h.DataFile.Size();
  if (size < 1 || (size - 1) % h.RecLen != 0) {
    return {0, "its " + std::to_string(size) + " bytes are not whole records of " + std::to_string(h.RecLen) +
                   " bytes and one Ctrl-Z"};
  }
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
  if (needed > h.Groups) Grow(h, needed, progress);
  outcome.groupsAfter = h.Groups;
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
