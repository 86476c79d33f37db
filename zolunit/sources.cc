// The sources of the search's blocks and records, and the prefetch of
// records ahead of a walk.
#include "zolunit/sources.h"

#include <algorithm>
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
// The most bytes of candidates' ranges a read ahead keeps for its walk; the
// ranges past them are only brought into memory.
constexpr std::int64_t KeptBytes = std::int64_t{32} << 20;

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
    : h_(h), q_(q), groups_(groups), channel_(h), of_(static_cast<std::size_t>(groups.last - groups.first + 1)) {}

const BatchedBlocks::Fetched* BatchedBlocks::Find(std::int32_t group, std::int32_t bucket) const {
  for (const Fetched* f : of_[static_cast<std::size_t>(group - groups_.first)]) {
    if (f->bucket == bucket) return f;
  }
  return nullptr;
}

// What the batch read is used as read: before, each block was read twice,
// into memory and then by pread (2FEATH cold, 1M records: 735 preads fewer).
const CandidateMap* BatchedBlocks::Block(std::int32_t group, std::int32_t bucket) {
  if (!batched_) return channel_.Block(group, bucket);
  const Fetched* f = Find(group, bucket);
  if (!f) return nullptr;
  if (f->got == ZolBlockSize) return &f->bytes;
  return channel_.Block(group, bucket);
}

void BatchedBlocks::Want(std::int32_t group, std::int32_t bucket) {
  if (Find(group, bucket)) return;
  Fetched& f = fetched_.emplace_back();
  f.bucket = bucket;
  of_[static_cast<std::size_t>(group - groups_.first)].push_back(&f);
  batch_.Read(h_.IndexFile, BucketBlockOffset(group, bucket), f.bytes, &f.got);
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

// A record the read ahead kept is taken from there, not read again (2FEATH
// cold, 1M records: 1,385 preads fewer).
bool ChannelRecords::Matches(std::int32_t group, int bit) {
  std::uint8_t* record = Storage().RecordBuffer.data();
  const std::int64_t offset = RecordOffset(RecordNumberAt(group, bit / 8 + 1, bit % 8 + 1), h_.RecLen);
  if (const std::uint8_t* kept = kept_ ? kept_->Find(offset, h_.RecLen) : nullptr) {
    std::memcpy(record, kept, static_cast<std::size_t>(h_.RecLen));
  } else if (h_.DataFile.ReadFrom(offset, {record, static_cast<std::size_t>(h_.RecLen)}) != h_.RecLen) {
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

void RecordPrefetch::AddDense(std::int32_t group) {
  anyDense_ = true;
  if (batched_) {
    denseGroups_.push_back(group);
  } else {
    ReadWhole(group);
  }
}

void RecordPrefetch::Add(const GroupPlan& plan) {
  const std::int32_t group = plan.Group();
  if (plan.Dense()) {
    AddDense(group);
    return;
  }
  ForEachCandidateRange(h_, group, plan.Map(), batched_ ? BatchedGap : AskedGap,
                        [&](std::int64_t offset, std::int64_t count) {
                          if (!batched_) {
                            h_.DataFile.ReadAhead(offset, count);
                          } else if (keptBytes_ + count <= KeptBytes) {
                            kept_.ranges.push_back({offset, count, 0, -1});
                            keptBytes_ += count;
                          } else {
                            fewReads_.Fetch(h_.DataFile, offset, count);
                          }
                        });
}

void RecordPrefetch::Finish() {
  // Told its reads are scattered, the channel would not read on ahead.
  if (!anyDense_) h_.DataFile.ReadsScattered();
  if (!batched_) return;
  ReadKept();
  fewReads_.Start();
  if (!denseGroups_.empty()) {
    const DenseReader reader;
    for (const std::int32_t group : denseGroups_) ReadWhole(group);
  }
  fewReads_.Wait();
}

// The ranges kept, each read in its place by the batch.
void RecordPrefetch::ReadKept() {
  kept_.Place();
  for (KeptRecords::Range& r : kept_.ranges) {
    fewReads_.Read(h_.DataFile, r.offset, {kept_.bytes.data() + r.at, static_cast<std::size_t>(r.count)}, &r.got);
  }
}

void RecordPrefetch::ReadWhole(std::int32_t group) {
  groupBytes_.resize(static_cast<std::size_t>(GroupSize(h_)));
  h_.DataFile.ReadFrom(GroupStart(h_, group), groupBytes_);
}

}  // namespace zolunit
