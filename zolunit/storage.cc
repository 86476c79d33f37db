// ZOLUNIT's module-level buffers and the one way a bucket block is read.
#include "zolunit/storage.h"

#include "zolunit/format.h"

namespace zolunit {

using console::Text;

std::array<std::uint8_t, MaxRecLen> RecordBuffer{};
std::array<std::uint8_t, ZolBlockSize> BlockBuffer{};
Text<2> Direction;

void ReadBucketBlock(ZolHandle& h, std::int32_t group, std::int32_t bucket) {
  if (h.IndexFile.ReadFrom(BucketBlockOffset(group, bucket), BlockBuffer) != ZolBlockSize) {
    Crash(65, h.IndexName);
  }
}

}  // namespace zolunit
