// The zoldex header: writing it from a handle and reading it back. The
// formats themselves are described in format.h.
#include "zolunit/format.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "console/number.h"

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

namespace {

bool InRange(std::int32_t v, std::int32_t low, std::int32_t high) { return v >= low && v <= high; }

}  // namespace

// Besides the number test, values that would make the library read or write
// outside its buffers or over the header are damage too: Groups below 1,
// RecLen outside 1..4096, a start column outside 1..4096 (0 is the undefined
// field when its end is 0 too) and an end column outside 0..4096.
HeaderReading ParseHeader(const std::array<char, HeaderBuffSize>& header) {
  HeaderReading r;
  const std::string_view text(header.data(), header.size());
  r.values.DataName = text.substr(0, 40);
  const auto groups = TextToInt32(text.substr(40, 6));
  if (!groups || *groups < 1) return r.damageCode = 61, r;
  r.values.Groups = *groups;
  const auto recLen = TextToInt32(text.substr(46, 6));
  if (!recLen || !InRange(*recLen, 1, MaxRecLen)) return r.damageCode = 62, r;
  r.values.RecLen = *recLen;
  for (int j = 0; j < ZolFields; ++j) {
    const auto start = TextToInt16(text.substr(52 + 8 * j, 4));
    const auto end = TextToInt16(text.substr(56 + 8 * j, 4));
    const bool undefined = start && end && *start == 0 && *end == 0;
    if (!start || (!undefined && !InRange(*start, 1, MaxRecLen))) return r.damageCode = 63, r;
    r.values.FieldStart[j] = *start;
    if (!end || !InRange(*end, 0, MaxRecLen)) return r.damageCode = 64, r;
    r.values.FieldEnd[j] = *end;
  }
  return r;
}
