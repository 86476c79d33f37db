// The run-time heap: mark, allocate, release, and the full-heap stop.
#include "console/heap.h"

#include <gtest/gtest.h>

#include "console/program.h"
#include "testing/console.h"
#include "testing/run_program.h"

namespace console {

namespace {

TEST(Heap, ReleaseFreesEveryBlockTakenSinceTheMark) {
  ResetForTest();
  const HeapMarker start = MarkHeap();
  auto kept = Allocate(10);
  kept[0] = 42;
  const HeapMarker mark = MarkHeap();
  // These may regrow the heap's outer vector, which moves the inner ones without copying their
  // bytes, so the span in kept stays valid.
  auto a = Allocate(4000);
  auto b = Allocate(65532);
  EXPECT_EQ(a.size(), 4000u);
  EXPECT_EQ(b.size(), 65532u);
  EXPECT_EQ(b[65531], 0);
  EXPECT_NE(a.data(), b.data());
  ReleaseHeap(mark);
  // A mark is a block count, so equality shows both later blocks are gone.
  EXPECT_EQ(MarkHeap(), mark);
  EXPECT_EQ(kept[0], 42);  // taken before the mark: still there
  ReleaseHeap(start);
  EXPECT_EQ(MarkHeap(), start);
}

TEST(Heap, AnAllocationTheHeapCannotSatisfyStopsWith203) {
  ResetForTest();
  SetHeapLimit(5000);
  Allocate(4000);
  int code = 0;
  const std::string out = CaptureOutput(1, [&] {
    try {
      // With nothing else held, 5000 - 4000 leaves 1000 bytes, so 1001 is the smallest request
      // refused.
      Allocate(1001);
    } catch (const ProgramExit& e) {
      code = e.code;
    }
  });
  EXPECT_EQ(code, 203);
  EXPECT_EQ(out, "Runtime error 203 at Allocate.\n");
}

}  // namespace

}  // namespace console
