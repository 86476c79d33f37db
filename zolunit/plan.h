// The search plan: what a search of a handle's keys reads, as plain values.
//
// The query is the keys the key rule accepts, parsed (field digit and
// upper-cased, padded text) and the buckets of their triplets, the query
// buckets, in order, duplicates kept. A group's plan is its candidate map,
// the AND of the blocks of its query buckets, and the order in which those
// blocks were read (BlockOrder): a map that comes out empty stays empty, so
// the blocks after it are not read, and the blocks likely to empty it go
// first. The plan takes its blocks from a block source (sources.h), which
// hides how they are read; a source that lacks a block for now leaves the
// group's plan part-built, its map the AND of the blocks read so far (a
// superset of the candidates), to go on once the source has it. A map that
// holds DenseCandidates or more is dense: its records are confirmed in place.
//
// Bits of a map are numbered 0..4095 in record order: byte n / 8, mask
// 80h >> n % 8.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "console/text.h"
#include "zolunit/kept_records.h"
#include "zolunit/storage.h"
#include "zolunit/zolunit.h"

namespace zolunit {

using CandidateMap = std::array<std::uint8_t, ZolBlockSize>;  // as read_ahead.h's

// Candidates a group must have to be confirmed in place.
inline constexpr int DenseCandidates = 32;

// The 8-byte word of a map at `byte`. The searches for set bits pass over
// zero bytes, and zero words, without looking at their bits.
inline std::uint64_t WordAt(const CandidateMap& map, int byte) {
  std::uint64_t word;
  std::memcpy(&word, map.data() + byte, sizeof word);
  return word;
}

// The first set bit numbered `from` or later, or -1.
inline int FirstSetBit(const CandidateMap& map, int from) {
  if (from >= GroupRecords) return -1;
  int byte = from / 8;
  const std::uint8_t head = map[byte] & (0xFFu >> (from % 8));
  if (head != 0) return byte * 8 + std::countl_zero(head);
  for (++byte; byte < ZolBlockSize;) {
    if (byte % 8 == 0 && WordAt(map, byte) == 0) {
      byte += 8;
    } else if (map[byte] == 0) {
      ++byte;
    } else {
      return byte * 8 + std::countl_zero(map[byte]);
    }
  }
  return -1;
}

// The last set bit numbered `upTo` or earlier, or -1.
inline int LastSetBit(const CandidateMap& map, int upTo) {
  if (upTo < 0) return -1;
  upTo = std::min(upTo, GroupRecords - 1);
  int byte = upTo / 8;
  const std::uint8_t head = map[byte] & static_cast<std::uint8_t>(0xFFu << (7 - upTo % 8));
  if (head != 0) return byte * 8 + 7 - std::countr_zero(head);
  for (--byte; byte >= 0;) {
    if (byte % 8 == 7 && WordAt(map, byte - 7) == 0) {
      byte -= 8;
    } else if (map[byte] == 0) {
      --byte;
    } else {
      return byte * 8 + 7 - std::countr_zero(map[byte]);
    }
  }
  return -1;
}

// The next set bit after `at` in the direction, or -1.
inline int NextSetBit(const CandidateMap& map, int at, bool forward) {
  return forward ? FirstSetBit(map, at + 1) : LastSetBit(map, at - 1);
}

// Whether the map has at least `count` set bits. It stops counting there, so
// that a dense map, tested once a match, costs little, and passes over zero
// words, so that a sparse one does too.
inline bool HasSetBits(const CandidateMap& map, int count) {
  int seen = 0;
  for (int byte = 0; byte < ZolBlockSize && seen < count; byte += 8) {
    if (const std::uint64_t word = WordAt(map, byte); word != 0) seen += std::popcount(word);
  }
  return seen >= count;
}

inline bool IsDense(const CandidateMap& map) { return HasSetBits(map, DenseCandidates); }

// The keys of Keys that the key rule accepts, in order (field digit and
// text, as KeyField and KeyText hold them), and their query buckets (as
// Buckets holds them).
struct Query {
  std::int16_t keyCount = 0;
  std::array<console::Text<1>, ZolFields> keyField;
  std::array<console::Text<30>, ZolFields> keyText;
  std::int32_t bucketCount = 0;
  std::array<std::int32_t, MaxBuckets> buckets{};
};

// The query of `keys`: each accepted key upper-cased and padded with blanks
// to four characters, its digit the field and the rest the text; the
// buckets of every triplet of every text, all-blank ones skipped.
Query ParseQuery(const std::array<console::Text<30>, ZolFields>& keys);
// The query that the handle holds (KeyCount, KeyField, KeyText, Buckets,
// BucketCount), and the query stored there: the entries past the counts
// keep what they held.
Query QueryOf(const ZolHandle& h);
void StoreQuery(ZolHandle& h, const Query& q);

// Where a plan's blocks come from: the block of `bucket` in `group`, valid
// until the next call, or null while this source does not have it.
class BlockSource {
 public:
  virtual const CandidateMap* Block(std::int32_t group, std::int32_t bucket) = 0;

 protected:
  ~BlockSource() = default;
};

// The order in which a group's query blocks are ANDed, each distinct bucket
// once: next, of the buckets whose triplet does not overlap one taken
// already, the one whose block had the fewest records when last read
// (Storage().BucketRecords); once every one left overlaps, the fewest of
// those. Triplets within two places of each other in the query buckets
// mostly share characters, and so records: a second block of the same few
// records would not empty the map.
class BlockOrder {
 public:
  explicit BlockOrder(const Query& q);
  // The next bucket, or 0 once all are taken.
  std::int32_t Next();

 private:
  struct Entry {
    std::int32_t bucket;
    int place;  // its first place in the query buckets
  };

  std::array<Entry, MaxBuckets> left_;
  int leftCount_ = 0;
  std::bitset<MaxBuckets> near_;  // places within two of a bucket taken
};

// The most blocks a group's plan names ahead of those it has read.
inline constexpr int MostWanted = 4;

// One group's plan: its map, built from the blocks of its query buckets in
// BlockOrder, until the map is empty or every distinct bucket's block is in
// (a bucket listed twice is read once: a second AND changes nothing).
// Without query buckets the map is all ones. Reading a block records how
// many records it had (Storage().BucketRecords), for the order of later
// plans.
class GroupPlan {
 public:
  GroupPlan(const Query& q, std::int32_t group);

  // Takes the blocks from `blocks` until the map is complete (true) or the
  // source lacks one (false, the map as far as it got).
  bool Build(BlockSource& blocks);
  // The next `count` (at most MostWanted) buckets whose blocks the plan will
  // read, the first the one it waits for.
  std::span<const std::int32_t> Wanted(int count);

  std::int32_t Group() const { return group_; }
  bool Complete() const { return complete_; }
  // The map: complete, or as far as it got (all zero before any block).
  const CandidateMap& Map() const { return map_; }
  bool Dense() const { return IsDense(map_); }
  // The blocks ANDed into the map so far.
  int BlocksRead() const { return blocksRead_; }

 private:
  std::int32_t group_;
  BlockOrder order_;
  CandidateMap map_{};
  bool complete_ = false;
  bool anyRead_ = false;
  int blocksRead_ = 0;
  std::array<std::int32_t, MostWanted> ahead_{};  // taken from order_, not yet read
  int aheadCount_ = 0;
};

class ZoldexAhead;

// A search's plan: its query, the plans of the groups read ahead, those of
// `ahead` in group order (none when nothing was read ahead), and the
// records of sparse ones read with them; and what its walk has done so far:
// the blocks ANDed into the maps of the groups entered and the candidates
// tested.
struct SearchPlan {
  Query query;
  GroupRange ahead;
  std::vector<GroupPlan> groups;
  KeptRecords records;
  // What a read ahead of the whole search read (read_ahead.h): the maps of
  // the groups it narrowed, and the records it kept in place of `records`.
  const ZoldexAhead* readAhead = nullptr;
  std::int64_t blocksRead = 0;
  std::int64_t recordsTested = 0;

  // The plan of `group` when it was read ahead, else null.
  GroupPlan* Ahead(std::int32_t group) {
    if (groups.empty() || group < ahead.first || group > ahead.last) return nullptr;
    return &groups[static_cast<std::size_t>(group - ahead.first)];
  }
};

}  // namespace zolunit
