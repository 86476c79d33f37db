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
#include <algorithm>
#include <bitset>
#include <cstring>
#include <map>

#include "zolunit/format.h"
#include "zolunit/query_compiled.h"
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
// the first time it is wanted in the group.
class GroupBlocks {
 public:
  explicit GroupBlocks(ZolHandle& h) : h_(h), blocks_(ZolBuckets + 1) {}

  void Enter(std::int32_t group) {
    group_ = group;
    have_.reset();
  }

  const Map& Block(std::int32_t bucket) {
    const auto b = static_cast<std::size_t>(bucket);
    if (!have_[b]) {
      ReadBucketBlock(h_, group_, bucket);
      blocks_[b] = Storage().BlockBuffer;
      have_[b] = true;
      ++read_;
    }
    return blocks_[b];
  }

  std::int64_t Read() const { return read_; }

 private:
  ZolHandle& h_;
  std::int32_t group_ = 0;
  std::vector<Map> blocks_;
  std::bitset<ZolBuckets + 1> have_;
  std::int64_t read_ = 0;
};

// ANDs the blocks of `buckets` into `map`; whether anything is left.
bool AndBuckets(Map& map, const std::vector<std::int32_t>& buckets, GroupBlocks& blocks) {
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
bool AndExpression(Map& map, const Key& key, GroupBlocks& blocks, FilterPasses& passes) {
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

void Narrow(const Query::Compiled& q, GroupBlocks& blocks, FilterPasses& passes, GroupMaps& maps) {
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

// Candidates a group must have for its records to be read in one piece,
// from its first candidate's to its last's, rather than one by one.
constexpr int DenseCandidates = 32;

class Walk {
 public:
  Walk(ZolHandle& h, const Query::Compiled& q, bool forward, QuerySink sink, void* context)
      : h_(h), q_(q), forward_(forward), sink_(sink), context_(context), blocks_(h),
        records_(h.RecLen > 0 ? h.DataFile.Size() / h.RecLen : 0) {}

  // Searches one group; false once the sink has stopped the search.
  bool Group(std::int32_t group) {
    if (!q_.narrows) return Scan(group);
    blocks_.Enter(group);
    Narrow(q_, blocks_, passes_, maps_);
    const std::vector<int> bits = SetBits(maps_.any, forward_);
    if (bits.empty()) return true;
    const auto tried = [this](int bit) {
      return [this, bit](std::size_t a) { return HasBit(maps_.alternatives[a], bit); };
    };
    if (static_cast<int>(bits.size()) >= DenseCandidates) {
      const int first = std::min(bits.front(), bits.back());
      const int last = std::max(bits.front(), bits.back());
      const std::int64_t have = ReadRecords(group, first, last - first + 1);
      for (const int bit : bits) {
        if (bit - first >= have) Crash(10, h_.DataName);
        if (!Test(RecordAt(group, bit), RecordOf(bit - first), tried(bit))) return false;
      }
      return true;
    }
    for (const int bit : bits) {
      if (ReadRecords(group, bit, 1) != 1) Crash(10, h_.DataName);
      if (!Test(RecordAt(group, bit), RecordOf(0), tried(bit))) return false;
    }
    return true;
  }

  QueryWalk outcome;

  void Done() {
    outcome.scanned = !q_.narrows;
    outcome.blocksRead = blocks_.Read();
  }

 private:
  // Every record of the group that the data file holds.
  bool Scan(std::int32_t group) {
    const std::int64_t first = RecordNumberAt(group, 1, 1);
    const auto count = static_cast<int>(std::clamp<std::int64_t>(records_ - first + 1, 0, GroupRecords));
    const std::int64_t have = ReadRecords(group, 0, count);
    const auto all = [](std::size_t) { return true; };
    for (std::int64_t k = 0; k < have; ++k) {
      const std::int64_t n = forward_ ? k : have - 1 - k;
      if (!Test(first + n, RecordOf(static_cast<int>(n)), all)) return false;
    }
    return true;
  }

  static std::int64_t RecordAt(std::int32_t group, int bit) { return RecordNumberAt(group, bit / 8 + 1, bit % 8 + 1); }

  // Reads `count` records from the one of bit `from` of the group into the
  // buffer; how many came whole.
  std::int64_t ReadRecords(std::int32_t group, int from, int count) {
    const auto recLen = static_cast<std::size_t>(h_.RecLen);
    buffer_.resize(static_cast<std::size_t>(count) * recLen);
    const std::int64_t offset = RecordOffset(static_cast<std::int32_t>(RecordAt(group, from)), h_.RecLen);
    const std::int64_t got = count > 0 ? h_.DataFile.ReadFrom(offset, buffer_) : 0;
    return std::max<std::int64_t>(got, 0) / h_.RecLen;
  }

  std::span<const std::uint8_t> RecordOf(int k) const {
    return {buffer_.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(h_.RecLen),
            static_cast<std::size_t>(h_.RecLen)};
  }

  template <class Tried>
  bool Test(std::int64_t recordNumber, std::span<const std::uint8_t> record, Tried&& tried) {
    ++outcome.recordsTested;
    FieldTexts fields(h_, record);
    if (!RecordMatches(q_, fields, tried)) return true;
    if (sink_(context_, RecordOffset(static_cast<std::int32_t>(recordNumber), h_.RecLen), record)) return true;
    outcome.complete = false;
    return false;
  }

  ZolHandle& h_;
  const Query::Compiled& q_;
  const bool forward_;
  const QuerySink sink_;
  void* const context_;
  GroupBlocks blocks_;
  FilterPasses passes_;
  GroupMaps maps_;
  const std::int64_t records_;  // whole records in the data file
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

QueryWalk SearchEach(ZolHandle& h, const Query& query, bool lastFirst, GroupRange groups, QuerySink sink,
                     void* context) {
  if (h.OpenState != "Y") Crash(80, h.IndexName);
  if (!query) return {};
  groups = {std::max(groups.first, 1), std::min(groups.last, h.Groups)};
  Walk walk(h, query.compiled(), !lastFirst, sink, context);
  for (std::int32_t k = 0; k <= groups.last - groups.first; ++k) {
    if (!walk.Group(lastFirst ? groups.last - k : groups.first + k)) break;
  }
  walk.Done();
  return walk.outcome;
}

}  // namespace zolunit
