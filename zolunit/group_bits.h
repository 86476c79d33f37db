// Setting one group's bits: the builder's inner loop.
//
// A GroupBits fills the bucket blocks 1..1009 of one group (an image of
// 1009 * 512 bytes, whatever it held before) from the group's records, added
// in order, record 0..4095 of the group each; once Finish returns, every byte
// of the image is written, zeros for the records not added.
//
// It gathers 256 records at a time: a record's triplets set its bit in a
// word per bucket, words that stay in the fastest cache (32 KiB of them),
// and the gathered words then go into the image, a slice of 32 bytes of each
// bucket block that nothing else writes; so each cache line of the image
// is touched twice a group rather than once per triplet. The image's bytes
// are those of setting each triplet's bit straight into its block, since
// setting a bit is an OR and ORs give the same bits in any order.
//
// A group may also be filled in parts (StartPart), each by a GroupBits of
// its own, side by side on several threads: a part is whole slices of
// records, and a GroupBits writes no byte outside its part's slices, so
// that the parts' bytes are apart. A part either replaces its bytes or adds
// its bits to the ones they hold (the group's bits as they stand on disk).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zolunit/zolunit.h"

class GroupBits {
 public:
  // For records of `recLen` bytes indexed by the zol fields given.
  GroupBits(std::span<std::uint8_t> image, const std::array<std::int16_t, zolunit::ZolFields>& fieldStart,
            const std::array<std::int16_t, zolunit::ZolFields>& fieldEnd, std::int32_t recLen);

  // Record `index` (0..4095) of the group, after the ones before it, with
  // `readable` bytes from its start that may be read (its own and any that
  // follow it in memory); the count of its triplet entries.
  std::int64_t Add(std::int32_t index, const std::uint8_t* record, std::size_t readable);

  // Completes the image, and makes the GroupBits ready for the next group.
  void Finish();

  // What Finish leaves in a part's bytes: the bits of the records added
  // alone (zeros where none is set), or those bits added to what they held.
  enum class PartBytes { Replace, Add };
  // Makes the records from now to Finish those of records first..end - 1
  // (multiples of Gathered, 0..4096) of a group in `image`: Finish writes
  // only their bytes, as `bytes` says, and the GroupBits then goes on with
  // whole groups in `image`, replacing.
  void StartPart(std::span<std::uint8_t> image, std::int32_t first, std::int32_t end, PartBytes bytes);

  // Records gathered at a time: a part's bounds are multiples of it.
  static constexpr int Gathered = 256;

 private:
  // A zol field's start columns: the first triplet's offset in the record
  // and the number of triplets.
  struct Run {
    std::size_t offset;
    int count;
  };

  std::span<std::uint8_t> image_;
  std::vector<Run> runs_;
  std::size_t recLen_;
  std::size_t readable_ = 0;          // bytes from a record's start its runs read
  std::vector<std::uint8_t> padded_;  // a record copied, when fewer are readable
  std::vector<std::uint16_t> row_;    // the buckets of one run
  // The Gathered records' bits in planes of one 64-bit word per bucket:
  // record 64h + 8k + m is bit 8k + 7 - m of its bucket's word in plane h,
  // so that the words' bytes stored lowest first (whatever the machine's
  // byte order), plane 0's, then plane 1's and so on, are the image's bytes,
  // the first record in mask 80h. Index 0 of each plane is the spare word
  // for the all-blank triplets (bucket 0 of the bulk triplet rule), then
  // one word per bucket.
  using Plane = std::array<std::uint64_t, zolunit::ZolBuckets + 1>;
  std::array<Plane, Gathered / 64> planes_{};
  std::int32_t slice_ = -1;  // which Gathered records the planes hold; -1 none
  // Slices written_..end_ - 1 of the image are still to write.
  std::int32_t written_ = 0;
  std::int32_t end_ = zolunit::GroupRecords / Gathered;
  PartBytes bytes_ = PartBytes::Replace;

  // Puts the words gathered into the image.
  void Flush();
  // Zeros slices written_..`end` - 1 of every block (a part that adds
  // keeps them), and counts them written.
  void ZeroSlicesUpTo(std::int32_t end);
};
