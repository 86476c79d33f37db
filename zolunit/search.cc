// The search: Read starts a search from record 1 with the handle's Keys,
// ReadLast one from the last record backward; ReadKG goes on forward and
// ReadKP backward from the cursor. ReadEach is either start with its
// ReadKG or ReadKP steps, in one call, over all groups or a range of them.
//
// A key is a zol field digit and a text ("2Feath"). The text is cut into
// triplets whose buckets (the query buckets) are ANDed, group by group, into
// the candidate map: a record whose bit survives holds every query triplet's
// bucket in some zol field, so it may match. Each candidate is read from the
// data file and confirmed against every key in the key's own field, so the
// map may over-select but results are exact.
//
// The cursor (CurGroup, CurByte, CurBit) is the record last tested. A scan
// first steps, so it never tests the record it starts on. Running off the end
// leaves the cursor at (Groups + 1, 1, 1), off the start at (0, 512, 8) (off
// a range's: just past it, at (last + 1, 1, 1) or (first - 1, 512, 8)), and
// Candidates always belongs to the group the cursor is in when a bit is
// tested: entering another group reloads it. A map that is empty after some
// of the query buckets stays empty, so the rest of its blocks are not read;
// and since the order of the ANDs does not change the map, the blocks likely
// to empty it go first (BlockOrder: few records when last read, triplets
// apart), so that an empty map is found empty after fewer reads.
//
// How a candidate is read depends on how many the group has. Many: they are
// confirmed in place in the data file's mapping (File::MappedBytes), with
// no copy and no system call, the records a few candidates ahead prefetched.
// Few: each is read through the channel, which costs less than the page
// faults and the unmapping of a mapping touched here and there. Either way
// the record last tested ends up in RecordBuffer. Bucket blocks, three or so
// scattered ones per group, are read through the channel; when they are not
// in memory, all of a search's blocks and candidates are asked for or read
// at its start (ReadAheadWhenCold).
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <bitset>
#include <cstring>
#include <deque>
#include <semaphore>
#include <span>
#include <tuple>
#include <vector>

#include "console/conunit.h"
#include "zolunit/format.h"
#include "zolunit/keyrule.h"
#include "zolunit/storage.h"
#include "zolunit/zolunit.h"

namespace zolunit {

using console::String;
using console::Text;

namespace {

using CandidateMap = std::array<std::uint8_t, ZolBlockSize>;
using BucketCounts = decltype(WorkingStorage::BucketRecords);

// The keys of Keys that the key rule accepts, in order, into KeyField and
// KeyText: upper-cased and padded with blanks to four characters, the digit
// becomes KeyField and the rest KeyText.
void ParseKeys(ZolHandle& h) {
  h.KeyCount = 0;
  for (const Text<30>& key : h.Keys) {
    if (!KeySkipReason(key).empty()) continue;
    Text<30> k = key;
    UpperStr(k);
    while (k.size() < 4) k += ' ';
    h.KeyField[h.KeyCount] = k.view().substr(0, 1);
    h.KeyText[h.KeyCount] = k.view().substr(1);
    ++h.KeyCount;
  }
}

// The buckets of every triplet of every key text, all-blank ones skipped.
// A key text is taken as a record of one zol field spanning it, so the
// triplets are the ones the index was built with.
void CollectQueryBuckets(ZolHandle& h) {
  for (int i = 0; i < h.KeyCount; ++i) {
    const Text<30>& text = h.KeyText[i];
    std::array<std::int16_t, ZolFields> start{1};
    std::array<std::int16_t, ZolFields> end{static_cast<std::int16_t>(text.size())};
    ForEachTripletBucket(start, end, reinterpret_cast<const std::uint8_t*>(text.data()),
                         [&h](std::int32_t bucket) { h.Buckets[h.BucketCount++] = bucket; });
  }
}

// ANDs a bucket block into the map (or, for the first, takes it as the
// map), eight bytes at a time, and counts the block's bits by shifts and
// masks on the way (no instruction for it is taken for granted): the number
// of records the block has, and whether the map came out empty.
struct AndOutcome {
  int blockRecords;
  bool empty;
};

AndOutcome AndBlock(CandidateMap& map, const CandidateMap& block, bool first) {
  std::uint64_t sums = 0;  // four sums of at most 16 * 64, in 16-bit quarters
  std::uint64_t any = 0;
  for (std::size_t n = 0; n < ZolBlockSize; n += 8) {
    std::uint64_t w, m;
    std::memcpy(&w, block.data() + n, sizeof w);
    std::memcpy(&m, map.data() + n, sizeof m);
    m = first ? w : m & w;
    std::memcpy(map.data() + n, &m, sizeof m);
    any |= m;
    w -= (w >> 1) & 0x5555555555555555u;
    w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    sums += (w & 0x00FF00FF00FF00FFu) + ((w >> 8) & 0x00FF00FF00FF00FFu);
  }
  return {static_cast<int>((sums * 0x0001000100010001u) >> 48), any == 0};
}

// The order in which a group's query blocks are ANDed, each distinct bucket
// once: next, of the buckets whose triplet does not overlap one taken
// already, the one whose block had the fewest records when last read; once
// every one left overlaps, the fewest of those. Triplets within two places
// of each other in Buckets mostly share characters, and so records: a second
// block of the same few records would not empty the map. The counts are
// Storage()'s, or those of a reader playing the search through
// (PlaySearch).
class BlockOrder {
 public:
  explicit BlockOrder(const ZolHandle& h, const BucketCounts& records = Storage().BucketRecords)
      : records_(records) {
    std::bitset<ZolBuckets + 1> listed;
    for (int i = 0; i < h.BucketCount; ++i) {
      const auto bucket = static_cast<std::size_t>(h.Buckets[i]);
      if (listed[bucket]) continue;
      listed[bucket] = true;
      left_[static_cast<std::size_t>(leftCount_++)] = {h.Buckets[i], i};
    }
  }

  // The next bucket, or 0 once all are taken.
  std::int32_t Next() {
    if (leftCount_ == 0) return 0;
    const auto rank = [&](const Entry& e) {
      const bool near = near_[static_cast<std::size_t>(e.place)];
      return std::tuple(near, records_[static_cast<std::size_t>(e.bucket)], e.place);
    };
    std::size_t best = 0;
    auto bestRank = rank(left_[0]);
    for (std::size_t i = 1; i < static_cast<std::size_t>(leftCount_); ++i) {
      if (const auto r = rank(left_[i]); r < bestRank) {
        best = i;
        bestRank = r;
      }
    }
    const Entry chosen = left_[best];
    left_[best] = left_[static_cast<std::size_t>(--leftCount_)];
    for (int p = std::max(chosen.place - 2, 0); p <= chosen.place + 2 && p < MaxBuckets; ++p) {
      near_[static_cast<std::size_t>(p)] = true;
    }
    return chosen.bucket;
  }

 private:
  struct Entry {
    std::int32_t bucket;
    int place;  // its first place in Buckets
  };

  const BucketCounts& records_;
  std::array<Entry, MaxBuckets> left_;
  int leftCount_ = 0;
  std::bitset<MaxBuckets> near_;  // places within two of a bucket taken
};

// Candidates for CurGroup: all ones, ANDed with the block of each query
// bucket until the map is empty. A bucket listed twice is read once, since a
// second AND of the same block changes nothing.
void LoadCandidates(ZolHandle& h) {
  WorkingStorage& s = Storage();
  BlockOrder order(h);
  bool first = true;
  for (std::int32_t bucket; (bucket = order.Next()) != 0; first = false) {
    ReadBucketBlock(h, h.CurGroup, bucket);
    const AndOutcome anded = AndBlock(h.Candidates, s.BlockBuffer, first);
    s.BucketRecords[static_cast<std::size_t>(bucket)] = static_cast<std::uint16_t>(anded.blockRecords);
    if (anded.empty) return;
  }
  if (first) h.Candidates.fill(0xFF);
}

// Bits of a map are numbered 0..4095 in record order: byte n / 8, mask
// 80h >> n % 8. The two searches pass over zero bytes, and zero 8-byte words,
// without looking at their bits.
std::uint64_t WordAt(const CandidateMap& map, int byte) {
  std::uint64_t word;
  std::memcpy(&word, map.data() + byte, sizeof word);
  return word;
}

// The first set bit numbered `from` or later, or -1.
int FirstSetBit(const CandidateMap& map, int from) {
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
int LastSetBit(const CandidateMap& map, int upTo) {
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

// The cursor as a bit of its group's map, and the cursor put on a bit.
int CursorBit(const ZolHandle& h) { return (h.CurByte - 1) * 8 + h.CurBit - 1; }

void PlaceCursor(ZolHandle& h, int bit) {
  h.CurByte = bit / 8 + 1;
  h.CurBit = static_cast<std::int16_t>(bit % 8 + 1);
}

// The next set bit after `at` in the direction, or -1.
int NextSetBit(const CandidateMap& map, int at, bool forward) {
  return forward ? FirstSetBit(map, at + 1) : LastSetBit(map, at - 1);
}

// Whether the map has at least `count` set bits. It stops counting there, so
// that a dense map, tested once a match, costs little, and passes over zero
// words, so that a sparse one does too.
bool HasSetBits(const CandidateMap& map, int count) {
  int seen = 0;
  for (int byte = 0; byte < ZolBlockSize && seen < count; byte += 8) {
    if (const std::uint64_t word = WordAt(map, byte); word != 0) seen += std::popcount(word);
  }
  return seen >= count;
}

// A key as the confirmation tests it: the bytes of its zol field within a
// record (from `from`, `length` of them: the field's columns, at most the
// 255 that a field's text holds; none for a field the zoldex does not
// define) and its upper-cased text, each character with the case bit a
// record's byte may differ in (20h for a letter, since a to z read as A to
// Z; none for any other character), so that a byte b reads as character c
// when (b | fold) == (c | fold).
struct Probe {
  int from = 0;
  int length = 0;
  int size = 0;
  std::array<std::uint8_t, 30> folded{};
  std::array<std::uint8_t, 30> fold{};
};

struct Probes {
  std::array<Probe, ZolFields> keys;
  int count = 0;
  int reach = 0;  // the bytes from a record's start that some key looks at
};

Probes ProbesOf(const ZolHandle& h) {
  Probes p;
  for (int i = 0; i < h.KeyCount; ++i) {
    const int f = h.KeyField[i][0] - '0';
    const int start = h.FieldStart[f - 1];
    const int end = std::min<int>(h.FieldEnd[f - 1], MaxRecLen);
    Probe& k = p.keys[static_cast<std::size_t>(p.count++)];
    const std::string_view text = h.KeyText[i].view();
    k.size = static_cast<int>(text.size());
    for (std::size_t n = 0; n < text.size(); ++n) {
      const auto c = static_cast<std::uint8_t>(text[n]);
      k.fold[n] = (c >= 'A' && c <= 'Z') ? 0x20 : 0;
      k.folded[n] = c | k.fold[n];
    }
    if (start < 1) continue;
    k.from = start - 1;
    k.length = std::clamp(end - start + 1, 0, static_cast<int>(String::MaxLength));
    p.reach = std::max(p.reach, k.from + k.length);
  }
  return p;
}

// Whether the key's text occurs at `at` in the upper-cased bytes of
// `field`, its first two characters known to.
bool OccursAt(const Probe& k, const std::uint8_t* field, int at) {
  int n = 2;
  while (n < k.size && (field[at + n] | k.fold[n]) == k.folded[n]) ++n;
  return n == k.size;
}

// Whether the key's text occurs in the upper-cased bytes of `field`, of
// which `readable` may be read (at least the field's). A key text has at
// least three characters, so each place is first tested on its first two at
// once, which starts far fewer comparisons on a common first character such
// as a blank: sixteen places a step where the bytes allow, then one by one.
bool Occurs(const Probe& k, const std::uint8_t* field, int readable) {
  const int last = k.length - k.size;  // the last place the text fits
  int at = 0;
#ifdef __SSE2__
  const __m128i first = _mm_set1_epi8(static_cast<char>(k.folded[0]));
  const __m128i firstFold = _mm_set1_epi8(static_cast<char>(k.fold[0]));
  const __m128i second = _mm_set1_epi8(static_cast<char>(k.folded[1]));
  const __m128i secondFold = _mm_set1_epi8(static_cast<char>(k.fold[1]));
  for (; at <= last && at + 17 <= readable; at += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + at + 1));
    auto places = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(here, firstFold), first),
                      _mm_cmpeq_epi8(_mm_or_si128(next, secondFold), second))));
    if (last - at < 15) places &= (2u << (last - at)) - 1;
    for (; places != 0; places &= places - 1) {
      if (OccursAt(k, field, at + std::countr_zero(places))) return true;
    }
  }
#endif
  std::uint16_t head, headFold, pair;
  std::memcpy(&head, k.folded.data(), sizeof head);
  std::memcpy(&headFold, k.fold.data(), sizeof headFold);
  for (; at <= last; ++at) {
    std::memcpy(&pair, field + at, sizeof pair);
    if ((pair | headFold) == head && OccursAt(k, field, at)) return true;
  }
  return false;
}

// Whether every key's text occurs in its own zol field of `record`, of
// which `readable` bytes may be read (at least the keys' reach).
bool RecordMatches(const Probes& p, const std::uint8_t* record, int readable) {
  for (int i = 0; i < p.count; ++i) {
    const Probe& k = p.keys[static_cast<std::size_t>(i)];
    if (!Occurs(k, record + k.from, readable - k.from)) return false;
  }
  return true;
}

// Reads the record of `bit` in the cursor's group through the data channel
// into RecordBuffer and confirms it. A record that is not there whole is
// damage: Crash 10.
bool ConfirmByRead(ZolHandle& h, const Probes& p, int bit) {
  std::uint8_t* record = Storage().RecordBuffer.data();
  const std::int64_t offset = RecordOffset(RecordNumberAt(h.CurGroup, bit / 8 + 1, bit % 8 + 1), h.RecLen);
  if (h.DataFile.ReadFrom(offset, {record, static_cast<std::size_t>(h.RecLen)}) != h.RecLen) {
    Crash(10, h.DataName);
  }
  return RecordMatches(p, record, MaxRecLen);
}

// Where a group's records start in the data file, and the bytes they take
// (a group the file ends in has fewer: a read of them is only short).
std::int64_t GroupStart(const ZolHandle& h, std::int32_t group) {
  return RecordOffset(RecordNumberAt(group, 1, 1), h.RecLen);
}
std::int64_t GroupSize(const ZolHandle& h) { return std::int64_t{GroupRecords} * h.RecLen; }

// Candidates a group must have to be confirmed in place.
constexpr int DenseCandidates = 32;
// How many candidates ahead of the one tested are prefetched.
constexpr int PrefetchAhead = 8;

// The group's records in place, for the candidates of a group that has
// many: all of its records, or for a group the data file ends in, from its
// first candidate's record to the end of its last one's. Empty when they are
// to be read through the channel: the group has few, a key looks past a
// record's end (at bytes the channel read leaves as they were), or they do
// not all lie within the data file.
struct InPlace {
  std::span<const std::uint8_t> bytes;
  int firstBit = 0;
};

InPlace InPlaceRecords(ZolHandle& h, const Probes& p) {
  if (p.reach > h.RecLen || !HasSetBits(h.Candidates, DenseCandidates)) return {};
  const std::int64_t start = GroupStart(h, h.CurGroup);
  const std::span<const std::uint8_t> group = h.DataFile.MappedBytes(start, GroupSize(h));
  if (!group.empty()) return {group, 0};
  const int first = FirstSetBit(h.Candidates, 0);
  const int last = LastSetBit(h.Candidates, GroupRecords - 1);
  return {h.DataFile.MappedBytes(start + std::int64_t{first} * h.RecLen,
                                 std::int64_t{last - first + 1} * h.RecLen),
          first};
}

// Why a scan in place stopped: at the end of the group's candidates, because
// onMatch said so (at a match), or at a candidate whose line feed read as
// zero (the data file may have been shortened; only the channel can tell).
enum class InPlaceEnd { Candidates, Stopped, Unsure };

// Confirms the candidates after `at` in the direction in place. A match is
// copied to RecordBuffer, confirmed there again (the file may have changed
// meanwhile) and handed to onMatch with the cursor on it. The last record
// tested ends up in RecordBuffer. Past the first candidate, the records a
// few candidates ahead are prefetched. Runs under ReadInPlace: `at` follows
// the candidates handed on, so that a scan cut short goes on from there.
template <class OnMatch>
InPlaceEnd ScanInPlace(ZolHandle& h, const Probes& p, const InPlace& records, int& at,
                       bool forward, OnMatch& onMatch) {
  const auto recLen = static_cast<std::size_t>(h.RecLen);
  const auto recordOf = [&](int bit) {
    return records.bytes.data() + static_cast<std::size_t>(bit - records.firstBit) * recLen;
  };
  int ahead = -1;  // the last candidate prefetched; -2 when none is left
  const auto prefetchNext = [&] {
    if (ahead == -2) return;
    ahead = NextSetBit(h.Candidates, ahead, forward);
    if (ahead < 0) {
      ahead = -2;
      return;
    }
    __builtin_prefetch(recordOf(ahead) + p.keys[0].from);
    __builtin_prefetch(recordOf(ahead) + recLen - 1);
  };
  std::uint8_t* const copy = Storage().RecordBuffer.data();
  const std::uint8_t* tested = nullptr;
  for (int bit = NextSetBit(h.Candidates, at, forward); bit >= 0;
       bit = NextSetBit(h.Candidates, bit, forward)) {
    tested = recordOf(bit);
    if (RecordMatches(p, tested, h.RecLen)) {
      std::memcpy(copy, tested, recLen);
      tested = nullptr;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (copy[recLen - 1] == 0) {
        at = bit;
        return InPlaceEnd::Unsure;
      }
      if (RecordMatches(p, copy, MaxRecLen)) {
        at = bit;
        PlaceCursor(h, bit);
        if (!onMatch()) return InPlaceEnd::Stopped;
      }
    } else {
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (tested[recLen - 1] == 0) {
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
  if (tested) std::memcpy(copy, tested, recLen);
  return InPlaceEnd::Candidates;
}

// Hands each match of the cursor's group after `at` in the direction to
// `onMatch` with the cursor on it, in the order met, until onMatch returns
// false (then false) or the group has no more (then true). A candidate read
// through the channel has the cursor on it while it is read.
template <class OnMatch>
bool WalkGroup(ZolHandle& h, const Probes& p, int at, bool forward, OnMatch& onMatch) {
  if (NextSetBit(h.Candidates, at, forward) < 0) return true;
  const InPlace records = InPlaceRecords(h, p);
  while (!records.bytes.empty()) {
    InPlaceEnd end = InPlaceEnd::Candidates;
    auto run = [&] { end = ScanInPlace(h, p, records, at, forward, onMatch); };
    if (!console::ReadInPlace(records.bytes, run)) break;  // the file shrank: read the rest
    if (end != InPlaceEnd::Unsure) return end == InPlaceEnd::Candidates;
    PlaceCursor(h, at);
    if (ConfirmByRead(h, p, at) && !onMatch()) return false;
  }
  for (int bit = NextSetBit(h.Candidates, at, forward); bit >= 0;
       bit = NextSetBit(h.Candidates, bit, forward)) {
    PlaceCursor(h, bit);
    if (ConfirmByRead(h, p, bit) && !onMatch()) return false;
  }
  return true;
}

// Confirms candidates group by group in Direction, from the cursor, handing
// each match to `onMatch` (Found "Y", RecPos its offset, the cursor on it)
// until onMatch returns false, or until the cursor runs off an end of
// `groups` (Found "N", the cursor at the resting place past that end; false),
// loading the map of every group it enters.
template <class OnMatch>
bool WalkCandidates(ZolHandle& h, GroupRange groups, OnMatch&& onMatch) {
  h.Found = "N";
  const bool forward = Storage().Direction == "R" || Storage().Direction == "KG";
  const Probes probes = ProbesOf(h);
  auto onFound = [&] {
    h.Found = "Y";
    h.RecPos = RecordOffset(RecordNumberAt(h.CurGroup, h.CurByte, h.CurBit), h.RecLen);
    return onMatch();
  };
  int at = CursorBit(h);
  while (WalkGroup(h, probes, at, forward, onFound)) {
    h.Found = "N";
    h.CurGroup += forward ? 1 : -1;
    at = forward ? -1 : GroupRecords;
    if (forward ? h.CurGroup > groups.last : h.CurGroup < groups.first) {
      PlaceCursor(h, forward ? 0 : GroupRecords - 1);
      return false;
    }
    LoadCandidates(h);
  }
  return true;
}

GroupRange AllGroups(const ZolHandle& h) { return {1, h.Groups}; }

// Steps to the next match in Direction, or off an end.
void ScanCandidates(ZolHandle& h) {
  WalkCandidates(h, AllGroups(h), [] { return false; });
}

// Hands each range of the data file that holds candidates of `map`, a map
// of `group`, to onRange(offset, count): candidates less than `near` bytes
// apart in one range.
template <class OnRange>
void ForEachCandidateRange(const ZolHandle& h, std::int32_t group, const CandidateMap& map, std::int64_t near,
                           OnRange onRange) {
  const std::int64_t groupStart = GroupStart(h, group);
  std::int64_t from = -1, to = -1;
  for (int bit = FirstSetBit(map, 0); bit >= 0; bit = FirstSetBit(map, bit + 1)) {
    const std::int64_t at = groupStart + std::int64_t{bit} * h.RecLen;
    if (at > to + near) {
      if (from >= 0) onRange(from, to - from);
      from = at;
    }
    to = at + h.RecLen;
  }
  if (from >= 0) onRange(from, to - from);
}

// How many of a group's query blocks one batch reads for it (the first it
// lacks and those after it in its order), and the most batches: see
// MapsInBatches.
constexpr std::size_t BlocksPerRound = 2;
constexpr int MaxRounds = 12;

// A block read for a group: its bucket and where its bytes lie.
struct ReadBlock {
  std::int32_t bucket;
  const CandidateMap* bytes;
};

const CandidateMap* FindBlock(const std::vector<ReadBlock>& read, std::int32_t bucket) {
  for (const ReadBlock& r : read) {
    if (r.bucket == bucket) return r.bytes;
  }
  return nullptr;
}

// Plays the search through once, as LoadCandidates does it: each group's
// map from the blocks read (of a group still short of one, the AND of those
// before it, or none), and the blocks wanted for the groups short of one.
std::vector<std::pair<std::size_t, std::int32_t>> PlaySearch(const ZolHandle& h, bool lastFirst,
                                                             const std::vector<std::vector<ReadBlock>>& read,
                                                             std::vector<CandidateMap>& maps) {
  std::vector<std::pair<std::size_t, std::int32_t>> wanted;
  BucketCounts records = Storage().BucketRecords;
  const std::size_t count = maps.size();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t g = lastFirst ? count - 1 - k : k;
    CandidateMap& map = maps[g];
    BlockOrder order(h, records);
    bool first = true, whole = true;
    for (std::int32_t bucket; (bucket = order.Next()) != 0; first = false) {
      const CandidateMap* block = FindBlock(read[g], bucket);
      if (!block) {
        wanted.emplace_back(g, bucket);
        for (std::size_t more = 1; more < BlocksPerRound && (bucket = order.Next()) != 0; ++more) {
          if (!FindBlock(read[g], bucket)) wanted.emplace_back(g, bucket);
        }
        whole = false;
        break;
      }
      const AndOutcome anded = AndBlock(map, *block, first);
      records[static_cast<std::size_t>(bucket)] = static_cast<std::uint16_t>(anded.blockRecords);
      if (anded.empty) break;
    }
    if (first) map.fill(whole ? 0xFF : 0);
  }
  return wanted;
}

// Candidate maps of the groups of `groups` (maps[0] is groups.first's) as a
// search walking them (from the last, lastFirst) will make them, the query
// blocks read in batches. The search's LoadCandidates takes each group's
// blocks in an order that follows the blocks read before (BlockOrder), so
// the blocks it will read are found by playing it through, group after
// group, on counts of its own and the blocks read so far; where a group
// wants a block not read yet, that block and the BlocksPerRound - 1 after
// it in the group's order are read in the next batch, and the play starts
// again. Each round reads, for every group still short, about the
// blocks it will read and no more: on this kind of disk each read costs
// about the same, however many are under way. After MaxRounds the search
// reads what is left itself. False where reads cannot be batched.
bool MapsInBatches(ZolHandle& h, GroupRange groups, bool lastFirst, std::vector<CandidateMap>& maps) {
  const auto count = static_cast<std::size_t>(groups.last - groups.first + 1);
  maps.assign(count, CandidateMap{});
  std::deque<CandidateMap> blocks;  // where each block read lies, for good
  std::vector<std::vector<ReadBlock>> read(count);
  for (int round = 0; round < MaxRounds; ++round) {
    const auto wanted = PlaySearch(h, lastFirst, read, maps);
    if (wanted.empty()) break;
    console::ReadBatch reads;
    for (const auto& [g, bucket] : wanted) {
      read[g].push_back({bucket, &blocks.emplace_back()});
      reads.Read(h.IndexFile, BucketBlockOffset(groups.first + static_cast<std::int32_t>(g), bucket), blocks.back());
    }
    if (!reads.Run()) return false;
  }
  return true;
}

// How many threads at once read ahead groups with many candidates: a disk
// streams a file faster to a few readers in order than to many at once, as
// threads searching parts of one zoldex would be (here 69 MB in parts took
// a quarter less time three at a time than fifteen at a time).
constexpr std::ptrdiff_t DenseReaders = 3;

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

// The read ahead in batches: the maps (MapsInBatches), then the candidates
// of every group with a few in one batch, ranges less than Near bytes apart
// in one read (on this kind of disk a read of a page more costs less than
// one more read); meanwhile the groups with many read in order, by at most
// DenseReaders threads at once.
bool ReadAheadInBatches(ZolHandle& h, GroupRange groups, bool lastFirst) {
  std::vector<CandidateMap> maps;
  if (!MapsInBatches(h, groups, lastFirst, maps)) return false;
  constexpr std::int64_t Near = 4096;
  console::ReadBatch fewReads;
  std::vector<std::int32_t> denseGroups;
  for (std::int32_t group = groups.first; group <= groups.last; ++group) {
    const CandidateMap& map = maps[static_cast<std::size_t>(group - groups.first)];
    if (HasSetBits(map, DenseCandidates)) {
      denseGroups.push_back(group);
      continue;
    }
    ForEachCandidateRange(h, group, map, Near, [&](std::int64_t offset, std::int64_t count) {
      fewReads.Fetch(h.DataFile, offset, count);
    });
  }
  // Told its reads are scattered, the channel would not read on ahead.
  if (denseGroups.empty()) h.DataFile.ReadsScattered();
  fewReads.Start();
  if (!denseGroups.empty()) {
    const DenseReader reader;
    std::vector<std::uint8_t> groupBytes(static_cast<std::size_t>(GroupSize(h)));
    for (const std::int32_t group : denseGroups) h.DataFile.ReadFrom(GroupStart(h, group), groupBytes);
  }
  fewReads.Wait();
  return true;
}

// The read ahead one request at a time: every group's query blocks asked
// for, then, as each group's map comes in, the pages of its candidates
// asked for, or a group with many read in one pass.
void ReadAheadOneByOne(ZolHandle& h, GroupRange groups) {
  for (std::int32_t group = groups.first; group <= groups.last; ++group) {
    for (int i = 0; i < h.BucketCount; ++i) {
      h.IndexFile.ReadAhead(BucketBlockOffset(group, h.Buckets[i]), ZolBlockSize);
    }
  }
  std::vector<std::uint8_t> groupBytes;
  bool anyDense = false;
  for (h.CurGroup = groups.first; h.CurGroup <= groups.last; ++h.CurGroup) {
    LoadCandidates(h);
    if (!HasSetBits(h.Candidates, DenseCandidates)) {
      // A disk moves Near bytes in about the time it takes to start one
      // more read.
      constexpr std::int64_t Near = 32768;
      ForEachCandidateRange(h, h.CurGroup, h.Candidates, Near, [&](std::int64_t offset, std::int64_t count) {
        h.DataFile.ReadAhead(offset, count);
      });
      continue;
    }
    anyDense = true;
    groupBytes.resize(static_cast<std::size_t>(GroupSize(h)));
    h.DataFile.ReadFrom(GroupStart(h, h.CurGroup), groupBytes);
  }
  // Told its reads are scattered, the channel would not read on ahead.
  if (!anyDense) h.DataFile.ReadsScattered();
}

// A search of files that are not in memory would wait for each block and
// each candidate in turn. So when a query block of the search's last group
// (far from the header that opening read) is not in memory, the blocks and
// the candidates of the search's groups (`groups`, walked first to last, or
// last to first: lastFirst) are read ahead, many at a time: in batches
// where the system allows (ReadAheadInBatches), else asked for one by one
// (ReadAheadOneByOne).
// Either way a group with many candidates, which its search confirms in
// place, is read in one request, groups in order, so that the system reads
// on ahead across such groups and keeps the pages in large pieces (pages
// asked for one range at a time come in small ones, which a mapping then
// takes far longer to cover, in this search and every later one). The
// search itself then finds them in memory or on their way. The map and
// CurGroup are left to the search's start to set.
void ReadAheadWhenCold(ZolHandle& h, GroupRange groups, bool lastFirst) {
  if (h.BucketCount == 0 || groups.last < groups.first ||
      h.IndexFile.InMemory(BucketBlockOffset(groups.last, h.Buckets[0]), ZolBlockSize)) {
    return;
  }
  h.IndexFile.ReadsScattered();
  if (!ReadAheadInBatches(h, groups, lastFirst)) ReadAheadOneByOne(h, groups);
}

// Read's first steps, for a search of `groups` (from the last, lastFirst):
// the keys parsed and their buckets collected; false, with Active "N", when
// no key is valid.
bool StartSearch(ZolHandle& h, GroupRange groups, bool lastFirst) {
  h.Found = "N";
  h.BucketCount = 0;
  ParseKeys(h);
  if (h.KeyCount == 0) {
    h.Active = "N";
    return false;
  }
  CollectQueryBuckets(h);
  ReadAheadWhenCold(h, groups, lastFirst);
  return true;
}

// Read's start after StartSearch: the cursor before the first record of
// group `first` (1 for Read), that group's map loaded. ReadLast's: the
// resting place past group `last` (the last group for ReadLast), where the
// first step back enters that group and loads its map.
void PlaceAtStart(ZolHandle& h, std::int32_t first) {
  h.CurGroup = first;
  h.CurByte = 1;
  h.CurBit = 0;
  LoadCandidates(h);
  Storage().Direction = "R";
}

void PlaceAtEnd(ZolHandle& h, std::int32_t last) {
  h.CurGroup = last + 1;
  h.CurByte = 1;
  h.CurBit = 1;
  Storage().Direction = "KP";
}

// LookAtReads' test: the keys parsed and their buckets collected, whether a
// query block of the group before the last is not in memory. A probe that
// misses starts the read of what it probes; so the group probed is not the
// last, whose block the search of a range ending there probes
// (ReadAheadWhenCold), which must find it as the disk has it.
bool QueryIsCold(ZolHandle& h) {
  h.BucketCount = 0;
  ParseKeys(h);
  if (h.KeyCount == 0) return false;
  CollectQueryBuckets(h);
  const std::int32_t probed = std::max(1, h.Groups - 1);
  return h.BucketCount > 0 && !h.IndexFile.InMemory(BucketBlockOffset(probed, h.Buckets[0]), ZolBlockSize);
}

}  // namespace

void Read(ZolHandle& h) {
  if (h.OpenState != "Y") Crash(80, h.IndexName);
  if (!StartSearch(h, AllGroups(h), false)) return;
  PlaceAtStart(h, 1);
  ScanCandidates(h);
  h.Active = h.Found;
}

void ReadLast(ZolHandle& h) {
  if (h.OpenState != "Y") Crash(80, h.IndexName);
  if (!StartSearch(h, AllGroups(h), true)) return;
  PlaceAtEnd(h, h.Groups);
  ScanCandidates(h);
  h.Active = h.Found;
}

bool ReadEach(ZolHandle& h, bool lastFirst, GroupRange groups, MatchSink sink, void* context) {
  if (h.OpenState != "Y") Crash(80, h.IndexName);
  groups = {std::max(groups.first, 1), std::min(groups.last, h.Groups)};
  if (groups.last < groups.first) {
    h.Found = "N";
    h.Active = "N";
    return true;
  }
  if (!StartSearch(h, groups, lastFirst)) return true;
  lastFirst ? PlaceAtEnd(h, groups.last) : PlaceAtStart(h, groups.first);
  h.Active = "N";
  bool more = true;
  const bool stopped = WalkCandidates(h, groups, [&] {
    h.Active = "Y";
    Storage().Direction = lastFirst ? "KP" : "KG";
    more = sink(context, h.RecPos);
    return more;
  });
  // Off a range's end that is not the zoldex's, the next group's map is not
  // loaded: the search ends there.
  if (!stopped && (lastFirst ? groups.first > 1 : groups.last < h.Groups)) h.Active = "N";
  return more;
}

bool ReadEach(ZolHandle& h, bool lastFirst, MatchSink sink, void* context) {
  return ReadEach(h, lastFirst, AllGroups(h), sink, context);
}

void ReadKG(ZolHandle& h) {
  if (h.OpenState != "Y") Crash(81, h.IndexName);
  h.Found = "N";
  if (h.Active != "Y" || h.CurGroup > h.Groups) return;
  Storage().Direction = "KG";
  ScanCandidates(h);
}

void ReadKP(ZolHandle& h) {
  if (h.OpenState != "Y") Crash(82, h.IndexName);
  h.Found = "N";
  if (h.Active != "Y" || h.CurGroup < 1) return;
  Storage().Direction = "KP";
  ScanCandidates(h);
}

ReadOutlook LookAtReads(ZolHandle& h) {
  if (h.OpenState != "Y" || h.Groups < 1) return {};
  const auto group = h.CurGroup;
  const auto byte = h.CurByte;
  const auto bit = h.CurBit;
  const auto found = h.Found;
  const auto active = h.Active;
  const CandidateMap candidates = h.Candidates;
  ReadOutlook outlook;
  outlook.cold = QueryIsCold(h);
  if (outlook.cold) {
    h.CurGroup = 1;
    LoadCandidates(h);
    outlook.dense = HasSetBits(h.Candidates, DenseCandidates);
  }
  h.CurGroup = group;
  h.CurByte = byte;
  h.CurBit = bit;
  h.Found = found;
  h.Active = active;
  h.Candidates = candidates;
  return outlook;
}

std::span<const std::uint8_t> FoundRecord(const ZolHandle& h) {
  return {Storage().RecordBuffer.data(), static_cast<std::size_t>(std::clamp(h.RecLen, 0, MaxRecLen))};
}

}  // namespace zolunit
