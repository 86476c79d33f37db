// The confirmation: whether a record's zol fields hold every key's text,
// case-blind, each in the key's own field. The search asks it of every
// candidate the map lets through, so the map may over-select but results
// are exact. Inline, since the scan of a group in place asks it of
// thousands of records a millisecond.
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "zolunit/plan.h"

namespace zolunit {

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

// The probes of the query's keys, with the handle's zol field columns.
Probes ProbesOf(const Query& q, const ZolHandle& h);

// Whether the key's text occurs at `at` in the upper-cased bytes of
// `field`, its first two characters known to.
inline bool OccursAt(const Probe& k, const std::uint8_t* field, int at) {
  int n = 2;
  while (n < k.size && (field[at + n] | k.fold[n]) == k.folded[n]) ++n;
  return n == k.size;
}

// Whether the key's text occurs in the upper-cased bytes of `field`, of
// which `readable` may be read (at least the field's). A key text has at
// least three characters, so each place is first tested on its first two at
// once, which starts far fewer comparisons on a common first character such
// as a blank: sixteen places a step where the bytes allow, then one by one.
inline bool Occurs(const Probe& k, const std::uint8_t* field, int readable) {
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
inline bool RecordMatches(const Probes& p, const std::uint8_t* record, int readable) {
  for (int i = 0; i < p.count; ++i) {
    const Probe& k = p.keys[static_cast<std::size_t>(i)];
    if (!Occurs(k, record + k.from, readable - k.from)) return false;
  }
  return true;
}

}  // namespace zolunit
