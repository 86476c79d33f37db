// The run-time heap: mark, allocate, release.
//
// Blocks are taken in order; a mark records how many are taken, and release
// frees every block taken since that mark. An allocation that cannot be
// satisfied ends the program with RuntimeError 203.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace console {

using HeapMarker = std::size_t;

HeapMarker MarkHeap();
std::span<std::uint8_t> Allocate(std::size_t bytes);
void ReleaseHeap(HeapMarker mark);
// Caps the bytes the heap may hold at once (tests of a full heap);
// NoHeapLimit lifts the cap.
inline constexpr std::size_t NoHeapLimit = static_cast<std::size_t>(-1);
void SetHeapLimit(std::size_t bytes);

}  // namespace console
