// Code page 437 glyphs as UTF-8 and back.
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace console {

namespace {

TEST(Cp437, EveryByteHasItsGlyph) {
  struct Case { std::uint8_t byte; const char* glyph; };
  const Case cases[] = {{'A', "A"},  {' ', " "},  {0x00, " "},  {0x01, "☺"}, {0x0D, "♪"}, {0x1A, "→"},
                        {0x7F, "⌂"}, {0x80, "Ç"}, {0x9E, "₧"}, {0xB0, "░"}, {0xC9, "╔"}, {0xBB, "╗"},
                        {0xC8, "╚"}, {0xBC, "╝"}, {0xCD, "═"}, {0xBA, "║"}, {0xDB, "█"}, {0xE1, "ß"},
                        {0xFE, "■"}, {0xFF, "\u00A0"}};
  // The cast prints a failing byte as a number, not as a raw character.
  for (const Case& c : cases) EXPECT_EQ(Cp437Glyph(c.byte), c.glyph) << int(c.byte);
  std::set<std::string_view> distinct;
  // Byte 0 is left out because it shares the blank with byte 32; the other 255 must all differ, or
  // the way back would be ambiguous.
  for (int b = 1; b < 256; ++b) distinct.insert(Cp437Glyph(static_cast<std::uint8_t>(b)));
  EXPECT_EQ(distinct.size(), 255u);
}

TEST(Cp437, GlyphsLeadBackToTheirBytes) {
  // Starts at 1, since the blank of byte 0 leads back to 32.
  for (int b = 1; b < 256; ++b) {
    std::string glyph(Cp437Glyph(static_cast<std::uint8_t>(b)));
    char32_t code = 0;
    const auto lead = static_cast<std::uint8_t>(glyph[0]);
    // The glyph's length picks the UTF-8 form: ☺ is E2 98 BA, giving 0x2000 | 0x600 | 0x3A =
    // 0x263A.
    if (glyph.size() == 1) code = lead;
    else if (glyph.size() == 2) code = ((lead & 0x1F) << 6) | (glyph[1] & 0x3F);
    else code = ((lead & 0x0F) << 12) | ((glyph[1] & 0x3F) << 6) | (glyph[2] & 0x3F);
    EXPECT_EQ(Cp437Byte(code), b) << b;
  }
  // The euro sign is not in the code page, so the lookup must come back empty.
  EXPECT_FALSE(Cp437Byte(U'€'));
}

}  // namespace

}  // namespace console
