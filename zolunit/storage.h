// ZOLUNIT's module-level storage, shared by every handle: the last data
// record read, the last bucket block read or written, and the direction of
// the search that is running. Because all handles share it, one library
// operation runs at a time; operations on different handles may alternate
// call by call, since everything a search goes on with lives in its handle.
#pragma once

#include <array>
#include <cstdint>

#include "console/text.h"
#include "zolunit/zolunit.h"

namespace zolunit {

// The last candidate the search read, or the record IndexRecord read back.
extern std::array<std::uint8_t, MaxRecLen> RecordBuffer;
// The last bucket block read or written.
extern std::array<std::uint8_t, ZolBlockSize> BlockBuffer;
// "R" (Read), "KG" (ReadKG) or "KP" (ReadKP): the search steps forward for
// "R" and "KG", backward for anything else.
extern console::Text<2> Direction;

// Reads the block of `bucket` in `group` of the handle's zoldex into
// BlockBuffer. A block that cannot be read whole is damage: Crash 65 with
// IndexName.
void ReadBucketBlock(ZolHandle& h, std::int32_t group, std::int32_t bucket);

}  // namespace zolunit
