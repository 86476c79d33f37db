// The key rule on the keys the search must use and those it must skip.
#include "zolunit/keyrule.h"

#include <gtest/gtest.h>

#include <string>

namespace zolunit {

namespace {

TEST(KeySkipReason, UsesValidKeys) {
  // Text in any one of characters 2 to 4 is enough: "1  x" has it only in the fourth, and "1a"
  // ends before the third. Code 127 is the highest accepted.
  for (std::string key : {"2Feath", "3tana", "1Sam Jones", "7abc", "1ab", "1a", "1 a", "2\x7f",
                          "1  x", "4X\x7fY"}) {
    EXPECT_EQ(KeySkipReason(key), "") << key;
  }
}

TEST(KeySkipReason, SkipsInvalidKeysWithTheirReason) {
  struct Case {
    std::string key;
    std::string_view reason;
  };
  const std::string_view printable = "it holds a character below 32 or above 127";
  const std::string_view digit = "it does not start with a zol field digit 1 to 7";
  const std::string_view blanks = "it has no text in its characters 2 to 4";
  // The character check runs before the digit check, so the key starting with \x1f gets the first
  // reason. In "1   text" the text starts at character 5, too late to count. The explicit length 4
  // keeps the NUL in the key.
  const Case cases[] = {
      {"", digit},          {"0abc", digit},          {"8abc", digit},
      {"9abc", digit},      {"Xabc", digit},          {" 1abc", digit},
      {"1", blanks},        {"1 ", blanks},           {"1   ", blanks},
      {"1   text", blanks}, {"2Fe\tath", printable},  {std::string("2Fe\0", 4), printable},
      {"2Caf\xc3\xa9", printable}, {"\x1f" "1abc", printable},
  };
  for (const Case& c : cases) EXPECT_EQ(KeySkipReason(c.key), c.reason) << '"' << c.key << '"';
}

}  // namespace

}  // namespace zolunit
