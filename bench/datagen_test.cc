// The generator's files: the demonstration's layout, the same bytes on every
// run, and the scan that serves as the reference for searches.
#include "bench/datagen.h"

#include <gtest/gtest.h>

#include "testing/data_files.h"

namespace {

TEST(GenerateData, WritesFixedRecordsInTheDemonstrationLayout) {
  const std::string data = GenerateData(2000);
  ASSERT_EQ(data.size(), 2000u * GenRecLen + 1);
  EXPECT_EQ(data.back(), '\x1a');
  for (std::size_t r = 0; r < 2000; ++r) {
    const std::string_view record = std::string_view(data).substr(r * GenRecLen, GenRecLen);
    EXPECT_EQ(record.find_first_not_of("0123456789"), 5u) << r;
    for (std::size_t column : {6, 25, 52, 69, 70}) EXPECT_EQ(record[column - 1], ' ') << r << ' ' << column;
    EXPECT_EQ(record.substr(70), "\r\n") << r;
    EXPECT_NE(record[6], ' ') << r;   // every field starts with text
    EXPECT_NE(record[25], ' ') << r;
    EXPECT_NE(record[52], ' ') << r;
  }
}

TEST(GenerateData, IsDeterministicAndLongerFilesExtendShorterOnes) {
  const std::string shorter = GenerateData(300), longer = GenerateData(900);
  EXPECT_EQ(GenerateData(300), shorter);
  EXPECT_EQ(longer.substr(0, shorter.size() - 1), shorter.substr(0, shorter.size() - 1));
  EXPECT_NE(GenerateData(300, 2), shorter);
}

TEST(ScanMatches, FindsTextsInTheirOwnFieldCaseBlind) {
  const std::string data = DataFileBytes({DemoRecords[0], DemoRecords[1], DemoRecords[4]});
  EXPECT_EQ(ScanMatches(data, {{2, "feath"}}), (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(ScanMatches(data, {{1, "FEATH"}}), std::vector<std::int32_t>{});
  EXPECT_EQ(ScanMatches(data, {{1, "SMITH"}, {3, "INDIANA"}}), std::vector<std::int32_t>{2});
  EXPECT_EQ(ScanMatches(data, {{1, "SMITH"}, {3, "FLORIDA"}}), std::vector<std::int32_t>{});
}

}  // namespace
