// The walk of keys in the handle's own key form (a zol field digit and a
// text, as Keys holds them) through the search plan and its sources, for a
// caller that is not Read: the query search hands it a query that is one
// AND of plain texts, which the plan's block order, its reads ahead and its
// confirmation in place search far faster than a walk of its own (whole
// zolfind runs, 1M records, warm, load average 11: 2FEATH 18.1 ms to 12.3,
// 2INC 29.7 to 22.9, 2VID of the wide records 22.4 to 12.5).
//
// Unlike ReadEach, it leaves the handle's read state as it found it: Keys,
// the query stored from them, the cursor, Candidates, Found, Active and the
// thread's Direction. RecPos and FoundRecord tell the match during the
// sink's call, and the last match after.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "console/text.h"
#include "zolunit/zolunit.h"

namespace zolunit {

// What the walk did: whether it ran off the end (false: the sink stopped
// it), the bucket blocks it ANDed and the candidate records it tested.
struct KeyWalk {
  bool complete = true;
  std::int64_t blocksRead = 0;
  std::int64_t recordsTested = 0;
};

// Hands each match of `keys` (those the key rule accepts) within `groups`
// (clamped to the zoldex's) to sink(context, recPos, record), in file order
// or, lastFirst, last first, the record's RecLen bytes valid during the
// call, until sink returns false. The handle is open for searching.
using KeyWalkSink = bool (*)(void* context, std::int64_t recPos, std::span<const std::uint8_t> record);
KeyWalk WalkKeys(ZolHandle& h, const std::array<console::Text<30>, ZolFields>& keys, bool lastFirst,
                 GroupRange groups, KeyWalkSink sink, void* context);

}  // namespace zolunit
