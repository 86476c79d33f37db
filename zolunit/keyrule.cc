// The key rule: see keyrule.h.
#include "zolunit/keyrule.h"

#include <cstdint>

namespace zolunit {

std::string_view KeySkipReason(std::string_view key) {
  for (char c : key) {
    const auto code = static_cast<std::uint8_t>(c);
    if (code < 32 || code > 127) return "it holds a character below 32 or above 127";
  }
  if (key.empty() || key[0] < '1' || key[0] > '7') return "it does not start with a zol field digit 1 to 7";
  // Characters 2 to 4; those beyond the key's end are padding blanks.
  for (std::size_t i = 1; i < 4 && i < key.size(); ++i)
    if (key[i] != ' ') return "";
  return "it has no text in its characters 2 to 4";
}

}  // namespace zolunit
