// The zoldex header bytes, the triplet hash and rule, and the record address.
#include "zolunit/format.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zolunit {

namespace {

// Compares bytes and names the first one that differs.
void ExpectSameBytes(const std::string& expected, const std::string& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(expected[i], actual[i]) << "first difference at byte " << i;
  }
}

std::string HeaderOf(const ZolHandle& h) {
  const auto header = FormatHeader(h);
  return std::string(header.begin(), header.end());
}

void DescribeDemonstration(ZolHandle& h) {
  h.DataName = "ZOLDEMO.TXT";
  h.Groups = 1;
  h.RecLen = 72;
  h.FieldStart = {7, 26, 53, 0, 0, 0, 0};
  h.FieldEnd = {24, 51, 68, 0, 0, 0, 0};
}

TEST(Header, DemonstrationHeaderByteForByte) {
  ZolHandle h;
  DescribeDemonstration(h);
  const std::string expected = "ZOLDEMO.TXT" + std::string(29, ' ') +  //
                               "     1" "    72" +                      //
                               std::string("   7  24") + "  26  51" + "  53  68" +
                               "   0   0" "   0   0" "   0   0" "   0   0";
  ASSERT_EQ(expected.size(), 108u);
  ExpectSameBytes(expected, HeaderOf(h));
}

TEST(Header, NegativeAndOversizedNumbersAndLongName) {
  ZolHandle h;
  h.DataName = std::string(40, 'N');  // fills the field exactly
  h.Groups = 12345678;                 // cut to its first six characters
  h.RecLen = -72;
  h.FieldStart = {-999, 12345, -1000, 0, 0, 0, 0};
  h.FieldEnd = {-1, 4096, 0, 0, 0, 0, 0};
  const std::string expected = std::string(40, 'N') + "123456" "   -72" +
                               std::string("-999  -1") + "12344096" + "-100   0" +
                               "   0   0" "   0   0" "   0   0" "   0   0";
  ExpectSameBytes(expected, HeaderOf(h));
}

TEST(Header, RightAlignedNumbers) {
  struct Case {
    std::int64_t value;
    int width;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{0, 4, "   0"},
                                         {-5, 4, "  -5"},
                                         {-123, 4, "-123"},
                                         {-1234, 4, "-123"},
                                         {999999, 6, "999999"},
                                         {1000000, 6, "100000"},
                                         {4294967296, 6, "429496"}}) {
    EXPECT_EQ(FormatRightAligned(c.value, c.width), c.text) << c.value << " in " << c.width;
  }
}

TEST(Header, ReadsBackWhatIsWritten) {
  ZolHandle h;
  DescribeDemonstration(h);
  const HeaderReading r = ParseHeader(FormatHeader(h));
  EXPECT_EQ(r.damageCode, 0);
  EXPECT_EQ(r.values.DataName, "ZOLDEMO.TXT" + std::string(29, ' '));
  EXPECT_EQ(r.values.Groups, 1);
  EXPECT_EQ(r.values.RecLen, 72);
  EXPECT_EQ(r.values.FieldStart, h.FieldStart);
  EXPECT_EQ(r.values.FieldEnd, h.FieldEnd);
}

// The key spec text names every field the triplet rule indexes, so that a
// rebuild from it indexes the same triplets: an undefined field between
// defined ones is left out, not taken as the end.
TEST(KeySpecText, DefinedFieldsInOrder) {
  struct Case {
    std::array<std::int16_t, ZolFields> starts, ends;
    std::string keySpec;
  };
  const Case cases[] = {
      {{7, 26, 53}, {24, 51, 68}, "7-24,26-51,53-68"},
      {{0, 26, 0, 53}, {0, 51, 0, 68}, "26-51,53-68"},
      {{1, 5, 9, 13, 17, 21, 4090}, {3, 7, 11, 15, 19, 23, 4094}, "1-3,5-7,9-11,13-15,17-19,21-23,4090-4094"},
      {{}, {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KeySpecOf(c.starts, c.ends), c.keySpec);
}

TEST(TripletBucket, KnownValues) {
  struct Case {
    std::string text;
    std::int32_t bucket;
  };
  for (const Case& c : std::vector<Case>{{"ABC", 787},
                                         {"   ", 873},
                                         {"", 873},
                                         {"A", 154},
                                         {"ABCD", 787},
                                         {"abc", 699},
                                         {"FEA", 4},
                                         {"ATH", 337},
                                         {"EAT", 523},
                                         {"JON", 523},
                                         {"\xff\xff\xff", 512},
                                         {std::string(3, '\0'), 1}}) {
    EXPECT_EQ(TripletBucket(c.text), c.bucket) << '"' << c.text << '"';
  }
}

TEST(RecordAddress, GroupBoundaries) {
  struct Case {
    std::int32_t record;
    RecordAddress address;
  };
  for (const Case& c : std::vector<Case>{{1, {1, 1, 0x80}},
                                         {8, {1, 1, 0x01}},
                                         {9, {1, 2, 0x80}},
                                         {4096, {1, 512, 0x01}},
                                         {4097, {2, 1, 0x80}},
                                         {999990, {245, 71, 0x04}}}) {
    const RecordAddress a = AddressOfRecord(c.record);
    EXPECT_EQ(a.Group, c.address.Group) << "record " << c.record;
    EXPECT_EQ(a.Byte, c.address.Byte) << "record " << c.record;
    EXPECT_EQ(a.Mask, c.address.Mask) << "record " << c.record;
    int bit = 1;
    while ((0x80 >> (bit - 1)) != a.Mask) ++bit;
    EXPECT_EQ(RecordNumberAt(a.Group, a.Byte, bit), c.record);
  }
}

TEST(RecordAddress, OffsetsInBothFiles) {
  EXPECT_EQ(BucketBlockOffset(1, 1), 512);
  EXPECT_EQ(BucketBlockOffset(1, 1009), 1009 * 512);
  EXPECT_EQ(BucketBlockOffset(2, 7), 517120 + 7 * 512);
  EXPECT_EQ(BucketBlockOffset(245, 1009), 126693888);
  EXPECT_EQ(RecordOffset(1, 72), 0);
  EXPECT_EQ(RecordOffset(5, 72), 288);
  // Past 2 GiB the offset must not wrap around.
  EXPECT_EQ(RecordOffset(999990, 4096), 4095954944);
}

std::vector<std::int32_t> BucketsOf(const std::string& record, std::int16_t start,
                                    std::int16_t end) {
  std::array<std::int16_t, ZolFields> starts{}, ends{};
  starts[0] = start;
  ends[0] = end;
  std::vector<std::int32_t> buckets;
  ForEachTripletBucket(starts, ends, reinterpret_cast<const std::uint8_t*>(record.data()),
                       [&buckets](std::int32_t b) { buckets.push_back(b); });
  return buckets;
}

TEST(TripletRule, WindowsOfAField) {
  const std::string record = "000001Feather, Annemarie Kings Road 12";
  EXPECT_EQ(BucketsOf(record, 7, 24).size(), 16u);
  EXPECT_EQ(BucketsOf(record, 7, 9), (std::vector<std::int32_t>{TripletBucket("FEA")}));
  EXPECT_EQ(BucketsOf(record, 7, 8), std::vector<std::int32_t>{});
}

TEST(TripletRule, BlanksAndCase) {
  const std::string record = "   x  abc";
  // "   " is skipped; "  x", " x ", "x  " count; lower case counts as upper.
  EXPECT_EQ(BucketsOf(record, 1, 6),
            (std::vector<std::int32_t>{TripletBucket("  X"), TripletBucket(" X "),
                                       TripletBucket("X  ")}));
  EXPECT_EQ(BucketsOf(record, 7, 9), (std::vector<std::int32_t>{787}));
}

TEST(TripletRule, EveryDefinedFieldInOrderUndefinedOnesNone) {
  const std::string record = "ABCDEFGHIJ";
  const std::array<std::int16_t, ZolFields> starts{8, 1, 0, 0, 0, 0, 0};
  const std::array<std::int16_t, ZolFields> ends{10, 4, 0, 0, 0, 0, 0};
  std::vector<std::int32_t> buckets;
  ForEachTripletBucket(starts, ends, reinterpret_cast<const std::uint8_t*>(record.data()),
                       [&buckets](std::int32_t b) { buckets.push_back(b); });
  EXPECT_EQ(buckets, (std::vector<std::int32_t>{TripletBucket("HIJ"), TripletBucket("ABC"),
                                                TripletBucket("BCD")}));
}

// The bulk form of the rule against ForEachTripletBucket over one field
// starting at column 1 of `text`: its nonzero buckets, in order, are the
// ones ForEachTripletBucket gives, and so a 0 stands exactly where three
// blanks are skipped, and its count is theirs. The run's buffers are exactly the size its contract
// asks for, so that a sanitized build catches any access past them.
void ExpectBulkFormAgrees(const std::vector<std::uint8_t>& text) {
  const int count = static_cast<int>(text.size()) - 2;
  std::vector<std::uint8_t> chars(text);
  chars.resize(static_cast<std::size_t>(RoundUpToLanes(count) + 2), 'z');
  std::vector<std::uint16_t> row(static_cast<std::size_t>(RoundUpToLanes(count)));
  const int entries = TripletBucketsOfRun(chars.data(), count, row.data());
  std::vector<std::int32_t> bulk;
  for (int k = 0; k < count; ++k) {
    ASSERT_LE(row[k], ZolBuckets);
    if (row[k] != 0) bulk.push_back(row[k]);
  }
  const std::array<std::int16_t, ZolFields> starts{1}, ends{static_cast<std::int16_t>(text.size())};
  std::vector<std::int32_t> one;
  ForEachTripletBucket(starts, ends, text.data(), [&one](std::int32_t b) { one.push_back(b); });
  ASSERT_EQ(bulk, one);
  ASSERT_EQ(entries, static_cast<int>(one.size()));
}

// Every triplet of character codes 0..255: for each pair a, b the text
// a b 0 a b 1 .. a b 255 holds a, b, c for every c.
TEST(TripletRule, BulkFormAgreesOnEveryTriplet) {
  std::vector<std::uint8_t> text;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      text.clear();
      for (int c = 0; c < 256; ++c) text.insert(text.end(), {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c)});
      ExpectBulkFormAgrees(text);
      if (HasFatalFailure()) FAIL() << "pair " << a << ", " << b;
    }
  }
}

// Runs of every length up to a few steps, of blanks, lower case and codes
// below 32 and above 127, including runs of blanks that end and begin
// inside a step.
TEST(TripletRule, BulkFormAgreesOnRunsOfEveryLength) {
  std::mt19937 random(3);
  const std::string alphabet = std::string("   aZz{`@") + '\x00' + '\x1f' + '\x7f' + '\x80' + '\xe1' + '\xff';
  for (int count = 1; count <= 4 * TripletLanes + 3; ++count) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<std::uint8_t> text(static_cast<std::size_t>(count + 2));
      for (std::uint8_t& c : text) c = static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]);
      ExpectBulkFormAgrees(text);
      if (HasFatalFailure()) FAIL() << "count " << count << ", trial " << trial;
    }
  }
}

}  // namespace

}  // namespace zolunit
