// The generator's files: the demonstration's layout and the wide one, the same
// bytes on every run, and the scan that serves as the reference for searches.
#include "bench/datagen.h"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "testing/data_files.h"

namespace {

// Columns are counted from 1 as in the layout's description, so each is lowered by one to index
// the record.
TEST(GenerateData, WritesFixedRecordsInTheDemonstrationLayout) {
  const std::string data = GenerateData(2000);
  ASSERT_EQ(data.size(), 2000u * GenRecLen + 1);
  EXPECT_EQ(data.back(), '\x1a');
  for (std::size_t r = 0; r < 2000; ++r) {
    const std::string_view record = std::string_view(data).substr(r * GenRecLen, GenRecLen);
    // Position 5 as the first non-digit proves that exactly five digits open the record.
    EXPECT_EQ(record.find_first_not_of("0123456789"), 5u) << r;
    for (std::size_t column : {6, 25, 52, 69, 70}) EXPECT_EQ(record[column - 1], ' ') << r << ' ' << column;
    EXPECT_EQ(record.substr(70), "\r\n") << r;
    EXPECT_NE(record[6], ' ') << r;   // every field starts with text
    EXPECT_NE(record[25], ' ') << r;
    EXPECT_NE(record[52], ' ') << r;
  }
}

// Checks the gaps as well as the starts of fields, so a text running past its last column would
// show up in the blank behind it.
TEST(GenerateData, WritesWideRecordsInTheirColumns) {
  const std::string data = GenerateData(2000, 1, GenLayout::Wide);
  ASSERT_EQ(data.size(), 2000u * GenWideRecLen + 1);
  EXPECT_EQ(data.back(), '\x1a');
  for (std::size_t r = 0; r < 2000; ++r) {
    const std::string_view record = std::string_view(data).substr(r * GenWideRecLen, GenWideRecLen);
    for (const GenField f : GenWideFields) EXPECT_NE(record[std::size_t(f.first - 1)], ' ') << r << ' ' << f.first;
    for (std::size_t column : {14, 75, 106, 131}) EXPECT_EQ(record[column - 1], ' ') << r << ' ' << column;
    // npos here means that no character other than a digit was found in the seven columns.
    EXPECT_EQ(record.substr(131, 7).find_first_not_of("0123456789"), std::string_view::npos) << r;
    EXPECT_EQ(record.substr(138), "\r\n") << r;
  }
}

TEST(GenerateData, IsDeterministicAndLongerFilesExtendShorterOnes) {
  for (const GenLayout layout : {GenLayout::Demo, GenLayout::Wide}) {
    const std::string shorter = GenerateData(300, 1, layout), longer = GenerateData(900, 1, layout);
    EXPECT_EQ(GenerateData(300, 1, layout), shorter);
    // The last byte is left out because the shorter file has its Ctrl-Z where the longer one goes
    // on with record 301.
    EXPECT_EQ(longer.substr(0, shorter.size() - 1), shorter.substr(0, shorter.size() - 1));
    EXPECT_NE(GenerateData(300, 2, layout), shorter);
  }
}

// Expected numbers are positions in the data built here, not indices into DemoRecords:
// DemoRecords[4] is record 3.
TEST(ScanMatches, FindsTextsInTheirOwnFieldCaseBlind) {
  const std::string data = DataFileBytes({DemoRecords[0], DemoRecords[1], DemoRecords[4]});
  EXPECT_EQ(ScanMatches(data, {{2, "feath"}}), (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(ScanMatches(data, {{1, "FEATH"}}), std::vector<std::int32_t>{});
  EXPECT_EQ(ScanMatches(data, {{1, "SMITH"}, {3, "INDIANA"}}), std::vector<std::int32_t>{2});
  // SMITH alone would match, so the empty result shows that all pairs must hold in the same
  // record.
  EXPECT_EQ(ScanMatches(data, {{1, "SMITH"}, {3, "FLORIDA"}}), std::vector<std::int32_t>{});
}

TEST(ScanMatches, TakesTheWideLayoutsFields) {
  const std::string data = GenerateData(50, 3, GenLayout::Wide);
  const GenField description = GenWideFields[1];
  // Takes 12 characters of record 7's description, from offset 6 * 140 + 14 = 854.
  std::string text = data.substr(std::size_t(7 - 1) * GenWideRecLen + std::size_t(description.first - 1), 12);
  const std::vector<std::int32_t> found = ScanMatches(data, {{2, text}}, GenLayout::Wide);
  // Only record 7 is sure to match, as others may contain the same words.
  EXPECT_NE(std::find(found.begin(), found.end(), 7), found.end());
  EXPECT_EQ(ScanMatches(data, {{4, text}}, GenLayout::Wide), std::vector<std::int32_t>{});
  // The cast matters because tolower is undefined for negative values other than EOF.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(ScanMatches(data, {{2, text}}, GenLayout::Wide), found);
}

}  // namespace
