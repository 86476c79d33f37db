// Code page 437: the glyph of every screen byte, as UTF-8, and back.
//
// Bytes 1 to 31 and 127 are the PC's picture glyphs (a screen cell never
// interprets them); byte 0 shows as a blank and 255 as a no-break space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// The UTF-8 encoding of the glyph of a byte (1 to 3 bytes).
std::string_view Cp437Glyph(std::uint8_t byte);
// Appends every byte of the text as its glyph.
void AppendGlyphs(std::string& out, std::string_view bytes);
// The byte whose glyph is the given Unicode code point, if any.
std::optional<std::uint8_t> Cp437Byte(char32_t codePoint);

}  // namespace console
