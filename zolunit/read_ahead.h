// The reads a search of files not in memory needs, started all at once on
// one queue ahead of its walk, for the groups of one zoldex or of several:
// first the bucket blocks of every group's narrowing, in rounds, then the
// records of the groups left with few candidates. Each round, every group
// still short of a block wants the blocks its narrowing asks for next (its
// first missing one and a few after it), so that a round costs about one
// device read's wait however many groups and zoldexes it serves; a block is
// used as the batch read it, never read again. The records of a group with
// few candidates are read into memory kept for the walk (up to KeptBytes in
// all; past that only brought into the page cache); a group with many is
// left to the walk, which streams it. (2FEATH cold, 1M records, loaded
// machine, medians of alternating runs: 22.8 ms on one queue at 20 ms of
// CPU, 16 context switches and 75 system calls, against 20.6 ms at 40 ms,
// 479 and 792 with a queue per part on thirty threads, and 44 ms reading
// each block and record in turn.)
//
// Invariants: a block or record handed out was read whole (a short read
// hands out nothing, and the walk reads it itself, meeting any damage
// there); once Run has returned nothing changes, so that the walks of
// several threads may look things up at once.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "console/files.h"
#include "zolunit/kept_records.h"
#include "zolunit/zolunit.h"

namespace zolunit {

// A bucket block's bytes, a group's candidate map.
using CandidateMap = std::array<std::uint8_t, ZolBlockSize>;

// What was read ahead for one zoldex's groups.
class ZoldexAhead {
 public:
  // The block of `bucket` in `group` read whole, or null.
  const CandidateMap* Block(std::int32_t group, std::int32_t bucket) const;
  // Whether that block was asked for, read whole or not.
  bool Asked(std::int32_t group, std::int32_t bucket) const { return Find(group, bucket) != nullptr; }
  // The `count` bytes at `offset` of the data file when they were read, or null.
  const std::uint8_t* Records(std::int64_t offset, std::int64_t count) const { return kept_.Find(offset, count); }
  const KeptRecords& Kept() const { return kept_; }
  // The candidate map of `group` when its narrowing was done here, or null.
  const CandidateMap* Map(std::int32_t group) const;
  // Some group kept too many candidates for its records to be read here.
  bool AnyDense() const { return anyDense_; }
  const ZolHandle& Handle() const { return *h_; }
  GroupRange Groups() const { return groups_; }

 private:
  friend class SearchAhead;
  struct Fetched {
    std::int32_t bucket;
    CandidateMap bytes;
    std::int64_t got;  // the bytes the batch read
  };

  const Fetched* Find(std::int32_t group, std::int32_t bucket) const;

  ZolHandle* h_ = nullptr;
  GroupRange groups_;
  std::deque<Fetched> fetched_;                  // stays put as it grows, for the batch
  std::vector<std::vector<const Fetched*>> of_;  // of each group, the blocks read or under way
  std::vector<bool> narrowed_;                   // of each group, its map is known
  std::vector<CandidateMap> maps_;               // of each group narrowed, its map
  KeptRecords kept_;
  bool anyDense_ = false;
};

// How a search narrows a group to its candidates, given the blocks read so
// far: true with the group's map when none it needs is missing; else false,
// the buckets it would ask for next appended to `wanted` (at most `most`),
// the first of them the one it waits for.
class Narrowing {
 public:
  virtual bool Narrow(const ZoldexAhead& ahead, std::int32_t group, int most, CandidateMap& map,
                      std::vector<std::int32_t>& wanted) = 0;
  // Whether the walk reads the records of a group of this map one by one:
  // those the read ahead keeps; the others it leaves to the walk.
  virtual bool Sparse(const CandidateMap& map) const = 0;

 protected:
  ~Narrowing() = default;
};

class SearchAhead {
 public:
  // Groups of a zoldex to read for (the handle open for searching, used by
  // Run only); the index of its ZoldexAhead is the order of adding.
  void Add(ZolHandle& h, GroupRange groups);
  // Reads the blocks and records of the groups added, and waits for them:
  // in batches, or where the system refuses them (false), each round's
  // asked of the system all at once and then read one by one.
  bool Run(Narrowing& narrowing);
  const ZoldexAhead& Of(std::size_t zoldex) const { return zoldexes_[zoldex]; }
  // The zoldexes added.
  std::size_t Count() const { return zoldexes_.size(); }

 private:
  class Reads;
  void ReadBlocks(Narrowing& narrowing, bool& batched);
  void AddRecords(Reads& batch, ZoldexAhead& z, std::int32_t group, const CandidateMap& map, bool sparse);

  std::deque<ZoldexAhead> zoldexes_;
  std::int64_t keptBytes_ = 0;
};

}  // namespace zolunit
