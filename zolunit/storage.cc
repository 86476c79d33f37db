// ZOLUNIT's per-thread working storage and the one way a bucket block is read.
#include "zolunit/storage.h"

#include <memory>

#include "zolunit/format.h"

namespace zolunit {

WorkingStorage& Storage() {
  thread_local const auto storage = std::make_unique<WorkingStorage>();
  return *storage;
}

void ReadBucketBlock(ZolHandle& h, std::int32_t group, std::int32_t bucket) {
  if (h.IndexFile.ReadFrom(BucketBlockOffset(group, bucket), Storage().BlockBuffer) != ZolBlockSize) {
    Crash(65, h.IndexName);
  }
}

}  // namespace zolunit
