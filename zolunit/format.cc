// The zoldex header (writing it from a handle and reading it back), the
// column ranges of its zol fields as a key spec ("7-24,26-51") and the
// triplet hash. The formats themselves are described in format.h.
#include "zolunit/format.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "console/number.h"

namespace zolunit {

using console::TextToInt16;
using console::TextToInt32;

std::string FormatRightAligned(std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) >= width) return digits.substr(0, width);
  return std::string(width - digits.size(), ' ') + digits;
}

std::array<char, HeaderBuffSize> FormatHeader(const ZolHandle& h) {
  std::array<char, HeaderBuffSize> header;
  header.fill(' ');
  auto put = [&header](int offset, std::string_view text) {
    std::copy(text.begin(), text.end(), header.begin() + offset);
  };
  put(0, h.DataName.view().substr(0, 40));
  put(40, FormatRightAligned(h.Groups, 6));
  put(46, FormatRightAligned(h.RecLen, 6));
  for (int j = 0; j < ZolFields; ++j) {
    put(52 + 8 * j, FormatRightAligned(h.FieldStart[j], 4));
    put(56 + 8 * j, FormatRightAligned(h.FieldEnd[j], 4));
  }
  return header;
}

std::array<char, CoverageWidth> FormatCoverage(std::int32_t records) {
  std::array<char, CoverageWidth> bytes;
  const std::string text = FormatRightAligned(records, CoverageWidth);
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}

std::int32_t ParseCoverage(const std::array<char, CoverageWidth>& bytes) {
  const auto count = TextToInt32(std::string_view(bytes.data(), bytes.size()));
  return count && *count >= 0 ? *count : -1;
}

std::int32_t TripletBucket(std::string_view triplet) {
  auto at = [triplet](std::size_t i) -> std::uint8_t {
    return i < triplet.size() ? static_cast<std::uint8_t>(triplet[i]) : ' ';
  };
  return BucketOf(at(0), at(1), at(2));
}

namespace {

bool InRange(std::int32_t v, std::int32_t low, std::int32_t high) { return v >= low && v <= high; }

HeaderReading Damaged(HeaderReading r, std::int16_t code, std::int16_t field = 0) {
  r.damageCode = code;
  r.damagedField = field;
  return r;
}

}  // namespace

std::string KeySpecOf(const std::array<std::int16_t, ZolFields>& fieldStart,
                      const std::array<std::int16_t, ZolFields>& fieldEnd) {
  std::string keySpec;
  for (int j = 0; j < ZolFields; ++j) {
    if (fieldStart[j] == 0) continue;
    if (!keySpec.empty()) keySpec += ',';
    keySpec += std::to_string(fieldStart[j]) + '-' + std::to_string(fieldEnd[j]);
  }
  return keySpec;
}

// Fields are judged in header order, a start column before its end column.
// Values that would make the library read or write outside its buffers or
// over the header are damage too, with the code of their field: Groups below 1 (growing from no
// group would write empty blocks over the header), RecLen outside 1..4096
// (the record buffer), a start column outside 1..4096 and an end column
// outside 0..4096; a start of 0 is the undefined field when its end is 0 too.
HeaderReading ParseHeader(const std::array<char, HeaderBuffSize>& header) {
  HeaderReading r;
  const std::string_view text(header.data(), header.size());
  r.values.DataName = text.substr(0, 40);
  const auto groups = TextToInt32(text.substr(40, 6));
  if (!groups || *groups < 1) return Damaged(r, 61);
  r.values.Groups = *groups;
  const auto recLen = TextToInt32(text.substr(46, 6));
  if (!recLen || !InRange(*recLen, 1, MaxRecLen)) return Damaged(r, 62);
  r.values.RecLen = *recLen;
  for (std::int16_t j = 1; j <= ZolFields; ++j) {
    const auto start = TextToInt16(text.substr(52 + 8 * (j - 1), 4));
    if (!start || !InRange(*start, 0, MaxRecLen)) return Damaged(r, 63, j);
    const auto end = TextToInt16(text.substr(56 + 8 * (j - 1), 4));
    if (!end) return Damaged(r, 64, j);
    if (*start == 0 && *end != 0) return Damaged(r, 63, j);  // only 0 to 0 is undefined
    if (!InRange(*end, 0, MaxRecLen)) return Damaged(r, 64, j);
    r.values.FieldStart[j - 1] = *start;
    r.values.FieldEnd[j - 1] = *end;
  }
  return r;
}

}  // namespace zolunit
