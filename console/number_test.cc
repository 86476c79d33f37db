// The text-to-number rule.
#include "console/number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace console {

namespace {

TEST(TextToNumber, AcceptsDecimalAndHexadecimalWithBlanksAndSignInFront) {
  // Each text goes through both widths; an empty optional means that width must refuse it.
  struct Case { std::string text; std::optional<std::int32_t> as32; std::optional<std::int16_t> as16; };
  // The rows sit on both sides of each type's limits. The lowest 32-bit value is written as
  // -2147483647 - 1 because 2147483648 by itself does not fit an int.
  const Case cases[] = {
      {"7", 7, 7},
      {"   24", 24, 24},
      {"+120", 120, 120},
      {"-5", -5, -5},
      {"007", 7, 7},
      {"$1F", 31, 31},
      {"$ff", 255, 255},
      {"-$10", -16, -16},
      {"$FFFF", 65535, -1},
      {"32767", 32767, 32767},
      {"32768", 32768, std::nullopt},
      {"-32768", -32768, -32768},
      {"-32769", -32769, std::nullopt},
      {"$10000", 65536, std::nullopt},
      {"2147483647", 2147483647, std::nullopt},
      {"2147483648", std::nullopt, std::nullopt},
      {"-2147483648", -2147483647 - 1, std::nullopt},
      {"$FFFFFFFF", -1, std::nullopt},
      {"$100000000", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing optionals keeps a refusal distinct from a converted 0.
    EXPECT_EQ(TextToInt32(c.text), c.as32) << '"' << c.text << '"';
    EXPECT_EQ(TextToInt16(c.text), c.as16) << '"' << c.text << '"';
  }
}

TEST(TextToNumber, FailsOnEmptyTextsLoneSignsAndAnythingLeftOver) {
  // "0x10" fails at the "x" after a valid 0, and "-F=120" at once, since F needs the "$" prefix.
  const char* refused[] = {"", "   ", "+", "-", "$", "-$", "12 ", "1-2", "7-24", "1.5", "$G", "0x10",
                           " - 5", "++1", "12a", "-F=120"};
  for (const char* text : refused) {
    EXPECT_FALSE(TextToInt32(text)) << '"' << text << '"';
    EXPECT_FALSE(TextToInt16(text)) << '"' << text << '"';
  }
}

}  // namespace

}  // namespace console
