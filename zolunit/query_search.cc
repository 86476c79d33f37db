// The search for a Query: group by group, the candidates narrowed through
// the zoldex (or, for a query that does not narrow, every record read), each
// candidate confirmed on its record.
//
// A group's candidates are those of its alternatives, each alternative's
// kept with it (a hit: a record and an alternative): an alternative's are
// the records of the AND of its text keys' bucket blocks, each bucket named
// once, narrowed further by each of its expression keys: the records where
// the atoms whose maps (each the AND of its triplets' blocks) hold the
// record's bit let the expression's filter pass. Within a group every bucket
// block is read at most once, whatever number of keys and atoms want it, and
// one by one only while the alternative's AND is not yet empty; a query that
// names many buckets has the group's blocks read whole, at once, and its
// alternatives' ANDs are then taken a word at a time, with no map stored.
// A candidate is confirmed against the alternatives it is a hit of only, and
// the excluding keys. Alternatives that do not narrow (open) are tried on
// every record, which is then read, with the hits' own; inverted, every
// record is read, and one that is no hit and has no open alternative to
// try matches unconfirmed.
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
#include <type_traits>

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

std::uint64_t WordOf(const std::uint8_t* bytes) {
  std::uint64_t w;
  std::memcpy(&w, bytes, sizeof w);
  return w;
}

// ANDs `block` into `map`; whether anything is left.
bool AndInto(Map& map, const std::uint8_t* block) {
  std::uint64_t any = 0;
  for (std::size_t n = 0; n < ZolBlockSize; n += 8) {
    const std::uint64_t m = WordOf(map.data() + n) & WordOf(block + n);
    any |= m;
    std::memcpy(map.data() + n, &m, sizeof m);
  }
  return any != 0;
}

bool HasBit(const Map& map, int bit) { return (map[static_cast<std::size_t>(bit / 8)] & (0x80u >> (bit % 8))) != 0; }
void ClearBit(Map& map, int bit) {
  map[static_cast<std::size_t>(bit / 8)] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
}

// Hands the bits set in the 8 bytes of `word` (as loaded from the map's
// byte `byte` on), in record order, to onBit.
template <class OnBit>
void ForEachBitOfWord(std::uint64_t word, int byte, OnBit&& onBit) {
  std::uint64_t w = __builtin_bswap64(word);  // bit 63 is the record of the map's bit byte * 8
  while (w != 0) {
    const int lead = std::countl_zero(w);
    onBit(byte * 8 + lead);
    w &= ~(std::uint64_t{1} << (63 - lead));
  }
}

template <class OnBit>
void ForEachSetBit(const Map& map, OnBit&& onBit) {
  for (int byte = 0; byte < ZolBlockSize; byte += 8) {
    if (const std::uint64_t w = WordOf(map.data() + byte); w != 0) ForEachBitOfWord(w, byte, onBit);
  }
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
      : h_(h), ahead_(ahead), blocks_(Whole(buckets) ? 0 : ZolBuckets + 1), whole_(Whole(buckets)) {}

  void Enter(std::int32_t group) {
    group_ = group;
    have_.reset();
    summed_.reset();
    if (!whole_) return;
    groupBytes_.resize(static_cast<std::size_t>(GroupBytes));
    if (h_.IndexFile.ReadFrom(BucketBlockOffset(group, 0), groupBytes_) != GroupBytes) Crash(65, h_.IndexName);
  }

  // Whether the group's blocks were read whole.
  bool ReadsWhole() const { return whole_; }
  // Whether the group's blocks are read in one, whatever is read ahead.
  static bool Whole(int buckets) { return buckets >= WholeGroupBuckets; }

  // Of a block read whole with the group, which of its 64 words are not
  // zero: bit i for the word at byte 8 * i. Made the first time it is asked
  // for in the group.
  std::uint64_t NonZeroWords(std::int32_t bucket) {
    const auto b = static_cast<std::size_t>(bucket);
    if (!summed_[b]) {
      summed_[b] = true;
      const std::uint8_t* block = Block(bucket);
      std::uint64_t words = 0;
      for (int i = 0; i < ZolBlockSize / 8; ++i) words |= std::uint64_t{WordOf(block + 8 * i) != 0} << i;
      nonZero_[b] = words;
    }
    return nonZero_[b];
  }

  // The block's ZolBlockSize bytes, valid while the search is in the group.
  const std::uint8_t* Block(std::int32_t bucket) {
    const auto b = static_cast<std::size_t>(bucket);
    if (!have_[b]) {
      have_[b] = true;
      ++read_;
      if (whole_) {
        // in groupBytes_ already
      } else if (const Map* read = ahead_ ? ahead_->Block(group_, bucket) : nullptr) {
        blocks_[b] = *read;
      } else {
        ReadBucketBlock(h_, group_, bucket);
        blocks_[b] = Storage().BlockBuffer;
      }
    }
    return whole_ ? groupBytes_.data() + b * ZolBlockSize : blocks_[b].data();
  }

  std::int64_t Read() const { return read_; }

 private:
  static constexpr int WholeGroupBuckets = 128;

  ZolHandle& h_;
  const ZoldexAhead* ahead_;
  std::int32_t group_ = 0;
  std::vector<Map> blocks_;  // read one by one
  const bool whole_;
  std::vector<std::uint8_t> groupBytes_;
  std::bitset<ZolBuckets + 1> have_;
  std::bitset<ZolBuckets + 1> summed_;               // NonZeroWords made
  std::array<std::uint64_t, ZolBuckets + 1> nonZero_{};  // of the group's blocks read whole
  std::int64_t read_ = 0;
};

// The AND of the blocks of `buckets` (at least one) into `map`, one block
// after another, until nothing is left; whether anything is. `Blocks` is
// GroupBlocks, or the blocks read ahead so far (AheadBlocks).
template <class Blocks>
bool AndBuckets(Map& map, const std::vector<std::int32_t>& buckets, Blocks& blocks) {
  std::memcpy(map.data(), blocks.Block(buckets.front()), ZolBlockSize);
  for (std::size_t i = 1; i < buckets.size(); ++i) {
    if (!AndInto(map, blocks.Block(buckets[i]))) return false;
  }
  return true;
}

// Hands each set bit of the AND of the blocks of `buckets` (at least one)
// of a group read whole to onBit. Only the words that no block has zero are
// ANDed: the blocks' words of rare triplets are mostly zero, so hundreds of
// alternatives cost little more than their blocks' summaries (500 surnames
// spread over the list, 1M records: 104 ms of CPU in place of 126 with every
// word ANDed).
template <class OnBit>
void ForEachBitOfAnd(const std::vector<std::int32_t>& buckets, GroupBlocks& blocks,
                     std::vector<const std::uint8_t*>& at, OnBit&& onBit) {
  std::uint64_t words = ~std::uint64_t{0};
  for (std::size_t i = 0; i < buckets.size() && words != 0; ++i) words &= blocks.NonZeroWords(buckets[i]);
  if (words == 0) return;
  at.clear();
  for (const std::int32_t b : buckets) at.push_back(blocks.Block(b));
  for (; words != 0; words &= words - 1) {
    const int byte = 8 * std::countr_zero(words);
    std::uint64_t w = WordOf(at[0] + byte);
    for (std::size_t i = 1; i < at.size() && w != 0; ++i) w &= WordOf(at[i] + byte);
    if (w != 0) ForEachBitOfWord(w, byte, onBit);
  }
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
  for (std::size_t a = 0; a < key.atoms.size(); ++a) {
    if (!key.atoms[a].empty()) AndBuckets(atomMaps[a], key.atoms[a], blocks);
  }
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

// A group's candidates: each record with the alternatives it is a hit of,
// records in order, each one's alternatives in the order added. Gathered by
// counting the hits of each record rather than by sorting them (the 500
// commonest surnames, 1M records: 256 ms of CPU in place of 438).
class GroupHits {
 public:
  void Clear() { hits_.clear(); }
  void Add(int bit, std::size_t alternative) { hits_.push_back({bit, static_cast<std::uint32_t>(alternative)}); }
  // Sorts the hits into records and their alternatives.
  void Gather() {
    counts_.fill(0);
    for (const Hit& hit : hits_) ++counts_[static_cast<std::size_t>(hit.bit) + 1];
    bits_.clear();
    starts_.clear();
    for (int bit = 0; bit < GroupRecords; ++bit) {
      const auto b = static_cast<std::size_t>(bit);
      if (counts_[b + 1] != 0) {
        bits_.push_back(bit);
        starts_.push_back(counts_[b]);
      }
      counts_[b + 1] += counts_[b];  // now where the record's first goes, as counts_[b] was
    }
    starts_.push_back(counts_[GroupRecords]);
    alternatives_.resize(hits_.size());
    // counts_[bit] is where the record's next alternative goes.
    for (const Hit& hit : hits_) alternatives_[counts_[static_cast<std::size_t>(hit.bit)]++] = hit.alternative;
  }
  // The candidates' bits, in record order.
  const std::vector<int>& Bits() const { return bits_; }
  // The alternatives of the i-th candidate.
  std::span<const std::uint32_t> Of(std::size_t i) const {
    return std::span(alternatives_).subspan(starts_[i], starts_[i + 1] - starts_[i]);
  }

 private:
  struct Hit {
    int bit;
    std::uint32_t alternative;
  };
  std::vector<Hit> hits_;
  std::array<std::uint32_t, GroupRecords + 1> counts_{};
  std::vector<int> bits_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> alternatives_;
};

// Finds a group's hits, its blocks entered in `blocks` (GroupBlocks, or
// AheadBlocks).
class Narrower {
 public:
  explicit Narrower(const Query::Compiled& q) : q_(q) {}

  template <class Blocks>
  void Narrow(Blocks& blocks, GroupHits& hits) {
    hits.Clear();
    for (std::size_t a = 0; a < q_.alternatives.size(); ++a) {
      const auto& narrowing = q_.narrowing[a];
      if (!narrowing.Narrows()) continue;  // open: tried on every record
      const auto hit = [&](int bit) { hits.Add(bit, a); };
      if constexpr (std::is_same_v<Blocks, GroupBlocks>) {
        if (!narrowing.expressions && blocks.ReadsWhole()) {
          ForEachBitOfAnd(narrowing.buckets, blocks, at_, hit);
          continue;
        }
      }
      bool left = true;
      if (narrowing.buckets.empty()) {
        map_ = Ones();
      } else {
        left = AndBuckets(map_, narrowing.buckets, blocks);
      }
      for (const Key& key : q_.alternatives[a]) {
        if (left && key.narrows && key.filter) left = AndExpression(map_, key, blocks, passes_);
      }
      if (left) ForEachSetBit(map_, hit);
    }
    hits.Gather();
  }

 private:
  const Query::Compiled& q_;
  FilterPasses passes_;
  Map map_{};
  std::vector<const std::uint8_t*> at_;
};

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

  const std::uint8_t* Block(std::int32_t bucket) {
    if (const Map* read = ahead_.Block(group_, bucket)) return read->data();
    if (!ahead_.Asked(group_, bucket)) {
      lacking_ = true;
      const bool named = std::find(wanted_.begin(), wanted_.end(), bucket) != wanted_.end();
      if (!named && static_cast<int>(wanted_.size()) < most_) wanted_.push_back(bucket);
    }
    return ones_.data();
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
  explicit AheadNarrowing(const Query::Compiled& q) : narrower_(q) {}
  bool Narrow(const ZoldexAhead& ahead, std::int32_t group, int most, CandidateMap& map,
              std::vector<std::int32_t>& wanted) override {
    AheadBlocks blocks(ahead, group, most, wanted);
    narrower_.Narrow(blocks, hits_);
    map.fill(0);
    for (const int bit : hits_.Bits()) {
      map[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    }
    return !blocks.Lacking();
  }
  bool Sparse(const CandidateMap& map) const override {
    int count = 0;
    for (const std::uint8_t byte : map) count += std::popcount(byte);
    return count < DenseCandidates;
  }

 private:
  Narrower narrower_;
  GroupHits hits_;
};

// The bucket whose block a group's narrowing reads first, or -1.
std::int32_t FirstBucket(const Query::Compiled& q) {
  for (std::size_t a = 0; a < q.alternatives.size(); ++a) {
    if (!q.narrowing[a].buckets.empty()) return q.narrowing[a].buckets.front();
    for (const Key& key : q.alternatives[a]) {
      if (!key.narrows || !key.filter) continue;
      for (const auto& atom : key.atoms) {
        if (!atom.empty()) return atom.front();
      }
    }
  }
  return -1;
}

class Walk {
 public:
  // `ahead`, when given: blocks and records read ahead, taken from there;
  // `covered`: the records read when every record is (SearchedRecords).
  Walk(ZolHandle& h, const Query::Compiled& q, bool forward, QuerySink sink, void* context,
       const ZoldexAhead* ahead, std::int64_t covered)
      : h_(h), q_(q), forward_(forward), sink_(sink), context_(context), blocks_(h, q.buckets, ahead), ahead_(ahead),
        narrower_(q), records_(covered) {}

  // Searches one group; false once the sink has stopped the search.
  bool Group(std::int32_t group) {
    if (!q_.narrows) return Scan(group);
    blocks_.Enter(group);
    narrower_.Narrow(blocks_, hits_);
    return q_.invert || !q_.open.empty() ? EveryRecord(group) : Candidates(group);
  }

  QueryWalk outcome;

  void Done() {
    outcome.scanned = !q_.narrows || !q_.open.empty() || q_.invert;
    outcome.blocksRead = blocks_.Read();
  }

 private:
  // The hits' records in the direction, each confirmed against its
  // alternatives.
  bool Candidates(std::int32_t group) {
    const std::vector<int>& bits = hits_.Bits();
    const int piece = PieceOf(bits.size());
    pieceCount_ = 0;
    for (std::size_t k = 0; k < bits.size(); ++k) {
      const std::size_t i = forward_ ? k : bits.size() - 1 - k;
      const int bit = bits[i];
      if (!Test(group, bit, RecordOf(group, bit, piece), hits_.Of(i))) return false;
    }
    return true;
  }

  // Every record held, in the direction, confirmed against the open
  // alternatives and those it is a hit of; inverted, one that needs neither
  // matches unconfirmed.
  bool EveryRecord(std::int32_t group) {
    const std::vector<int>& bits = hits_.Bits();
    const int count = HeldIn(group);
    const int piece = PieceOf(static_cast<std::size_t>(count));
    pieceCount_ = 0;
    std::size_t next = forward_ ? 0 : bits.size();  // the hit at or after the record, in the direction
    for (int k = 0; k < count; ++k) {
      const int bit = forward_ ? k : count - 1 - k;
      const std::span<const std::uint8_t> record = RecordOf(group, bit, piece);
      if (!forward_) {
        while (next > 0 && bits[next - 1] > bit) --next;  // hits past the records held
      }
      const bool hit = forward_ ? next < bits.size() && bits[next] == bit : next > 0 && bits[next - 1] == bit;
      tried_.assign(q_.open.begin(), q_.open.end());
      if (hit) {
        const std::span<const std::uint32_t> of = hits_.Of(forward_ ? next++ : --next);
        tried_.insert(tried_.end(), of.begin(), of.end());
      }
      const bool going = tried_.empty() ? Hand(group, bit, record) : Test(group, bit, record, tried_);
      if (!going) return false;
    }
    return true;
  }

  // Every record held, in the direction, each confirmed.
  bool Scan(std::int32_t group) {
    const int count = HeldIn(group);
    const int piece = PieceOf(static_cast<std::size_t>(count));
    pieceCount_ = 0;
    for (int k = 0; k < count; ++k) {
      const int bit = forward_ ? k : count - 1 - k;
      if (!Test(group, bit, RecordOf(group, bit, piece), AllAlternatives(q_))) return false;
    }
    return true;
  }

  // The records of the group that the zoldex covered when the search
  // started.
  int HeldIn(std::int32_t group) const {
    const std::int64_t first = RecordNumberAt(group, 1, 1);
    return static_cast<int>(std::clamp<std::int64_t>(records_ - first + 1, 0, GroupRecords));
  }

  int PieceOf(std::size_t records) const {
    return static_cast<int>(records) >= DenseCandidates
               ? static_cast<int>(std::max<std::int64_t>(1, PieceBytes / h_.RecLen))
               : 1;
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

  // Confirms the record against the alternatives `tried`; hands a match on.
  // False once the sink has stopped the search.
  template <class Tried>
  bool Test(std::int32_t group, int bit, std::span<const std::uint8_t> record, const Tried& tried) {
    ++outcome.recordsTested;
    FieldTexts fields(h_, record, folded_);
    return !RecordMatches(q_, fields, tried) || Hand(group, bit, record);
  }

  // Hands a match to the sink, with RecPos and FoundRecord telling it.
  // False once the sink has stopped the search.
  bool Hand(std::int32_t group, int bit, std::span<const std::uint8_t> record) {
    h_.RecPos = RecordOffset(RecordNumberAt(group, bit / 8 + 1, bit % 8 + 1), h_.RecLen);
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
  Narrower narrower_;
  GroupHits hits_;
  std::vector<std::uint32_t> tried_;  // the alternatives a record is confirmed against
  std::string folded_;                // the record confirmed, upper-cased (FieldTexts)
  const std::int64_t records_;  // the records covered at the start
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

// A sink's matches among the records a zoldex covers only: a record past
// them may have bits of an append cut short, yet it is not indexed.
struct CoveredMatches {
  QuerySink sink;
  void* context;
  std::int64_t end;  // the offset of the first record not covered

  static bool Hand(void* self, std::int64_t recPos, std::span<const std::uint8_t> record) {
    const auto& covered = *static_cast<const CoveredMatches*>(self);
    return recPos >= covered.end || covered.sink(covered.context, recPos, record);
  }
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
  const std::int64_t covered = SearchedRecords(h);
  CoveredMatches matches{sink, context, covered * h.RecLen};
  sink = CoveredMatches::Hand;
  context = &matches;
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
  Walk walk(h, query.compiled(), !lastFirst, sink, context, ahead, covered);
  for (std::int32_t k = 0; k <= groups.last - groups.first; ++k) {
    if (!walk.Group(lastFirst ? groups.last - k : groups.first + k)) break;
  }
  walk.Done();
  return walk.outcome;
}

}  // namespace zolunit
