// The sources of the search's blocks and records, and the prefetch of
// records ahead of a walk.
#include "zolunit/sources.h"

#include <semaphore>

#include "zolunit/format.h"

namespace zolunit {

namespace {

// Ranges of candidates less than this many bytes apart are read as one.
// In a batch: a read of a page more costs less than one more read. Asked
// for one by one: a disk moves this much in about the time it takes to
// start one more read.
constexpr std::int64_t BatchedGap = 4096;
constexpr std::int64_t AskedGap = 32768;

// Hands each range of the data file that holds candidates of `map`, a map
// of `group`, to onRange(offset, count): candidates less than `gap` bytes
// apart in one range.
template <class OnRange>
void ForEachCandidateRange(const ZolHandle& h, std::int32_t group, const CandidateMap& map, std::int64_t gap,
                           OnRange onRange) {
  const std::int64_t groupStart = GroupStart(h, group);
  std::int64_t from = -1, to = -1;
  for (int bit = FirstSetBit(map, 0); bit >= 0; bit = FirstSetBit(map, bit + 1)) {
    const std::int64_t at = groupStart + std::int64_t{bit} * h.RecLen;
    if (at > to + gap) {
      if (from >= 0) onRange(from, to - from);
      from = at;
    }
    to = at + h.RecLen;
  }
  if (from >= 0) onRange(from, to - from);
}

// One of the DenseReaders threads that may read groups whole at once, for
// as long as it lives.
class DenseReader {
 public:
  DenseReader() { Free().acquire(); }
  DenseReader(const DenseReader&) = delete;
  DenseReader& operator=(const DenseReader&) = delete;
  ~DenseReader() { Free().release(); }

 private:
  static std::counting_semaphore<DenseReaders>& Free() {
    static std::counting_semaphore<DenseReaders> free(DenseReaders);
    return free;
  }
};

}  // namespace

std::int64_t GroupStart(const ZolHandle& h, std::int32_t group) {
  return RecordOffset(RecordNumberAt(group, 1, 1), h.RecLen);
}
std::int64_t GroupSize(const ZolHandle& h) { return std::int64_t{GroupRecords} * h.RecLen; }

const CandidateMap* ChannelBlocks::Block(std::int32_t group, std::int32_t bucket) {
  ReadBucketBlock(h_, group, bucket);
  return &Storage().BlockBuffer;
}

BatchedBlocks::BatchedBlocks(ZolHandle& h, const Query& q, GroupRange groups)
    : h_(h), q_(q), groups_(groups), channel_(h), in_(static_cast<std::size_t>(groups.last - groups.first + 1)) {}

const CandidateMap* BatchedBlocks::Block(std::int32_t group, std::int32_t bucket) {
  if (batched_ && !in_[static_cast<std::size_t>(group - groups_.first)][static_cast<std::size_t>(bucket)]) {
    return nullptr;
  }
  return channel_.Block(group, bucket);
}

void BatchedBlocks::Want(std::int32_t group, std::int32_t bucket) {
  auto in = in_[static_cast<std::size_t>(group - groups_.first)][static_cast<std::size_t>(bucket)];
  if (in) return;
  in = true;
  batch_.Fetch(h_.IndexFile, BucketBlockOffset(group, bucket), ZolBlockSize);
}

bool BatchedBlocks::Fetch() {
  if (batch_.Run()) return true;
  batched_ = false;
  for (std::int32_t group = groups_.first; group <= groups_.last; ++group) {
    for (int i = 0; i < q_.bucketCount; ++i) {
      h_.IndexFile.ReadAhead(BucketBlockOffset(group, q_.buckets[static_cast<std::size_t>(i)]), ZolBlockSize);
    }
  }
  return false;
}

bool ChannelRecords::Matches(std::int32_t group, int bit) {
  std::uint8_t* record = Storage().RecordBuffer.data();
  const std::int64_t offset = RecordOffset(RecordNumberAt(group, bit / 8 + 1, bit % 8 + 1), h_.RecLen);
  if (h_.DataFile.ReadFrom(offset, {record, static_cast<std::size_t>(h_.RecLen)}) != h_.RecLen) {
    Crash(10, h_.DataName);
  }
  return RecordMatches(p_, record, MaxRecLen);
}

MappedRecords::MappedRecords(ZolHandle& h, const Probes& p, const CandidateMap& map, std::int32_t group)
    : p_(p), map_(map), recLen_(static_cast<std::size_t>(h.RecLen)) {
  if (p.reach > h.RecLen || !IsDense(map)) return;
  const std::int64_t start = GroupStart(h, group);
  bytes_ = h.DataFile.MappedBytes(start, GroupSize(h));
  if (!bytes_.empty()) return;
  const int first = FirstSetBit(map, 0);
  const int last = LastSetBit(map, GroupRecords - 1);
  bytes_ = h.DataFile.MappedBytes(start + std::int64_t{first} * h.RecLen, std::int64_t{last - first + 1} * h.RecLen);
  firstBit_ = first;
}

void RecordPrefetch::Add(const GroupPlan& plan) {
  const std::int32_t group = plan.Group();
  if (plan.Dense()) {
    anyDense_ = true;
    if (batched_) {
      denseGroups_.push_back(group);
    } else {
      ReadWhole(group);
    }
    return;
  }
  ForEachCandidateRange(h_, group, plan.Map(), batched_ ? BatchedGap : AskedGap,
                        [&](std::int64_t offset, std::int64_t count) {
                          if (batched_) {
                            fewReads_.Fetch(h_.DataFile, offset, count);
                          } else {
                            h_.DataFile.ReadAhead(offset, count);
                          }
                        });
}

void RecordPrefetch::Finish() {
  // Told its reads are scattered, the channel would not read on ahead.
  if (!anyDense_) h_.DataFile.ReadsScattered();
  if (!batched_) return;
  fewReads_.Start();
  if (!denseGroups_.empty()) {
    const DenseReader reader;
    for (const std::int32_t group : denseGroups_) ReadWhole(group);
  }
  fewReads_.Wait();
}

void RecordPrefetch::ReadWhole(std::int32_t group) {
  groupBytes_.resize(static_cast<std::size_t>(GroupSize(h_)));
  h_.DataFile.ReadFrom(GroupStart(h_, group), groupBytes_);
}

}  // namespace zolunit
