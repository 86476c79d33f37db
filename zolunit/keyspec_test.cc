// The ranges a valid key spec gives. The refusals are run through the
// program in survey_test.cc.
#include <gtest/gtest.h>

#include "testing/console.h"
#include "zolunit/builder.h"

using console::ResetForTest;
using zolunit::ZolFields;

namespace {

struct Parse {
  const char* keySpec;
  std::int32_t recLen;
  std::vector<std::int16_t> starts, ends;
};

TEST(KeySpec, RangesBecomeZolFieldsInTheOrderGiven) {
  // Ranges may overlap and come in any order, as 7-24 and 20-30 do. "1-256" meets two limits at
  // once: 256 columns is the widest range, and 256 is the last column before CR LF in a 258-byte
  // record. A "$" number is read as hexadecimal, so $1C gives 28.
  const std::vector<Parse> cases = {
      {"8-28,39-45,52-57", 82, {8, 39, 52}, {28, 45, 57}},
      {"53-68,7-24,20-30", 72, {53, 7, 20}, {68, 24, 30}},
      {"1-3,4-6,7-9,10-12,13-15,16-18,78-80", 82, {1, 4, 7, 10, 13, 16, 78}, {3, 6, 9, 12, 15, 18, 80}},
      {"1-256", 258, {1}, {256}},
      {"$a-$1C,+5-+7", 82, {10, 5}, {28, 7}},
  };
  for (const Parse& c : cases) {
    SCOPED_TRACE(c.keySpec);
    ResetForTest();
    ResetBuilder();
    State.Zol.FieldStart.fill(99);  // a former parse leaves nothing behind
    State.Zol.FieldEnd.fill(99);
    State.KeySpec = c.keySpec;
    // The length must be set before the parse, which checks each range's end against it.
    State.Zol.RecLen = c.recLen;
    ParseKeySpec();
    EXPECT_EQ(State.Zol.KeyCount, static_cast<std::int16_t>(c.starts.size()));
    std::vector<std::int16_t> starts = c.starts, ends = c.ends;
    // Fields without a range must read 0, so the expected lists are padded to ZolFields; a
    // leftover 99 would show here.
    starts.resize(ZolFields, 0);
    ends.resize(ZolFields, 0);
    EXPECT_EQ(std::vector<std::int16_t>(State.Zol.FieldStart.begin(), State.Zol.FieldStart.end()), starts);
    EXPECT_EQ(std::vector<std::int16_t>(State.Zol.FieldEnd.begin(), State.Zol.FieldEnd.end()), ends);
  }
}

}  // namespace
