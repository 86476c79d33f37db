// Text-to-number conversion; the rule is described in number.h.
#include "console/number.h"

#include <cstdint>
#include <limits>

namespace console {

namespace {

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  // One test covers both bases: in base 10 the letter "a" gives 10, which is not below 10, so it
  // is refused like a character that matched no range.
  return v < base ? v : -1;
}

// Converts to a value of `bits` width; nullopt when the rule refuses the text.
std::optional<std::int64_t> Convert(std::string_view text, int bits) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') { base = 16; ++i; }
  // Without this test a text with no digits would skip the loop below and come out as 0.
  if (i == text.size()) return std::nullopt;
  // At 16 bits the limit is 65535 for hexadecimal, 32767 for plain decimal and 32768 after a
  // minus.
  const std::uint64_t limit = base == 16 ? (std::uint64_t{1} << bits) - 1
                                         : (std::uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int d = DigitValue(text[i], base);
    if (d < 0) return std::nullopt;
    magnitude = magnitude * base + static_cast<unsigned>(d);
    // Testing after every digit keeps the magnitude within the limit, so the next multiplication
    // cannot overflow 64 bits however long the text is.
    if (magnitude > limit) return std::nullopt;
  }
  std::int64_t value = static_cast<std::int64_t>(magnitude);
  // The top bit makes the pattern negative before the sign applies: "$8000" at 16 bits is 32768 -
  // 65536 = -32768.
  if (base == 16 && magnitude >= (std::uint64_t{1} << (bits - 1))) value -= std::int64_t{1} << bits;
  return negative ? -value : value;
}

}  // namespace

std::optional<std::int32_t> TextToInt32(std::string_view text) {
  auto v = Convert(text, 32);
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

std::optional<std::int16_t> TextToInt16(std::string_view text) {
  auto v = Convert(text, 16);
  if (!v) return std::nullopt;
  return static_cast<std::int16_t>(*v);
}

}  // namespace console
