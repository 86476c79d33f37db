// Ranges of a data file read ahead of a search's walk, kept for it, and
// found again by their offsets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zolunit {

// Ranges of the data file read ahead of a walk, kept for it: each range's
// offset and size, where its bytes lie in `bytes`, and how many of them the
// read came to (-1 when it failed or was not made).
struct KeptRecords {
  struct Range {
    std::int64_t offset;
    std::int64_t count;
    std::size_t at;
    std::int64_t got;
  };
  std::vector<Range> ranges;  // in file order, once placed
  std::vector<std::uint8_t> bytes;

  // Puts the ranges added in file order, each given its place in `bytes`,
  // which is made to hold them all, for a read of each there.
  void Place() {
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
    std::size_t at = 0;
    for (Range& r : ranges) {
      r.at = at;
      at += static_cast<std::size_t>(r.count);
    }
    bytes.resize(at);
  }

  // The `count` bytes at `offset` when one range read them all, else null.
  const std::uint8_t* Find(std::int64_t offset, std::int64_t count) const {
    auto after = std::upper_bound(ranges.begin(), ranges.end(), offset,
                                  [](std::int64_t o, const Range& r) { return o < r.offset; });
    if (after == ranges.begin()) return nullptr;
    const Range& r = *--after;
    if (offset + count > r.offset + r.got) return nullptr;
    return bytes.data() + r.at + static_cast<std::size_t>(offset - r.offset);
  }
};

}  // namespace zolunit
