// The data file and zoldex file formats, the triplet rule and the record
// address: the one definition shared by the builder and the library.
//
// Data file: N fixed-length records, then one Ctrl-Z (26); nothing else, so
// its size is N * RecLen + 1. A record is RecLen bytes: RecLen - 2 bytes of
// text, then CR (13) LF (10); RecLen is at most 4096. Record r (from 1) begins
// at byte (r - 1) * RecLen; column c of its text is the byte at c - 1. A 26
// where a record would begin marks the end of the data.
//
// Zoldex file: Groups groups of 1010 blocks of 512 bytes (517120 bytes a
// group), nothing else. Group g (from 1) starts at (g - 1) * 517120 and covers
// records (g - 1) * 4096 + 1 to g * 4096. Block 0 of group 1 holds the
// header in its first 108 bytes, then zeros; block 0 of later groups is zero.
// Block b (1..1009) of group g is the bitmap of bucket b: byte k (1..512) holds
// records (g - 1) * 4096 + (k - 1) * 8 + 1 .. + 8, the first in the most
// significant bit (mask 80h). A record's bit is set in bucket b when one of
// its zol fields held a triplet hashing to b when it was indexed; bits are
// only ever set.
//
// Header (all text, no terminators): offset 0, 40 bytes: the data file name,
// left-aligned, blank-filled; 40, 6: Groups; 46, 6: RecLen; then for zol field
// j = 1..7 at 52 + 8 * (j - 1): FieldStart in 4, FieldEnd in 4. Numbers are
// decimal, right-aligned, blank-filled on the left, "-" inside the width,
// cut to the width when longer.
//
// Coverage count, beside the header at bytes 108 to 115 of block 0: how many
// records of the data file the zoldex covers, every record 1..n indexed,
// right-aligned decimal as the header's numbers. A build writes it with its
// header: the records it indexed. An append writes it once all its bits are
// written (an interrupted append leaves the old count, and the next one
// indexes those records again, which sets no new bit), and IndexRecord of the
// record right after the covered ones extends it by one; eight zero bytes, as
// in a zoldex built before builds wrote the count, say nothing, and the
// records of the last two groups then count as not covered. A search of the
// query forms reads and hands on only the records the count covers
// (SearchedRecords), whatever bits the others have, and says it did not
// reach the rest.
//
// Worked example: the demonstration indexes 5 records of 72 bytes with zol
// fields 7-24, 26-51, 53-68. Its zoldex is one group, 517120 bytes; the header
// reads "ZOLDEMO.TXT" + 29 blanks, "     1", "    72", "   7  24", "  26  51",
// "  53  68" and four times "   0   0", and its coverage count is "       5".
// Records 1 to 5 have their bits in
// byte 1 of the bucket blocks of group 1, masks 80h, 40h, 20h, 10h and 08h;
// the triplet "FEA" of record 2 sets mask 40h at byte 4 * 512 of the file.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zolunit/zolunit.h"

namespace zolunit {

// TripletBucket on three character codes: (c1 * 65025 + c2 * 255 + c3) in
// 16-bit unsigned arithmetic, mod 1009, plus 1.
constexpr std::int32_t BucketOf(std::uint8_t c1, std::uint8_t c2, std::uint8_t c3) {
  const std::uint16_t v = static_cast<std::uint16_t>(c1 * 65025u + c2 * 255u + c3);
  return static_cast<std::int32_t>(v % ZolBuckets) + 1;
}

// Where record n (from 1) has its bit: group, byte within each bucket block
// of the group (both from 1) and the bit's mask.
struct RecordAddress {
  std::int32_t Group;
  std::int32_t Byte;
  std::uint8_t Mask;
};

// Record n's place among its group's records, 0..4095: its bit's place in
// each bucket block of the group.
constexpr std::int32_t IndexInGroup(std::int32_t recordNumber) { return (recordNumber - 1) % GroupRecords; }

constexpr RecordAddress AddressOfRecord(std::int32_t recordNumber) {
  const std::int32_t i = recordNumber - 1;
  return {i / GroupRecords + 1, IndexInGroup(recordNumber) / 8 + 1, static_cast<std::uint8_t>(0x80u >> (i % 8))};
}

// The record whose bit is bit `bit` (1 = mask 80h .. 8 = mask 01h) of byte
// `byte` in group `group`.
constexpr std::int32_t RecordNumberAt(std::int32_t group, std::int32_t byte, std::int32_t bit) {
  return (group - 1) * GroupRecords + (byte - 1) * 8 + bit;
}

// Byte offset in the data file of record n (from 1).
constexpr std::int64_t RecordOffset(std::int32_t recordNumber, std::int32_t recLen) {
  return std::int64_t{recordNumber - 1} * recLen;
}

// Byte offset in the zoldex file of the block of bucket b (1..1009) in group g.
constexpr std::int64_t BucketBlockOffset(std::int32_t group, std::int32_t bucket) {
  return std::int64_t{group - 1} * GroupBytes + std::int64_t{bucket} * ZolBlockSize;
}

// A character code as the triplet rule takes it: a to z upper-cased, every
// other code as it is.
constexpr std::uint8_t FoldCase(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : c;
}

// The triplet rule. For each defined zol field j = 1..7 in order and each
// start column c from FieldStart to FieldEnd - 2: the characters at columns
// c, c + 1, c + 2 of the record; three blanks are skipped; otherwise the
// triplet is upper-cased (a to z only) and `onTriplet(j, c, bucket)` is
// called. `text` holds the record from column 1; its size covers every field.
template <class OnTriplet>
inline void ForEachTriplet(const std::array<std::int16_t, ZolFields>& fieldStart,
                           const std::array<std::int16_t, ZolFields>& fieldEnd, const std::uint8_t* text,
                           OnTriplet&& onTriplet) {
  for (int j = 0; j < ZolFields; ++j) {
    for (int c = fieldStart[j]; c <= fieldEnd[j] - 2; ++c) {
      const std::uint8_t a = text[c - 1], b = text[c], d = text[c + 1];
      if (a == ' ' && b == ' ' && d == ' ') continue;
      onTriplet(j + 1, c, BucketOf(FoldCase(a), FoldCase(b), FoldCase(d)));
    }
  }
}

// The triplet rule when only the buckets matter: `onBucket(bucket)`.
template <class OnBucket>
inline void ForEachTripletBucket(const std::array<std::int16_t, ZolFields>& fieldStart,
                                 const std::array<std::int16_t, ZolFields>& fieldEnd,
                                 const std::uint8_t* text, OnBucket&& onBucket) {
  // Copies, so that what onBucket writes is not taken to change them; each
  // character is read and upper-cased once, as the window slides on.
  const std::array<std::int16_t, ZolFields> start = fieldStart, end = fieldEnd;
  for (int j = 0; j < ZolFields; ++j) {
    const int last = end[j] - 2;
    if (start[j] > last) continue;
    std::uint8_t a = FoldCase(text[start[j] - 1]), b = FoldCase(text[start[j]]);
    for (int c = start[j]; c <= last; ++c) {
      const std::uint8_t d = FoldCase(text[c + 1]);
      if (a != ' ' || b != ' ' || d != ' ') onBucket(BucketOf(a, b, d));
      a = b;
      b = d;
    }
  }
}

// TripletBucketsOfRun works in steps of this many start columns.
inline constexpr int TripletLanes = 16;

// `count` rounded up to whole steps of TripletBucketsOfRun.
constexpr int RoundUpToLanes(int count) { return (count + TripletLanes - 1) / TripletLanes * TripletLanes; }

// The triplet rule over a run of `count` consecutive start columns at once,
// the form for loops over many records: buckets[k] is the bucket of the
// triplet chars[k], chars[k + 1], chars[k + 2] upper-cased, or 0 when the
// three are blanks; a field's run starts at its FieldStart - 1 and has
// FieldEnd - FieldStart - 1 columns. The count of triplets that are not three
// blanks (those ForEachTripletBucket gives). It works in whole steps: `chars`
// must be readable for RoundUpToLanes(count) + 2 bytes and `buckets`
// writable for RoundUpToLanes(count) entries; what it leaves past `count`
// means nothing.
//
// The same rule as ForEachTripletBucket, sixteen start columns an
// instruction where SSE2 is there: each character folded with a byte
// compare, the hash in 16-bit lanes, and the remainder of 1009 through a
// high multiply by 4156 = floor(2^22 / 1009), whose quotient is the true one
// or one less for every 16-bit value, so one conditional subtraction ends it.
inline int TripletBucketsOfRun(const std::uint8_t* chars, int count, std::uint16_t* buckets) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), blank = _mm_set1_epi8(' ');
  const auto fold = [](__m128i x) {
    const __m128i offset = _mm_sub_epi8(x, _mm_set1_epi8('a'));
    const __m128i lower = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(25)), offset);
    return _mm_sub_epi8(x, _mm_and_si128(lower, _mm_set1_epi8(32)));
  };
  // Eight triplets in 16-bit lanes; `isBlank` all ones where all three are blanks.
  const auto bucketsOf = [](__m128i a, __m128i b, __m128i c, __m128i isBlank) {
    const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(static_cast<short>(65025))),
                                                  _mm_mullo_epi16(b, _mm_set1_epi16(255))),
                                    c);
    const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi16(4156)), 6);
    const __m128i modulus = _mm_set1_epi16(ZolBuckets);
    __m128i r = _mm_sub_epi16(v, _mm_mullo_epi16(q, modulus));  // 0 .. 2 * 1009 - 1
    r = _mm_sub_epi16(r, _mm_and_si128(_mm_cmpgt_epi16(r, _mm_set1_epi16(ZolBuckets - 1)), modulus));
    return _mm_andnot_si128(isBlank, _mm_add_epi16(r, _mm_set1_epi16(1)));
  };
  const auto load = [chars](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + at)); };
  // Per step, the lanes of the run (all but the last step's tail) count
  // their blanks into two 64-bit sums.
  const __m128i laneIndex = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i blanks = zero;
  for (int k = 0; k < count; k += TripletLanes) {
    const __m128i a = fold(load(k)), b = fold(load(k + 1)), c = fold(load(k + 2));
    const __m128i isBlank =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, blank), _mm_cmpeq_epi8(b, blank)), _mm_cmpeq_epi8(c, blank));
    const __m128i low = bucketsOf(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                  _mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(isBlank, isBlank));
    const __m128i high = bucketsOf(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                   _mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(isBlank, isBlank));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buckets + k), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buckets + k + 8), high);
    const __m128i inRun = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(std::min(count - k, TripletLanes))), laneIndex);
    blanks = _mm_add_epi64(blanks, _mm_sad_epu8(_mm_and_si128(_mm_and_si128(isBlank, inRun), _mm_set1_epi8(1)), zero));
  }
  return count - _mm_cvtsi128_si32(blanks) - _mm_cvtsi128_si32(_mm_unpackhi_epi64(blanks, blanks));
#else
  int entries = 0;
  for (int k = 0; k < count; ++k) {
    const std::uint8_t a = FoldCase(chars[k]), b = FoldCase(chars[k + 1]), c = FoldCase(chars[k + 2]);
    const bool blank = a == ' ' && b == ' ' && c == ' ';
    buckets[k] = blank ? 0 : static_cast<std::uint16_t>(BucketOf(a, b, c));
    entries += blank ? 0 : 1;
  }
  return entries;
#endif
}

// The 108 bytes of the header that WriteHeader writes for a handle.
std::array<char, HeaderBuffSize> FormatHeader(const ZolHandle& h);

// Pascal-style right-aligned decimal: blank-filled on the left to `width`,
// "-" inside the width, cut to its first `width` characters when longer.
std::string FormatRightAligned(std::int64_t value, int width);

// The header's values as OpenFiles reads them, or the code of the first field
// that is damaged (61 Groups, 62 RecLen, 63 a start column, 64 an end column).
struct HeaderValues {
  console::Text<40> DataName;
  std::int32_t Groups = 0;
  std::int32_t RecLen = 0;
  std::array<std::int16_t, ZolFields> FieldStart{};
  std::array<std::int16_t, ZolFields> FieldEnd{};
};
struct HeaderReading {
  HeaderValues values;
  std::int16_t damageCode = 0;     // 0 when the header is sound
  std::int16_t damagedField = 0;   // the zol field (1..7) of a 63 or 64
};
HeaderReading ParseHeader(const std::array<char, HeaderBuffSize>& header);

// The key spec of zol fields as the builder takes it: the from-to column
// ranges of the defined fields (start column not 0) in field order,
// comma-separated ("7-24,26-51,53-68"); the undefined ones are left out.
std::string KeySpecOf(const std::array<std::int16_t, ZolFields>& fieldStart,
                      const std::array<std::int16_t, ZolFields>& fieldEnd);

// The coverage count's place and width in the zoldex file.
inline constexpr int CoverageOffset = HeaderBuffSize;
inline constexpr int CoverageWidth = 8;
std::array<char, CoverageWidth> FormatCoverage(std::int32_t records);
// The count the bytes hold, or -1 when they hold none (zeros, or anything
// that is not a count from 0 up).
std::int32_t ParseCoverage(const std::array<char, CoverageWidth>& bytes);
// The coverage count the zoldex open in `zoldex` holds, -1 for none;
// nullopt when it cannot be read (a file cut inside it).
std::optional<std::int32_t> ReadCoverage(console::File& zoldex);
// The coverage count `h`'s zoldex holds, -1 for none; a failed read ends
// the program through Crash (60).
std::int32_t ReadCoverage(ZolHandle& h);
// Writes `records` as `h`'s zoldex's coverage count (Crash 40 when refused).
void WriteCoverageCount(ZolHandle& h, std::int32_t records);
// The first record (counted from 0) that `h`'s zoldex may not cover: its
// coverage count, or without one the first of its last group.
std::int64_t FirstMaybeUncovered(ZolHandle& h);
// The records a search of the query forms (SearchEach) reads and hands on,
// from the first: those `h`'s zoldex covers by its coverage count, or
// without one the committed records of its data file (CommittedDataSize).
// The records after them are not yet indexed (an append cut short may have
// set some of their bits), and a search leaves them all out.
std::int64_t SearchedRecords(ZolHandle& h);

}  // namespace zolunit
