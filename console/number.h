// The text-to-number rule shared by the builder (record length, key spec)
// and OpenFiles (the zoldex header's numbers).
//
// Leading blanks are skipped; then an optional "+" or "-"; then either
// decimal digits, or "$" and hexadecimal digits of either case, up to the end
// of the text. An empty text, a sign alone, "$" alone or any character left
// over (a trailing blank included) fails. A decimal value outside the range
// of the target type fails; a hexadecimal one is taken as the type's bit
// pattern ("$FFFF" is -1 as a 16-bit value), failing only beyond it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace console {

std::optional<std::int32_t> TextToInt32(std::string_view text);
std::optional<std::int16_t> TextToInt16(std::string_view text);

}  // namespace console
