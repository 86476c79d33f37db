// The search: Read starts a search from record 1 with the handle's Keys,
// ReadLast one from the last record backward; ReadKG goes on forward and
// ReadKP backward from the cursor.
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
// leaves the cursor at (Groups + 1, 1, 1), off the start at (0, 512, 8), and
// Candidates always belongs to the group the cursor is in when a bit is
// tested: entering another group reloads it.
//
// Candidates are read in place (File::ReadMapped): a walk over thousands of
// matches is then not a system call per candidate. Bucket blocks, three or so
// scattered ones per group, are read through the channel, which costs less
// here than a page fault each.
#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "console/conunit.h"
#include "zolunit/format.h"
#include "zolunit/keyrule.h"
#include "zolunit/storage.h"
#include "zolunit/zolunit.h"

namespace zolunit {

using console::String;
using console::Text;
using console::UpperChar;

namespace {

using CandidateMap = std::array<std::uint8_t, ZolBlockSize>;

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

// Candidates for CurGroup: all ones, ANDed with the block of each query
// bucket. A bucket listed twice is read once, since a second AND of the same
// block changes nothing.
void LoadCandidates(ZolHandle& h) {
  h.Candidates.fill(0xFF);
  const auto& block = Storage().BlockBuffer;
  const auto first = h.Buckets.begin();
  for (int i = 0; i < h.BucketCount; ++i) {
    if (std::find(first, first + i, h.Buckets[i]) != first + i) continue;
    ReadBucketBlock(h, h.CurGroup, h.Buckets[i]);
    for (int n = 0; n < ZolBlockSize; ++n) h.Candidates[n] &= block[n];
  }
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

int CursorBit(const ZolHandle& h) { return (h.CurByte - 1) * 8 + h.CurBit - 1; }

void PlaceCursor(ZolHandle& h, int bit) {
  h.CurByte = bit / 8 + 1;
  h.CurBit = static_cast<std::int16_t>(bit % 8 + 1);
}

// Moves the cursor in Direction to the next set bit of the candidate map,
// exactly where stepping one bit at a time would first meet one, loading the
// map of every group it enters. False when it runs past the last group or
// before the first, with the cursor at its resting place.
bool StepCursor(ZolHandle& h) {
  const bool forward = Storage().Direction == "R" || Storage().Direction == "KG";
  int at = CursorBit(h);
  for (;;) {
    const int next = forward ? FirstSetBit(h.Candidates, at + 1) : LastSetBit(h.Candidates, at - 1);
    if (next >= 0) {
      PlaceCursor(h, next);
      return true;
    }
    h.CurGroup += forward ? 1 : -1;
    at = forward ? -1 : GroupRecords;
    if (forward ? h.CurGroup > h.Groups : h.CurGroup < 1) {
      PlaceCursor(h, forward ? 0 : GroupRecords - 1);
      return false;
    }
    LoadCandidates(h);
  }
}

// The text of zol field f (1..7) of the record in RecordBuffer: its columns
// FieldStart..FieldEnd upper-cased, at most 255 of them; empty for a field
// the zoldex does not define.
String FieldText(const ZolHandle& h, int f) {
  const auto& record = Storage().RecordBuffer;
  const int start = h.FieldStart[f - 1];
  const int end = std::min<int>(h.FieldEnd[f - 1], MaxRecLen);
  String text;
  if (start < 1) return text;
  for (int c = start; c <= end && text.size() < String::MaxLength; ++c) {
    text += UpperChar(static_cast<char>(record[c - 1]));
  }
  return text;
}

// Whether every key's text occurs in its own zol field of the record in
// RecordBuffer.
bool RecordMatches(const ZolHandle& h) {
  bool matches = true;
  for (int i = 0; i < h.KeyCount; ++i) {
    const int field = h.KeyField[i][0] - '0';
    if (FieldText(h, field).view().find(h.KeyText[i].view()) == std::string_view::npos) {
      matches = false;
    }
  }
  return matches;
}

// Steps and confirms candidates until one matches (Found "Y", RecPos its
// offset) or the cursor runs off an end (Found "N").
void ScanCandidates(ZolHandle& h) {
  h.Found = "N";
  const std::span<std::uint8_t> record(Storage().RecordBuffer.data(),
                                       static_cast<std::size_t>(h.RecLen));
  while (StepCursor(h)) {
    const std::int64_t offset =
        RecordOffset(RecordNumberAt(h.CurGroup, h.CurByte, h.CurBit), h.RecLen);
    if (h.DataFile.ReadMapped(offset, record) != h.RecLen) Crash(10, h.DataName);
    if (RecordMatches(h)) {
      h.Found = "Y";
      h.RecPos = offset;
      return;
    }
  }
}

// Read's first steps: the keys parsed and their buckets collected; false,
// with Active "N", when no key is valid.
bool StartSearch(ZolHandle& h) {
  h.Found = "N";
  h.BucketCount = 0;
  ParseKeys(h);
  if (h.KeyCount == 0) {
    h.Active = "N";
    return false;
  }
  CollectQueryBuckets(h);
  return true;
}

}  // namespace

void Read(ZolHandle& h) {
  if (h.OpenState != "Y") Crash(80, h.IndexName);
  if (!StartSearch(h)) return;
  h.CurGroup = 1;
  h.CurByte = 1;
  h.CurBit = 0;
  LoadCandidates(h);
  Storage().Direction = "R";
  ScanCandidates(h);
  h.Active = h.Found;
}

void ReadLast(ZolHandle& h) {
  if (h.OpenState != "Y") Crash(80, h.IndexName);
  if (!StartSearch(h)) return;
  // The resting place past the end: the first step back enters the last
  // group and loads its map.
  h.CurGroup = h.Groups + 1;
  h.CurByte = 1;
  h.CurBit = 1;
  Storage().Direction = "KP";
  ScanCandidates(h);
  h.Active = h.Found;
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

std::span<const std::uint8_t> FoundRecord(const ZolHandle& h) {
  return {Storage().RecordBuffer.data(), static_cast<std::size_t>(std::clamp(h.RecLen, 0, MaxRecLen))};
}

}  // namespace zolunit
