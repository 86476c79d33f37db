// Generated data files, for benchmarks and tests of the search tool, in two
// layouts.
//
// The demonstration's layout (GenLayout::Demo, the default): a record's text
// is 70 columns: a five-digit number in 1-5, a blank, a name
// in 7-24, a blank, a company in 26-51, a blank, a state in 53-68, two blanks;
// then CR LF, so records are 72 bytes. The file ends with one Ctrl-Z. All
// text is upper case, as in the demonstration. Words are drawn with skewed
// weights from fixed vocabularies (names, company words, US states by
// population), so common and rare words both occur. The generator is
// deterministic: the same count and seed give the same bytes on every
// machine, and a file of n records is the first n records of any longer one
// with the same seed.
//
// The wide layout (GenLayout::Wide), a catalogue of software packages: a
// record's text is 138 columns: a package name in 1-13, a blank, its
// description in 15-74, a blank, its maintainer in 76-105, a blank, its
// section and priority in 107-130, a blank, its size as seven digits in
// 132-138; then CR LF, so records are 140 bytes. Upper case, drawn the same
// way, with the same guarantees.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int GenRecLen = 72;
inline constexpr int GenMaxRecords = 999990;
inline constexpr const char* GenKeySpec = "7-24,26-51,53-68";

// The zol fields of the key spec above: first and last column of each.
struct GenField {
  int first;
  int last;
};
inline constexpr GenField GenFields[] = {{7, 24}, {26, 51}, {53, 68}};

inline constexpr int GenWideRecLen = 140;
inline constexpr const char* GenWideKeySpec = "1-13,15-74,76-105,107-130";
inline constexpr GenField GenWideFields[] = {{1, 13}, {15, 74}, {76, 105}, {107, 130}};

enum class GenLayout { Demo, Wide };

// A layout's record length and zol fields.
struct GenShape {
  int recLen;
  std::span<const GenField> fields;
};
GenShape ShapeOf(GenLayout layout);

// The whole data file: `records` records (at most GenMaxRecords), then Ctrl-Z.
std::string GenerateData(std::int32_t records, std::uint64_t seed = 1, GenLayout layout = GenLayout::Demo);

// Record numbers (from 1, in file order) of the records of `data` in which
// every (field number, text) pair holds: the text occurs in the upper-cased
// zol field. A plain scan of every record, the reference a search must equal.
struct FieldText {
  int field;  // from 1, at most the layout's number of fields
  std::string text;
};
std::vector<std::int32_t> ScanMatches(std::string_view data, const std::vector<FieldText>& wanted,
                                      GenLayout layout = GenLayout::Demo);
