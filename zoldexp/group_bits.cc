// Setting one group's bits; see group_bits.h.
#include "zoldexp/group_bits.h"

#include <algorithm>
#include <cstring>

#include "zolunit/format.h"

using zolunit::RoundUpToLanes;
using zolunit::TripletBucketsOfRun;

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

// No triplet takes a branch: an all-blank one sets its bit in the spare word.
std::int64_t GroupBits::Add(std::int32_t index, const std::uint8_t* record, std::size_t readable) {
  if (index / 64 != word_) Flush();
  word_ = index / 64;
  const int bit = index % 64 / 8 * 8 + 7 - index % 8;
  const std::uint64_t mask = std::uint64_t{1} << bit;
  if (readable < readable_) {
    std::memcpy(padded_.data(), record, recLen_);
    record = padded_.data();
  }
  std::int64_t entries = 0;
  for (const Run& run : runs_) {
    TripletBucketsOfRun(record + run.offset, run.count, row_.data());
    for (int k = 0; k < run.count; ++k) {
      words_[row_[k]] |= mask;
      entries += row_[k] != 0 ? 1 : 0;
    }
  }
  return entries;
}

// Every word is stored, zero or not (no branch to mispredict): its 8 bytes
// are still zeros, and no other flush writes them.
void GroupBits::Flush() {
  if (word_ < 0) return;
  std::uint8_t* at = image_.data() + word_ * 8;
  for (std::uint64_t& word : std::span(words_).subspan(1)) {
    std::uint8_t bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<std::uint8_t>(word >> (8 * k));
    std::memcpy(at, bytes, sizeof bytes);
    word = 0;
    at += zolunit::ZolBlockSize;
  }
  words_[0] = 0;
  word_ = -1;
}
