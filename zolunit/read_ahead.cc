// The reads of a search of files not in memory, ahead of its walk: see
// read_ahead.h.
#include "zolunit/read_ahead.h"

#include <algorithm>

#include "zolunit/format.h"
#include "zolunit/sources.h"

namespace zolunit {

namespace {

// The blocks a group wants in one round: the one it waits for and the next
// in its narrowing's order, which it mostly reads too; and the most rounds,
// after which the walk reads what is left itself.
constexpr int BlocksPerRound = 2;
constexpr int MaxRounds = 12;
// Ranges of candidates less than this many bytes apart are read as one: in
// a batch, a page more costs less than one more read.
constexpr std::int64_t Gap = 4096;
// The most bytes of candidates' ranges kept for the walks; those past them
// are only brought into memory.
constexpr std::int64_t KeptBytes = std::int64_t{32} << 20;

}  // namespace

// Reads started together and waited for together: in one batch, or where
// the system refuses batches, each asked of the system first, all of them
// at once (posix_fadvise), then read in turn, mostly from memory by then.
class SearchAhead::Reads {
 public:
  explicit Reads(bool& batched) : batched_(batched) {}
  void Read(console::File& file, std::int64_t offset, std::span<std::uint8_t> into, std::int64_t* got) {
    batch_.Read(file, offset, into, got);
    reads_.push_back({&file, offset, into, got});
  }
  // A range only to be brought into memory.
  void Fetch(console::File& file, std::int64_t offset, std::int64_t count) {
    batch_.Fetch(file, offset, count);
    fetches_.push_back({&file, offset, {}, nullptr, count});
  }
  void Run() {
    if (batched_ && batch_.Run()) return;
    batched_ = false;
    for (const Pending& r : reads_) r.file->ReadAhead(r.offset, static_cast<std::int64_t>(r.into.size()));
    for (const Pending& f : fetches_) f.file->ReadAhead(f.offset, f.count);
    for (const Pending& r : reads_) *r.got = r.file->ReadFrom(r.offset, r.into);
  }

 private:
  struct Pending {
    console::File* file;
    std::int64_t offset;
    std::span<std::uint8_t> into;
    std::int64_t* got;
    std::int64_t count = 0;  // a Fetch's
  };

  bool& batched_;
  console::ReadBatch batch_;
  std::vector<Pending> reads_, fetches_;
};

const ZoldexAhead::Fetched* ZoldexAhead::Find(std::int32_t group, std::int32_t bucket) const {
  if (group < groups_.first || group > groups_.last) return nullptr;
  for (const Fetched* f : of_[static_cast<std::size_t>(group - groups_.first)]) {
    if (f->bucket == bucket) return f;
  }
  return nullptr;
}

const CandidateMap* ZoldexAhead::Block(std::int32_t group, std::int32_t bucket) const {
  const Fetched* f = Find(group, bucket);
  return f && f->got == ZolBlockSize ? &f->bytes : nullptr;
}

const CandidateMap* ZoldexAhead::Map(std::int32_t group) const {
  if (group < groups_.first || group > groups_.last) return nullptr;
  const auto g = static_cast<std::size_t>(group - groups_.first);
  return narrowed_[g] ? &maps_[g] : nullptr;
}

void SearchAhead::Add(ZolHandle& h, GroupRange groups) {
  ZoldexAhead& z = zoldexes_.emplace_back();
  z.h_ = &h;
  z.groups_ = groups;
  const auto count = static_cast<std::size_t>(std::max(0, groups.last - groups.first + 1));
  z.of_.resize(count);
  z.narrowed_.assign(count, false);
  z.maps_.resize(count);
}

bool SearchAhead::Run(Narrowing& narrowing) {
  for (ZoldexAhead& z : zoldexes_) z.h_->IndexFile.ReadsScattered();
  bool batched = true;
  ReadBlocks(narrowing, batched);
  return batched;
}

// The rounds of blocks, every zoldex's on one queue, then the records of
// the groups narrowed to few candidates on it; `batched` made false once
// the system refuses a batch.
void SearchAhead::ReadBlocks(Narrowing& narrowing, bool& batched) {
  Reads records(batched);
  std::vector<std::int32_t> wanted;
  for (int round = 0; round < MaxRounds; ++round) {
    Reads blocks(batched);
    bool wanting = false;
    for (ZoldexAhead& z : zoldexes_) {
      for (std::int32_t group = z.groups_.first; group <= z.groups_.last; ++group) {
        const auto g = static_cast<std::size_t>(group - z.groups_.first);
        if (z.narrowed_[g]) continue;
        wanted.clear();
        if (narrowing.Narrow(z, group, BlocksPerRound, z.maps_[g], wanted)) {
          z.narrowed_[g] = true;
          AddRecords(records, z, group, z.maps_[g], narrowing.Sparse(z.maps_[g]));
          continue;
        }
        wanting = true;
        for (const std::int32_t bucket : wanted) {
          if (z.Asked(group, bucket)) continue;  // read short: the walk reads it, and meets the damage
          ZoldexAhead::Fetched& f = z.fetched_.emplace_back();
          f.bucket = bucket;
          z.of_[g].push_back(&f);
          blocks.Read(z.h_->IndexFile, BucketBlockOffset(group, bucket), f.bytes, &f.got);
        }
      }
    }
    if (!wanting) break;
    blocks.Run();
  }
  for (ZoldexAhead& z : zoldexes_) {
    if (!z.anyDense_) z.h_->DataFile.ReadsScattered();
    KeptRecords& kept = z.kept_;
    kept.Place();
    for (KeptRecords::Range& r : kept.ranges) {
      records.Read(z.h_->DataFile, r.offset, {kept.bytes.data() + r.at, static_cast<std::size_t>(r.count)}, &r.got);
    }
  }
  records.Run();
}

// The ranges of a narrowed group's candidates: kept while there is room,
// else only brought in; none for a group of many, left to the walk.
void SearchAhead::AddRecords(Reads& batch, ZoldexAhead& z, std::int32_t group, const CandidateMap& map,
                             bool sparse) {
  if (!sparse) {
    z.anyDense_ = true;
    return;
  }
  ForEachCandidateRange(*z.h_, group, map, Gap, [&](std::int64_t offset, std::int64_t count) {
    if (keptBytes_ + count <= KeptBytes) {
      z.kept_.ranges.push_back({offset, count, 0, -1});
      keptBytes_ += count;
    } else {
      batch.Fetch(z.h_->DataFile, offset, count);
    }
  });
}

}  // namespace zolunit
