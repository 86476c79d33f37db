// Where the search's bytes come from: each source hides one choice of how
// they are read, so that the plan and the walk over it do not change with
// it.
//
// Blocks, for the plans (plan.h):
// - ChannelBlocks reads each block through the zoldex channel when a plan
//   asks for it.
// - BatchedBlocks reads the blocks that plans want ahead of them, many in
//   one batch, into buffers of its own that the plans then take them from;
//   where reads cannot be batched, it asks the system for every query block
//   of its groups at once instead, and a plan reads them through the
//   channel.
// Either way every block a plan gets was read whole: a block the batch read
// short is read again through the channel, and one that comes up short
// there too is damage (Crash 65).
//
// Records, for the walk:
// - ChannelRecords reads each candidate through the data channel into
//   RecordBuffer, or copies it from what a read ahead kept: for a group with few, which costs less than the page
//   faults and the unmapping of a mapping touched here and there.
// - MappedRecords confirms a group's candidates in place in the data file's
//   mapping (File::MappedBytes), with no copy and no system call, the
//   records a few candidates ahead prefetched: for a group with many.
// - RecordPrefetch brings the candidates that plans name into memory ahead
//   of the walk, for a search of files that are not in memory, and keeps
//   the bytes of sparse groups' for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "console/files.h"
#include "zolunit/confirm.h"
#include "zolunit/plan.h"

namespace zolunit {

// Where a group's records start in the data file, and the bytes they take
// (a group the file ends in has fewer: a read of them is only short).
std::int64_t GroupStart(const ZolHandle& h, std::int32_t group);
std::int64_t GroupSize(const ZolHandle& h);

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

class ChannelBlocks final : public BlockSource {
 public:
  explicit ChannelBlocks(ZolHandle& h) : h_(h) {}
  // Reads the block into Storage().BlockBuffer.
  const CandidateMap* Block(std::int32_t group, std::int32_t bucket) override;

 private:
  ZolHandle& h_;
};

// The blocks of `q`'s buckets in `groups`: Block has those read, or every
// one once reads cannot be batched; Want and Fetch read more.
class BatchedBlocks final : public BlockSource {
 public:
  BatchedBlocks(ZolHandle& h, const Query& q, GroupRange groups);
  const CandidateMap* Block(std::int32_t group, std::int32_t bucket) override;
  // A block to read with the next Fetch.
  void Want(std::int32_t group, std::int32_t bucket);
  // Reads the blocks wanted in one batch and waits for them. False where
  // reads cannot be batched: then every query block of the groups has been
  // asked for, and Block reads any.
  bool Fetch();
  bool Batched() const { return batched_; }

 private:
  struct Fetched {
    std::int32_t bucket;
    CandidateMap bytes;
    std::int64_t got;  // the bytes the batch read
  };
  // The block of `bucket` the batch read for the group, or null.
  const Fetched* Find(std::int32_t group, std::int32_t bucket) const;

  ZolHandle& h_;
  const Query& q_;
  GroupRange groups_;
  ChannelBlocks channel_;
  std::deque<Fetched> fetched_;                    // stays put as it grows, for the batch
  std::vector<std::vector<const Fetched*>> of_;  // of each group, the blocks read or under way
  console::ReadBatch batch_;
  bool batched_ = true;
};

class ChannelRecords {
 public:
  // `kept`, when given: records read ahead, taken from there when it holds
  // them whole.
  ChannelRecords(ZolHandle& h, const Probes& p, const KeptRecords* kept) : h_(h), p_(p), kept_(kept) {}
  // Reads the record of `bit` in `group` into RecordBuffer and confirms
  // it. A record that is not there whole is damage: Crash 10.
  bool Matches(std::int32_t group, int bit);

 private:
  ZolHandle& h_;
  const Probes& p_;
  const KeptRecords* kept_;
};

// Why a scan in place stopped: at the end of the group's candidates, because
// onMatch said so (at a match), or at a candidate whose line feed read as
// zero (the data file may have been shortened; only the channel can tell).
enum class InPlaceEnd { Candidates, Stopped, Unsure };

class MappedRecords {
 public:
  // The records of the candidates of `map`, a map of `group`, in place: all
  // of the group's records, or for a group the data file ends in, from its
  // first candidate's record to the end of its last one's. Empty when they
  // are to be read through the channel: the map is not dense, a key looks
  // past a record's end (at bytes the channel read leaves as they were), or
  // they do not all lie within the data file.
  MappedRecords(ZolHandle& h, const Probes& p, const CandidateMap& map, std::int32_t group);
  bool Empty() const { return bytes_.empty(); }

  // Confirms the candidates after `at` in the direction in place, under
  // the guard against a file shortened meanwhile (console::ReadInPlace):
  // the end met, or nothing when the file shrank under it. A match is copied
  // to RecordBuffer, confirmed there again (the file may have changed
  // meanwhile) and handed to onMatch(bit). The last record tested ends up in
  // RecordBuffer. `at` follows the candidates handed on, so that a scan cut
  // short goes on from there; `tested` counts the candidates tested.
  template <class OnMatch>
  std::optional<InPlaceEnd> Scan(int& at, bool forward, OnMatch& onMatch, std::int64_t& tested) const {
    InPlaceEnd end = InPlaceEnd::Candidates;
    auto run = [&] { end = ScanGuarded(at, forward, onMatch, tested); };
    if (!console::ReadInPlace(bytes_, run)) return std::nullopt;
    return end;
  }

 private:
  // How many candidates ahead of the one tested are prefetched.
  static constexpr int PrefetchAhead = 8;

  const std::uint8_t* RecordOf(int bit) const {
    return bytes_.data() + static_cast<std::size_t>(bit - firstBit_) * recLen_;
  }

  template <class OnMatch>
  InPlaceEnd ScanGuarded(int& at, bool forward, OnMatch& onMatch, std::int64_t& tested) const;

  const Probes& p_;
  const CandidateMap& map_;
  std::size_t recLen_;
  std::span<const std::uint8_t> bytes_;
  int firstBit_ = 0;
};

template <class OnMatch>
InPlaceEnd MappedRecords::ScanGuarded(int& at, bool forward, OnMatch& onMatch, std::int64_t& tested) const {
  int ahead = -1;  // the last candidate prefetched; -2 when none is left
  const auto prefetchNext = [&] {
    if (ahead == -2) return;
    ahead = NextSetBit(map_, ahead, forward);
    if (ahead < 0) {
      ahead = -2;
      return;
    }
    __builtin_prefetch(RecordOf(ahead) + p_.keys[0].from);
    __builtin_prefetch(RecordOf(ahead) + recLen_ - 1);
  };
  std::uint8_t* const copy = Storage().RecordBuffer.data();
  const auto recLen = static_cast<int>(recLen_);
  const std::uint8_t* last = nullptr;  // the record last tested, unless copied already
  for (int bit = NextSetBit(map_, at, forward); bit >= 0; bit = NextSetBit(map_, bit, forward)) {
    last = RecordOf(bit);
    ++tested;
    if (RecordMatches(p_, last, recLen)) {
      std::memcpy(copy, last, recLen_);
      last = nullptr;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (copy[recLen_ - 1] == 0) {
        at = bit;
        return InPlaceEnd::Unsure;
      }
      if (RecordMatches(p_, copy, MaxRecLen)) {
        at = bit;
        if (!onMatch(bit)) return InPlaceEnd::Stopped;
      }
    } else {
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (last[recLen_ - 1] == 0) {
        at = bit;
        return InPlaceEnd::Unsure;
      }
    }
    if (ahead == -1) {
      ahead = bit;
      for (int n = 0; n < PrefetchAhead; ++n) prefetchNext();
    } else {
      prefetchNext();
    }
  }
  if (last) std::memcpy(copy, last, recLen_);
  return InPlaceEnd::Candidates;
}

// Brings the candidates of the group plans added into memory: a group with
// many read whole, groups in order, so that the system reads on ahead across
// such groups and keeps the pages in large pieces (pages asked for one range
// at a time come in small ones, which a mapping then takes far longer to
// cover, in this search and every later one); of a group with few, the
// ranges that hold them. Batched, the few are read in one batch, started
// by Finish, into `kept` for the walk (up to KeptBytes of them; the rest
// only brought in), while the many are read by at most DenseReaders
// threads at once; else each is asked for (or read) as it is added.
class RecordPrefetch {
 public:
  RecordPrefetch(ZolHandle& h, bool batched, KeptRecords& kept) : h_(h), batched_(batched), kept_(kept) {}
  void Add(const GroupPlan& plan);
  // A group with many candidates, read whole as Add would.
  void AddDense(std::int32_t group);
  // Reads what is left to read, and waits for it.
  void Finish();

 private:
  void ReadWhole(std::int32_t group);
  void ReadKept();

  ZolHandle& h_;
  bool batched_;
  KeptRecords& kept_;
  std::int64_t keptBytes_ = 0;
  console::ReadBatch fewReads_;
  std::vector<std::int32_t> denseGroups_;
  bool anyDense_ = false;
  std::vector<std::uint8_t> groupBytes_;
};

}  // namespace zolunit
