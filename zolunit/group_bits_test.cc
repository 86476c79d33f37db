// Setting one group's bits: the image against bits set triplet by triplet
// with ForEachTripletBucket, for records read in place or copied because
// little of them may be read, full and partial groups in an image that held
// other bytes, a GroupBits used for one group after another as the
// builder uses it, and a group filled in parts, replacing or adding.
#include "zolunit/group_bits.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "zolunit/format.h"

namespace {

using zolunit::ZolBlockSize;
using zolunit::ZolBuckets;
using zolunit::ZolFields;

constexpr std::int32_t RecLen = 40;
// A field to the end of the text, one of a single triplet, an overlapping
// one, one too short for a triplet, and unused ones.
const std::array<std::int16_t, ZolFields> Starts{1, 5, 3, 30, 0, 0, 0};
const std::array<std::int16_t, ZolFields> Ends{38, 7, 20, 31, 0, 0, 0};

// Records of RecLen bytes: text of blanks, lower and upper case and codes
// below 32 and above 127, some all blank, then CR LF.
std::vector<std::string> Records(int count, unsigned seed) {
  std::mt19937 random(seed);
  const std::string alphabet = std::string("    abXY&z") + '\x01' + '\x7f' + '\x80' + '\xff';
  std::vector<std::string> records;
  for (int n = 0; n < count; ++n) {
    std::string text(RecLen - 2, ' ');
    if (n % 13 != 0)
      for (char& c : text) c = alphabet[random() % alphabet.size()];
    records.push_back(text + "\r\n");
  }
  return records;
}

struct Expected {
  std::vector<std::uint8_t> image;
  std::int64_t entries = 0;
};

Expected SetOneByOne(const std::vector<std::string>& records) {
  Expected e{std::vector<std::uint8_t>(std::size_t{ZolBuckets} * ZolBlockSize)};
  for (std::size_t n = 0; n < records.size(); ++n) {
    zolunit::ForEachTripletBucket(Starts, Ends, reinterpret_cast<const std::uint8_t*>(records[n].data()),
                                  [&](std::int32_t bucket) {
                                    e.image[std::size_t(bucket - 1) * ZolBlockSize + n / 8] |=
                                        std::uint8_t(0x80u >> (n % 8));
                                    ++e.entries;
                                  });
  }
  return e;
}

// The group's records one after another in one buffer, or each in a buffer
// of its own that holds only its RecLen bytes.
enum class Layout { Contiguous, EachAlone };

std::int64_t AddAll(GroupBits& bits, const std::vector<std::string>& records, Layout layout) {
  std::int64_t entries = 0;
  if (layout == Layout::Contiguous) {
    std::vector<std::uint8_t> all;
    for (const std::string& r : records) all.insert(all.end(), r.begin(), r.end());
    for (std::size_t n = 0; n < records.size(); ++n)
      entries += bits.Add(std::int32_t(n), all.data() + n * RecLen, all.size() - n * RecLen);
  } else {
    for (std::size_t n = 0; n < records.size(); ++n) {
      const std::vector<std::uint8_t> alone(records[n].begin(), records[n].end());
      entries += bits.Add(std::int32_t(n), alone.data(), alone.size());
    }
  }
  bits.Finish();
  return entries;
}

TEST(GroupBits, SameBitsAsSettingEachTriplet) {
  for (const Layout layout : {Layout::Contiguous, Layout::EachAlone}) {
    for (const int count : {1, 100, 4096}) {
      SCOPED_TRACE(std::to_string(count) + (layout == Layout::Contiguous ? " contiguous" : " each alone"));
      const std::vector<std::string> records = Records(count, unsigned(count));
      std::vector<std::uint8_t> image(std::size_t{ZolBuckets} * ZolBlockSize, 0xA5);
      GroupBits bits(image, Starts, Ends, RecLen);
      const std::int64_t entries = AddAll(bits, records, layout);
      const Expected want = SetOneByOne(records);
      EXPECT_EQ(entries, want.entries);
      EXPECT_TRUE(image == want.image);
    }
  }
}

// The builder goes on from one group to the next with the same GroupBits
// and the same image, clearing neither: nothing of one group may reach the
// next.
TEST(GroupBits, OneGroupAfterAnother) {
  std::vector<std::uint8_t> image(std::size_t{ZolBuckets} * ZolBlockSize);
  GroupBits bits(image, Starts, Ends, RecLen);
  for (const unsigned seed : {1u, 2u}) {
    const std::vector<std::string> records = Records(seed == 1 ? 4096 : 70, seed);
    AddAll(bits, records, Layout::Contiguous);
    EXPECT_TRUE(image == SetOneByOne(records).image) << "group " << seed;
  }
}

// Parts filled by GroupBits of their own, in any order, make the whole
// group: a part replacing its bytes writes zeros where no record of it is
// (one part has none), and leaves the other parts' bytes alone; a part that
// adds keeps the bits its bytes held. Each GroupBits goes on with a whole
// group afterwards.
TEST(GroupBits, PartsMakeTheWholeGroup) {
  const std::vector<std::string> records = Records(3000, 7);
  const Expected whole = SetOneByOne(records);
  struct Part {
    std::int32_t first, end;
  };
  const Part parts[] = {{2560, 4096}, {512, 2560}, {0, 512}};
  std::vector<std::uint8_t> image(std::size_t{ZolBuckets} * ZolBlockSize, 0xA5);
  for (const Part& part : parts) {
    GroupBits bits(std::span<std::uint8_t>(), Starts, Ends, RecLen);
    bits.StartPart(image, part.first, part.end, GroupBits::PartBytes::Replace);
    for (std::int32_t n = part.first; n < std::min<std::int32_t>(part.end, 3000); ++n)
      bits.Add(n, reinterpret_cast<const std::uint8_t*>(records[std::size_t(n)].data()), RecLen);
    bits.Finish();
  }
  EXPECT_TRUE(image == whole.image);

  // Records 2900.. added in a part over the bits of records 0..2899.
  std::vector<std::string> before(records.begin(), records.begin() + 2900);
  std::vector<std::string> after(4096, std::string(RecLen - 2, ' ') + "\r\n");
  const std::vector<std::string> added = Records(4096, 8);
  std::copy(added.begin() + 2900, added.end(), after.begin() + 2900);
  image = SetOneByOne(before).image;
  std::vector<std::uint8_t> want = image;
  const std::vector<std::uint8_t> addedBits = SetOneByOne(after).image;
  for (std::size_t i = 0; i < want.size(); ++i) want[i] |= addedBits[i];
  GroupBits bits(std::span<std::uint8_t>(), Starts, Ends, RecLen);
  bits.StartPart(image, 2816, 4096, GroupBits::PartBytes::Add);
  for (std::int32_t n = 2900; n < 4096; ++n)
    bits.Add(n, reinterpret_cast<const std::uint8_t*>(after[std::size_t(n)].data()), RecLen);
  bits.Finish();
  EXPECT_TRUE(image == want);

  const std::vector<std::string> next = Records(70, 9);
  AddAll(bits, next, Layout::Contiguous);
  EXPECT_TRUE(image == SetOneByOne(next).image) << "a whole group after the parts";
}

}  // namespace
