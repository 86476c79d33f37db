// Test support for the search and indexing tests: zoldex files built directly
// by the triplet rule (no builder involved) for the data files of
// testing/data_files.h, a working folder of the test's own, and the check of
// a failure the library reports.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "testing/console.h"
#include "testing/catch_crash.h"
#include "testing/data_files.h"
#include "testing/run_program.h"
#include "zolunit/format.h"
#include "zolunit/zolunit.h"

namespace zolunit {

// Record length and zol fields of a zoldex.
struct Layout {
  std::int32_t recLen;
  std::array<std::int16_t, ZolFields> start;
  std::array<std::int16_t, ZolFields> end;
};

inline const Layout DemoLayout{72, {7, 26, 53}, {24, 51, 68}};

// The 108 header bytes of a zoldex of `groups` groups.
inline std::string HeaderBytes(const std::string& dataName, const Layout& layout, std::int32_t groups) {
  ZolHandle h;
  h.DataName = dataName;
  h.Groups = groups;
  h.RecLen = layout.recLen;
  h.FieldStart = layout.start;
  h.FieldEnd = layout.end;
  const auto header = FormatHeader(h);
  return std::string(header.data(), header.size());
}

// A zoldex of `groups` groups for these records, as a fresh build leaves it:
// the header, then the bits of every record that the groups cover.
inline std::string ZoldexBytes(const std::string& dataName, const Layout& layout,
                               const std::vector<std::string>& texts, std::int32_t groups) {
  std::string bytes(static_cast<std::size_t>(groups * GroupBytes), '\0');
  bytes.replace(0, HeaderBuffSize, HeaderBytes(dataName, layout, groups));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const RecordAddress at = AddressOfRecord(static_cast<std::int32_t>(i + 1));
    if (at.Group > groups) break;
    const std::string record = RecordBytes(texts[i]);
    ForEachTripletBucket(layout.start, layout.end,
                         reinterpret_cast<const std::uint8_t*>(record.data()),
                         [&](std::int32_t bucket) {
                           bytes[BucketBlockOffset(at.Group, bucket) + at.Byte - 1] |= at.Mask;
                         });
  }
  return bytes;
}

// A fresh console and a fresh working folder for each test.
class ZoldexTest : public testing::Test {
 protected:
  ZoldexTest() {
    console::ResetForTest();
    char* cwd = getcwd(nullptr, 0);
    previous_ = cwd;
    free(cwd);
    EXPECT_EQ(chdir(folder_.path().c_str()), 0);
  }
  ~ZoldexTest() override { EXPECT_EQ(chdir(previous_.c_str()), 0); }

  // Writes NAME.TXT and NAME.ZOL (one group unless given) for the records.
  void WriteFiles(const std::string& name, const std::vector<std::string>& texts,
                  const Layout& layout = DemoLayout, std::int32_t groups = 1) {
    folder_.Write(name + ".TXT", DataFileBytes(texts));
    folder_.Write(name + ".ZOL", ZoldexBytes(name + ".TXT", layout, texts, groups));
  }

  // Opens a handle on NAME.ZOL; the test fails unless both files open.
  void Open(ZolHandle& h, const std::string& name) {
    h.IndexName = name + ".ZOL";
    OpenFiles(h);
    ASSERT_EQ(h.OpenState, "Y") << name;
  }

  // Runs `action`, which must end in Crash with `code` and `text`.
  void ExpectCrash(const std::function<void()>& action, std::int16_t code, std::string_view text) {
    EXPECT_EQ(CrashOf(action), (CrashReport{code, std::string(text)}));
  }

  TempDir folder_;

 private:
  std::string previous_;
};

}  // namespace zolunit
