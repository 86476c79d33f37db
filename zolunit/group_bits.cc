// Setting one group's bits; see group_bits.h.
#include "zolunit/group_bits.h"

#include <algorithm>
#include <cstring>

#include "zolunit/format.h"

using zolunit::RoundUpToLanes;
using zolunit::TripletBucketsOfRun;

namespace {

// The word's 8 bytes at `to`, its lowest first.
void StoreLittleEndian(std::uint64_t word, std::uint8_t* to) {
  std::uint8_t bytes[8];
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<std::uint8_t>(word >> (8 * k));
  std::memcpy(to, bytes, sizeof bytes);
}

// The word whose bytes, its lowest first, are at `from`.
std::uint64_t LoadLittleEndian(const std::uint8_t* from) {
  std::uint64_t word = 0;
  for (int k = 7; k >= 0; --k) word = word << 8 | from[k];
  return word;
}

}  // namespace

GroupBits::GroupBits(std::span<std::uint8_t> image, const std::array<std::int16_t, zolunit::ZolFields>& fieldStart,
                     const std::array<std::int16_t, zolunit::ZolFields>& fieldEnd, std::int32_t recLen)
    : image_(image), recLen_(static_cast<std::size_t>(recLen)) {
  std::size_t longest = 0;
  for (int j = 0; j < zolunit::ZolFields; ++j) {
    const int count = fieldEnd[j] - fieldStart[j] - 1;
    if (count < 1) continue;
    const auto offset = static_cast<std::size_t>(fieldStart[j] - 1);
    const auto steps = static_cast<std::size_t>(RoundUpToLanes(count));
    runs_.push_back({offset, count});
    readable_ = std::max(readable_, offset + steps + 2);
    longest = std::max(longest, steps);
  }
  padded_.resize(std::max(readable_, recLen_));
  row_.resize(longest);
}

// No triplet takes a branch: an all-blank one sets its bit in the spare
// word.
std::int64_t GroupBits::Add(std::int32_t index, const std::uint8_t* record, std::size_t readable) {
  if (index / Gathered != slice_) Flush();
  slice_ = index / Gathered;
  const int inSlice = index % Gathered;
  Plane& plane = planes_[static_cast<std::size_t>(inSlice / 64)];
  const std::uint64_t mask = std::uint64_t{1} << (inSlice % 64 / 8 * 8 + 7 - inSlice % 8);
  if (readable < readable_) {
    std::memcpy(padded_.data(), record, recLen_);
    record = padded_.data();
  }
  std::int64_t entries = 0;
  for (const Run& run : runs_) {
    entries += TripletBucketsOfRun(record + run.offset, run.count, row_.data());
    const std::uint16_t* bucket = row_.data();
    const std::uint16_t* const end = bucket + run.count;
    for (; end - bucket >= 4; bucket += 4) {
      plane[bucket[0]] |= mask;
      plane[bucket[1]] |= mask;
      plane[bucket[2]] |= mask;
      plane[bucket[3]] |= mask;
    }
    for (; bucket < end; ++bucket) plane[*bucket] |= mask;
  }
  return entries;
}

void GroupBits::Finish() {
  Flush();
  ZeroSlicesUpTo(end_);
  written_ = 0;
  end_ = zolunit::GroupRecords / Gathered;
  bytes_ = PartBytes::Replace;
}

void GroupBits::StartPart(std::span<std::uint8_t> image, std::int32_t first, std::int32_t end, PartBytes bytes) {
  image_ = image;
  written_ = first / Gathered;
  end_ = end / Gathered;
  bytes_ = bytes;
}

// Every word is stored, zero or not (no branch to mispredict), and no other
// flush of the group writes its slice; a part that adds stores each word
// with the bits its bytes held.
void GroupBits::Flush() {
  if (slice_ < 0) return;
  ZeroSlicesUpTo(slice_);
  std::uint8_t* at = image_.data() + slice_ * (Gathered / 8);
  for (std::size_t b = 1; b <= std::size_t{zolunit::ZolBuckets}; ++b) {
    for (std::size_t h = 0; h < planes_.size(); ++h) {
      std::uint64_t word = planes_[h][b];
      if (bytes_ == PartBytes::Add) word |= LoadLittleEndian(at + 8 * h);
      StoreLittleEndian(word, at + 8 * h);
    }
    at += zolunit::ZolBlockSize;
  }
  planes_ = {};
  written_ = slice_ + 1;
  slice_ = -1;
}

void GroupBits::ZeroSlicesUpTo(std::int32_t end) {
  if (end <= written_) return;
  if (bytes_ == PartBytes::Add) {
    written_ = end;
    return;
  }
  const auto from = static_cast<std::size_t>(written_ * (Gathered / 8));
  const auto bytes = static_cast<std::size_t>((end - written_) * (Gathered / 8));
  for (std::size_t b = 0; b < std::size_t{zolunit::ZolBuckets}; ++b)
    std::memset(image_.data() + b * zolunit::ZolBlockSize + from, 0, bytes);
  written_ = end;
}
