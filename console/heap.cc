// The run-time heap: blocks in the order taken, released back to a mark.
// Each block is its own zeroed allocation, so a block stays where it is
// while later ones come and go. A limit on the bytes held (for tests; none
// by default) makes an allocation fail as a full heap would.
#include "console/heap.h"

#include <new>
#include <vector>

#include "console/internal.h"
#include "console/program.h"

namespace console {

namespace {

struct Heap {
  std::vector<std::vector<std::uint8_t>> blocks;
  std::size_t held = 0;
  std::size_t limit = NoHeapLimit;
};

Heap& TheHeap() {
  static Heap heap;
  return heap;
}

}  // namespace

HeapMarker MarkHeap() { return TheHeap().blocks.size(); }

std::span<std::uint8_t> Allocate(std::size_t bytes) {
  Heap& heap = TheHeap();
  if (bytes > heap.limit - heap.held) RuntimeError(203, "Allocate");
  try {
    heap.blocks.emplace_back(bytes);
  } catch (const std::bad_alloc&) {
    RuntimeError(203, "Allocate");
  }
  heap.held += bytes;
  return heap.blocks.back();
}

void ReleaseHeap(HeapMarker mark) {
  Heap& heap = TheHeap();
  while (heap.blocks.size() > mark) {
    heap.held -= heap.blocks.back().size();
    heap.blocks.pop_back();
  }
}

void SetHeapLimit(std::size_t bytes) { TheHeap().limit = bytes; }


}  // namespace console
