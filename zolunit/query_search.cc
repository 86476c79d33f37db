// The search for a Query: group by group, the candidate map narrowed through
// the zoldex (or, for a query that does not narrow, every record read), each
// candidate confirmed on its record.
//
// A group's map is the OR of its alternatives' maps; an alternative's map is
// all ones ANDed with the map of each of its keys that narrows: for a text,
// the AND of its triplets' bucket blocks; for an expression, the records
// where the atoms whose maps (each the AND of its triplets' blocks) hold the
// record's bit let the expression's filter pass. Within a group every bucket
// block is read at most once, whatever number of keys and atoms want it, and
// only when some alternative still wants it (an alternative whose map came
// out empty reads no more). A candidate is confirmed against the
// alternatives whose maps hold it only, and the excluding keys.
//
// Where the files are not in memory, the blocks and the records of sparse
// groups are read ahead, all at once (read_ahead.h), and the walk takes
// them from there.
#include <algorithm>
#include <bit>
#include <bitset>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "zolunit/format.h"
#include "zolunit/key_walk.h"
#include "zolunit/keyrule.h"
#include "zolunit/query_compiled.h"
#include "zolunit/query_ahead.h"
#include "zolunit/storage.h"

namespace zolunit {

using Key = Query::Compiled::Key;

namespace {

using Map = std::array<std::uint8_t, ZolBlockSize>;

Map Ones() {
  Map m;
  m.fill(0xFF);
  return m;
}

// ANDs `block` into `map`; whether anything is left.
bool AndInto(Map& map, const Map& block) {
  std::uint64_t any = 0;
  for (std::size_t n = 0; n < ZolBlockSize; n += 8) {
    std::uint64_t m, b;
    std::memcpy(&m, map.data() + n, sizeof m);
    std::memcpy(&b, block.data() + n, sizeof b);
    m &= b;
    any |= m;
    std::memcpy(map.data() + n, &m, sizeof m);
  }
  return any != 0;
}

void OrInto(Map& map, const Map& other) {
  for (std::size_t n = 0; n < ZolBlockSize; ++n) map[n] |= other[n];
}

bool HasBit(const Map& map, int bit) { return (map[static_cast<std::size_t>(bit / 8)] & (0x80u >> (bit % 8))) != 0; }
void ClearBit(Map& map, int bit) {
  map[static_cast<std::size_t>(bit / 8)] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
}

// The set bits of a map in record order (or, backward, the reverse).
std::vector<int> SetBits(const Map& map, bool forward) {
  std::vector<int> bits;
  for (int byte = 0; byte < ZolBlockSize; ++byte) {
    if (map[static_cast<std::size_t>(byte)] == 0) continue;
    for (int bit = byte * 8; bit < byte * 8 + 8; ++bit) {
      if (HasBit(map, bit)) bits.push_back(bit);
    }
  }
  if (!forward) std::reverse(bits.begin(), bits.end());
  return bits;
}

// The bucket blocks of the group being searched, each read from the zoldex
// the first time it is wanted in the group; or, for a query that names many
// buckets, all of the group's read at once when the search enters it, one
// read in place of hundreds (500 surnames, 1M records, warm: 142 ms in
// place of 165 on all cores, 206 in place of 318 on one).
class GroupBlocks {
 public:
  // `ahead`, when given, holds blocks read ahead, taken from there.
  GroupBlocks(ZolHandle& h, int buckets, const ZoldexAhead* ahead)
      : h_(h), ahead_(ahead), blocks_(ZolBuckets + 1), whole_(buckets >= WholeGroupBuckets) {}

  void Enter(std::int32_t group) {
    group_ = group;
    have_.reset();
    if (!whole_) return;
    groupBytes_.resize(static_cast<std::size_t>(GroupBytes));
    if (h_.IndexFile.ReadFrom(BucketBlockOffset(group, 0), groupBytes_) != GroupBytes) Crash(65, h_.IndexName);
  }

  const Map& Block(std::int32_t bucket) {
    const auto b = static_cast<std::size_t>(bucket);
    if (!have_[b]) {
      if (whole_) {
        std::memcpy(blocks_[b].data(), groupBytes_.data() + b * ZolBlockSize, ZolBlockSize);
      } else if (const Map* read = ahead_ ? ahead_->Block(group_, bucket) : nullptr) {
        blocks_[b] = *read;
      } else {
        ReadBucketBlock(h_, group_, bucket);
        blocks_[b] = Storage().BlockBuffer;
      }
      have_[b] = true;
      ++read_;
    }
    return blocks_[b];
  }

  std::int64_t Read() const { return read_; }
  // Whether the group's blocks are read in one, whatever is read ahead.
  static bool Whole(int buckets) { return buckets >= WholeGroupBuckets; }

 private:
  static constexpr int WholeGroupBuckets = 128;

  ZolHandle& h_;
  const ZoldexAhead* ahead_;
  std::int32_t group_ = 0;
  std::vector<Map> blocks_;
  const bool whole_;
  std::vector<std::uint8_t> groupBytes_;
  std::bitset<ZolBuckets + 1> have_;
  std::int64_t read_ = 0;
};

// ANDs the blocks of `buckets` into `map`; whether anything is left.
// `Blocks` is GroupBlocks, or the blocks read ahead so far (AheadBlocks).
template <class Blocks>
bool AndBuckets(Map& map, const std::vector<std::int32_t>& buckets, Blocks& blocks) {
  for (const std::int32_t bucket : buckets) {
    if (!AndInto(map, blocks.Block(bucket))) return false;
  }
  return true;
}

// For an expression key, whether its filter passes for a set of atoms
// present (each set as its bytes of bits), kept for the whole search: a
// search meets few distinct sets.
class FilterPasses {
 public:
  bool operator()(const Key& key, const std::string& present) {
    const auto [at, added] = known_.try_emplace({&key, present}, false);
    if (added) {
      std::vector<int> atoms;
      for (std::size_t a = 0; a < key.atoms.size(); ++a) {
        if ((static_cast<std::uint8_t>(present[a / 8]) >> (a % 8)) & 1u) atoms.push_back(static_cast<int>(a));
      }
      at->second = key.MayMatch(atoms);
    }
    return at->second;
  }

 private:
  std::map<std::pair<const Key*, std::string>, bool> known_;
};

// ANDs an expression key's map into `map`; whether anything is left.
template <class Blocks>
bool AndExpression(Map& map, const Key& key, Blocks& blocks, FilterPasses& passes) {
  std::vector<Map> atomMaps(key.atoms.size(), Ones());
  for (std::size_t a = 0; a < key.atoms.size(); ++a) AndBuckets(atomMaps[a], key.atoms[a], blocks);
  std::string present((key.atoms.size() + 7) / 8, '\0');
  bool any = false;
  for (int bit = 0; bit < GroupRecords; ++bit) {
    if (!HasBit(map, bit)) continue;
    std::fill(present.begin(), present.end(), '\0');
    for (std::size_t a = 0; a < key.atoms.size(); ++a) {
      if (HasBit(atomMaps[a], bit)) present[a / 8] = static_cast<char>(present[a / 8] | (1 << (a % 8)));
    }
    if (passes(key, present)) {
      any = true;
    } else {
      ClearBit(map, bit);
    }
  }
  return any;
}

// A group's candidate maps: the OR, and each alternative's.
struct GroupMaps {
  Map any{};
  std::vector<Map> alternatives;
};

template <class Blocks>
void Narrow(const Query::Compiled& q, Blocks& blocks, FilterPasses& passes, GroupMaps& maps) {
  maps.any.fill(0);
  maps.alternatives.assign(q.alternatives.size(), Ones());
  for (std::size_t a = 0; a < q.alternatives.size(); ++a) {
    Map& map = maps.alternatives[a];
    for (const Key& key : q.alternatives[a]) {
      if (!key.narrows) continue;
      const bool left = key.filter ? AndExpression(map, key, blocks, passes) : AndBuckets(map, key.buckets, blocks);
      if (!left) {
        map.fill(0);
        break;
      }
    }
    OrInto(maps.any, map);
  }
}

// Candidates a group must have for its records to be read in pieces of
// about PieceBytes, rather than one by one. The pieces are small enough
// that the records read ahead of the one confirmed are few: a data file
// cut meanwhile is met at the first record it no longer holds whole. The
// records of a group of fewer are what a read ahead keeps.
constexpr int DenseCandidates = 32;
constexpr std::int64_t PieceBytes = 64 * 1024;

// The blocks of a group read ahead so far, for a narrowing that finds out
// what it lacks: a block not read yet stands as all ones, so that the
// narrowing goes on to the blocks it would read after it, and the first
// `most` of those lacking are wanted. A block that was read short stands
// as all ones too, not wanted again: the walk reads it itself, and meets
// the damage there.
class AheadBlocks {
 public:
  AheadBlocks(const ZoldexAhead& ahead, std::int32_t group, int most, std::vector<std::int32_t>& wanted)
      : ahead_(ahead), group_(group), most_(most), wanted_(wanted) {}

  const Map& Block(std::int32_t bucket) {
    if (const Map* read = ahead_.Block(group_, bucket)) return *read;
    if (!ahead_.Asked(group_, bucket)) {
      lacking_ = true;
      const bool named = std::find(wanted_.begin(), wanted_.end(), bucket) != wanted_.end();
      if (!named && static_cast<int>(wanted_.size()) < most_) wanted_.push_back(bucket);
    }
    return ones_;
  }
  bool Lacking() const { return lacking_; }

 private:
  const ZoldexAhead& ahead_;
  std::int32_t group_;
  int most_;
  std::vector<std::int32_t>& wanted_;
  Map ones_ = Ones();
  bool lacking_ = false;
};

class AheadNarrowing final : public Narrowing {
 public:
  explicit AheadNarrowing(const Query::Compiled& q) : q_(q) {}
  bool Narrow(const ZoldexAhead& ahead, std::int32_t group, int most, CandidateMap& map,
              std::vector<std::int32_t>& wanted) override {
    AheadBlocks blocks(ahead, group, most, wanted);
    zolunit::Narrow(q_, blocks, passes_, maps_);
    map = maps_.any;
    return !blocks.Lacking();
  }
  bool Sparse(const CandidateMap& map) const override {
    int count = 0;
    for (const std::uint8_t byte : map) count += std::popcount(byte);
    return count < DenseCandidates;
  }

 private:
  const Query::Compiled& q_;
  FilterPasses passes_;
  GroupMaps maps_;
};

// The bucket whose block a group's narrowing reads first, or -1.
std::int32_t FirstBucket(const Query::Compiled& q) {
  for (const auto& alternative : q.alternatives) {
    for (const Key& key : alternative) {
      if (!key.narrows) continue;
      if (!key.buckets.empty()) return key.buckets.front();
      for (const auto& atom : key.atoms) {
        if (!atom.empty()) return atom.front();
      }
    }
  }
  return -1;
}

class Walk {
 public:
  // `ahead`, when given: blocks and records read ahead, taken from there.
  Walk(ZolHandle& h, const Query::Compiled& q, bool forward, QuerySink sink, void* context,
       const ZoldexAhead* ahead)
      : h_(h), q_(q), forward_(forward), sink_(sink), context_(context), blocks_(h, q.buckets, ahead),
        ahead_(ahead), records_(h.RecLen > 0 ? h.DataFile.Size() / h.RecLen : 0) {}

  // Searches one group; false once the sink has stopped the search.
  bool Group(std::int32_t group) {
    const std::vector<int> bits = q_.narrows ? Candidates(group) : Held(group);
    const int piece = static_cast<int>(bits.size()) >= DenseCandidates
                          ? static_cast<int>(std::max<std::int64_t>(1, PieceBytes / h_.RecLen))
                          : 1;
    pieceCount_ = 0;
    for (const int bit : bits) {
      const std::int64_t number = RecordNumberAt(group, bit / 8 + 1, bit % 8 + 1);
      const std::span<const std::uint8_t> record = RecordOf(group, bit, piece);
      const bool matches = q_.narrows ? Test(number, record, [&](std::size_t a) {
        return HasBit(maps_.alternatives[a], bit);
      })
                                      : Test(number, record, [](std::size_t) { return true; });
      if (!matches) return false;
    }
    return true;
  }

  QueryWalk outcome;

  void Done() {
    outcome.scanned = !q_.narrows;
    outcome.blocksRead = blocks_.Read();
  }

 private:
  // The group's candidates in the direction, its maps narrowed.
  std::vector<int> Candidates(std::int32_t group) {
    blocks_.Enter(group);
    Narrow(q_, blocks_, passes_, maps_);
    return SetBits(maps_.any, forward_);
  }

  // Every record of the group that the data file held when the search
  // started, in the direction.
  std::vector<int> Held(std::int32_t group) const {
    const std::int64_t first = RecordNumberAt(group, 1, 1);
    const auto count = static_cast<int>(std::clamp<std::int64_t>(records_ - first + 1, 0, GroupRecords));
    std::vector<int> bits(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) bits[static_cast<std::size_t>(k)] = forward_ ? k : count - 1 - k;
    return bits;
  }

  // The record of `bit` of the group, read with the records after it in the
  // direction, `piece` in all (within the group), unless read with those
  // before. A record that is not there whole is damage: Crash 10.
  std::span<const std::uint8_t> RecordOf(std::int32_t group, int bit, int piece) {
    const auto recLen = static_cast<std::size_t>(h_.RecLen);
    if (piece == 1 && ahead_) {
      const std::int64_t at = RecordOffset(RecordNumberAt(group, bit / 8 + 1, bit % 8 + 1), h_.RecLen);
      if (const std::uint8_t* kept = ahead_->Records(at, h_.RecLen)) return {kept, recLen};
    }
    if (bit < pieceFirst_ || bit >= pieceFirst_ + pieceCount_) {
      pieceFirst_ = forward_ ? bit : std::max(0, bit - piece + 1);
      const int count = forward_ ? std::min(piece, GroupRecords - bit) : bit - pieceFirst_ + 1;
      buffer_.resize(static_cast<std::size_t>(count) * recLen);
      const std::int64_t offset =
          RecordOffset(RecordNumberAt(group, pieceFirst_ / 8 + 1, pieceFirst_ % 8 + 1), h_.RecLen);
      pieceCount_ = static_cast<int>(std::max<std::int64_t>(h_.DataFile.ReadFrom(offset, buffer_), 0) / h_.RecLen);
      if (bit >= pieceFirst_ + pieceCount_) Crash(10, h_.DataName);
    }
    return {buffer_.data() + static_cast<std::size_t>(bit - pieceFirst_) * static_cast<std::size_t>(h_.RecLen),
            static_cast<std::size_t>(h_.RecLen)};
  }

  // Confirms the record; hands a match to the sink, with RecPos and
  // FoundRecord telling it. False once the sink has stopped the search.
  template <class Tried>
  bool Test(std::int64_t recordNumber, std::span<const std::uint8_t> record, Tried&& tried) {
    ++outcome.recordsTested;
    FieldTexts fields(h_, record);
    if (!RecordMatches(q_, fields, tried)) return true;
    h_.RecPos = RecordOffset(static_cast<std::int32_t>(recordNumber), h_.RecLen);
    std::memcpy(Storage().RecordBuffer.data(), record.data(), record.size());
    if (sink_(context_, h_.RecPos, record)) return true;
    outcome.complete = false;
    return false;
  }

  ZolHandle& h_;
  const Query::Compiled& q_;
  const bool forward_;
  const QuerySink sink_;
  void* const context_;
  GroupBlocks blocks_;
  const ZoldexAhead* ahead_;
  FilterPasses passes_;
  GroupMaps maps_;
  const std::int64_t records_;  // whole records in the data file at the start
  std::vector<std::uint8_t> buffer_;  // the piece of the group read last
  int pieceFirst_ = 0;                // its first record's bit
  int pieceCount_ = 0;                // the records it holds whole
};

// Whether the key's field, as the handle defines it, is read alike by the
// walk of keys and by FieldTexts: not defined, or within the record and no
// wider than a key's field may be.
bool FieldReadAlike(const ZolHandle& h, int field) {
  const int start = h.FieldStart[static_cast<std::size_t>(field - 1)];
  const int end = h.FieldEnd[static_cast<std::size_t>(field - 1)];
  return start < 1 || (end <= h.RecLen && end - start + 1 <= static_cast<int>(console::String::MaxLength));
}

// The query as keys in the handle's own form (KeyWalk), when it is one AND
// of texts sought anywhere in their fields, case-blind, each of three to 29
// characters that the key rule accepts, and some key narrows: then the walk
// of keys finds exactly its matches.
std::optional<std::array<console::Text<30>, ZolFields>> AsPlainKeys(const Query::Compiled& q, const ZolHandle& h) {
  if (!q.narrows || q.invert || !q.excluded.empty() || q.alternatives.size() != 1) return std::nullopt;
  const std::vector<Key>& keys = q.alternatives[0];
  if (keys.size() > ZolFields) return std::nullopt;
  std::array<console::Text<30>, ZolFields> typed;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Key& k = keys[i];
    if (k.filter || !k.fold || k.wholeWord || k.wholeField || k.text.size() < 3 || k.text.size() > 29 ||
        !FieldReadAlike(h, k.field)) {
      return std::nullopt;
    }
    const std::string key = std::to_string(k.field) + k.text;
    if (!KeySkipReason(key).empty()) return std::nullopt;
    typed[i] = key;
  }
  return typed;
}

// The narrowing of a query for a read ahead, zoldex by zoldex: through the
// plans of the walk of keys for a zoldex that walk searches (AsPlainKeys),
// the query's own for the others.
class QueryNarrowing final : public Narrowing {
 public:
  explicit QueryNarrowing(const Query::Compiled& q) : q_(q), compiled_(q) {}
  bool Narrow(const ZoldexAhead& ahead, std::int32_t group, int most, CandidateMap& map,
              std::vector<std::int32_t>& wanted) override {
    return For(ahead).Narrow(ahead, group, most, map, wanted);
  }
  bool Sparse(const CandidateMap& map) const override { return compiled_.Sparse(map); }

 private:
  Narrowing& For(const ZoldexAhead& ahead) {
    const auto [at, added] = keys_.try_emplace(&ahead);
    if (added) {
      if (const auto keys = AsPlainKeys(q_, ahead.Handle())) at->second = std::make_unique<KeysNarrowing>(*keys);
    }
    return at->second ? static_cast<Narrowing&>(*at->second) : compiled_;
  }

  const Query::Compiled& q_;
  AheadNarrowing compiled_;
  std::map<const ZoldexAhead*, std::unique_ptr<KeysNarrowing>> keys_;
};

}  // namespace

bool ReadsFromDisk(ZolHandle& h, const Query& query, GroupRange groups) {
  if (!query) return false;
  const Query::Compiled& q = query.compiled();
  groups.last = std::min(groups.last, h.Groups);
  if (!q.narrows || GroupBlocks::Whole(q.buckets) || groups.last < std::max(groups.first, 1)) return false;
  const std::int32_t bucket = FirstBucket(q);
  return bucket >= 0 && !h.IndexFile.InMemory(BucketBlockOffset(groups.last, bucket), ZolBlockSize);
}

void ReadQueryAhead(SearchAhead& ahead, const Query& query) {
  QueryNarrowing narrowing(query.compiled());
  ahead.Run(narrowing);
}

QueryWalk SearchEach(ZolHandle& h, const Query& query, bool lastFirst, GroupRange groups, QuerySink sink,
                     void* context) {
  return SearchEach(h, query, lastFirst, groups, sink, context, nullptr);
}

QueryWalk SearchEach(ZolHandle& h, const Query& query, bool lastFirst, GroupRange groups, QuerySink sink,
                     void* context, const ZoldexAhead* ahead) {
  if (h.OpenState != "Y") Crash(80, h.IndexName);
  if (!query) return {};
  if (const auto keys = AsPlainKeys(query.compiled(), h)) {
    const KeyWalk walk = WalkKeys(h, *keys, lastFirst, groups, sink, context, ahead);
    return {walk.complete, false, walk.blocksRead, walk.recordsTested};
  }
  groups = {std::max(groups.first, 1), std::min(groups.last, h.Groups)};
  SearchAhead own;
  if (!ahead && ReadsFromDisk(h, query, groups)) {
    own.Add(h, groups);
    ReadQueryAhead(own, query);
    ahead = &own.Of(0);
  }
  Walk walk(h, query.compiled(), !lastFirst, sink, context, ahead);
  for (std::int32_t k = 0; k <= groups.last - groups.first; ++k) {
    if (!walk.Group(lastFirst ? groups.last - k : groups.first + k)) break;
  }
  walk.Done();
  return walk.outcome;
}

}  // namespace zolunit
