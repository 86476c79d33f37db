// ZOLUNIT's working storage: the last data record read, the last bucket
// block read or written, and the direction of the search that is running.
// Each thread has its own, shared by every handle the thread uses: within a
// thread one library operation runs at a time, and operations on different
// handles may alternate call by call, since everything a search goes on with
// lives in its handle. Threads may search different handles at once; one
// handle is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>

#include "console/text.h"
#include "zolunit/zolunit.h"

namespace zolunit {

struct WorkingStorage {
  // The last candidate the search read, or the record IndexRecord read back.
  std::array<std::uint8_t, MaxRecLen> RecordBuffer{};
  // The last bucket block read or written.
  std::array<std::uint8_t, ZolBlockSize> BlockBuffer{};
  // "R" (Read), "KG" (ReadKG) or "KP" (ReadKP): the search steps forward for
  // "R" and "KG", backward for anything else.
  console::Text<2> Direction;
  // For each bucket (1..1009), how many records its block had in the group
  // where this thread last read it: the search ANDs a group's sparse query
  // blocks first, so that a map that comes out empty does so after fewer
  // reads. A hint only, whatever handle it came from: any order gives the
  // same map.
  std::array<std::uint16_t, ZolBuckets + 1> BucketRecords{};
};

// The calling thread's working storage. (Reached through a function, not as
// an extern thread_local object: with the undefined behaviour sanitizer at
// -O3, g++ 12 tests such an object's address for null by the flags of an add
// that the linker turns into a lea, and reports a null pointer that is not
// there.)
WorkingStorage& Storage();

// Reads the block of `bucket` in `group` of the handle's zoldex into
// Storage().BlockBuffer. A block that cannot be read whole is damage: Crash
// 65 with IndexName.
void ReadBucketBlock(ZolHandle& h, std::int32_t group, std::int32_t bucket);

// Takes Groups afresh from the zoldex header (Crash 60 when it is short, 61
// when its group count is damaged), for a writer holding the update lock:
// another program may have grown the zoldex since this handle read it.
void ReloadGroups(ZolHandle& h);

}  // namespace zolunit
