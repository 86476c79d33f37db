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
#include <memory>
#include <span>

#include "console/text.h"
#include "zolunit/read_ahead.h"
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
// `ahead`, when given: what was read ahead for the zoldex (through
// KeysNarrowing), taken from there; else the walk reads ahead itself when
// its files are not in memory.
using KeyWalkSink = bool (*)(void* context, std::int64_t recPos, std::span<const std::uint8_t> record);
KeyWalk WalkKeys(ZolHandle& h, const std::array<console::Text<30>, ZolFields>& keys, bool lastFirst,
                 GroupRange groups, KeyWalkSink sink, void* context, const ZoldexAhead* ahead);

// The narrowing of `keys` for a read ahead: each group's plan, its blocks
// in the plan's order, for one zoldex or several.
class KeysNarrowing final : public Narrowing {
 public:
  explicit KeysNarrowing(const std::array<console::Text<30>, ZolFields>& keys);
  ~KeysNarrowing();
  KeysNarrowing(const KeysNarrowing&) = delete;
  KeysNarrowing& operator=(const KeysNarrowing&) = delete;
  bool Narrow(const ZoldexAhead& ahead, std::int32_t group, int most, CandidateMap& map,
              std::vector<std::int32_t>& wanted) override;
  bool Sparse(const CandidateMap& map) const override;

 private:
  struct Plans;
  std::unique_ptr<Plans> plans_;
};

}  // namespace zolunit
