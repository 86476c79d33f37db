// The bounded text: cutting to its maximum, appending, comparing.
#include "console/text.h"

#include <gtest/gtest.h>

#include <string>

namespace console {

namespace {

TEST(Text, KeepsTheFirstCharactersOfALongerText) {
  Text<5> t = "abcdefgh";
  EXPECT_EQ(t, "abcde");
  EXPECT_EQ(t.size(), 5u);
  t = std::string("xy");
  EXPECT_EQ(t, "xy");
  // Two of the five places are taken, so only 123 still fits.
  t += "12345";
  EXPECT_EQ(t, "xy123");
  t += 'z';
  EXPECT_EQ(t, "xy123");
  // Another maximum goes through the converting constructor, which cuts again.
  const Text<3> shorter = t;
  EXPECT_EQ(shorter, "xy1");
  String full(std::string(300, 'q'));
  EXPECT_EQ(full.size(), 255u);
}

TEST(Text, ComparesByContentWithTextsLiteralsAndStrings) {
  const Text<1> flag = "Y";
  EXPECT_TRUE(flag == "Y");
  EXPECT_FALSE(flag == "N");
  EXPECT_TRUE(flag == std::string("Y"));
  EXPECT_FALSE(flag == "YY");
  EXPECT_EQ(Text<10>("ab"), Text<10>(std::string_view("abc", 2)));
  // The length is given because a plain literal would end at its leading zero byte and leave the
  // text empty.
  const Text<4> bytes = std::string_view("\0\xFF", 2);
  EXPECT_EQ(bytes.code(1), 255);
  EXPECT_EQ(bytes.view(), std::string_view("\0\xFF", 2));
  EXPECT_TRUE(Text<3>().empty());
}

TEST(Text, ResizeFillsOrCutsWithinTheMaximum) {
  Text<6> t = "ab";
  t.resize(4);
  EXPECT_EQ(t, "ab  ");
  // 9 is held to 6, and only indexes 4 and 5 are filled, so the earlier blanks stay.
  t.resize(9, '*');
  EXPECT_EQ(t, "ab  **");
  t.resize(1);
  EXPECT_EQ(t, "a");
}

TEST(Join, CutsTheResultTo255Characters) {
  EXPECT_EQ(Join("ZOLDEMO", ".TXT"), "ZOLDEMO.TXT");
  const String joined = Join(std::string(200, 'a'), std::string(100, 'b'));
  EXPECT_EQ(joined.size(), 255u);
  // 200 a's leave room for 55 b's; from index 195 that is five a's, then the b's kept.
  EXPECT_EQ(joined.view().substr(195), std::string(5, 'a') + std::string(55, 'b'));
}

}  // namespace

}  // namespace console
