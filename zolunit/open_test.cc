// Opening and closing a handle, reading and writing the zoldex header. Each
// test runs inside a fresh folder, so the names in headers are relative.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "console/program.h"
#include "testing/console.h"
#include "testing/catch_crash.h"
#include "testing/run_program.h"
#include "zolunit/format.h"
#include "zolunit/zolunit.h"

namespace zolunit {

using console::ProgramExit;
using console::ResetForTest;

namespace {

const std::string Blanks29(29, ' ');

void Describe(ZolHandle& h, std::string_view dataName, std::int32_t recLen,
              std::array<std::int16_t, ZolFields> starts, std::array<std::int16_t, ZolFields> ends) {
  h.DataName = dataName;
  h.Groups = 1;
  h.RecLen = recLen;
  h.FieldStart = starts;
  h.FieldEnd = ends;
}

void DescribeDemonstration(ZolHandle& h) {
  Describe(h, "ZOLDEMO.TXT", 72, {7, 26, 53, 0, 0, 0, 0}, {24, 51, 68, 0, 0, 0, 0});
}

std::string HeaderText(const ZolHandle& h) {
  const auto header = FormatHeader(h);
  return std::string(header.begin(), header.end());
}

class OpenFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTest();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  // A zoldex of one zero-filled group under the header of `h`, built the way
  // the builder does: create, zero-fill, WriteHeader.
  void WriteZoldex(const std::string& name, ZolHandle& h) {
    ASSERT_TRUE(h.IndexFile.Create(name));
    const std::vector<std::uint8_t> zeros(GroupBytes, 0);
    h.IndexFile.WriteBlock(zeros);
    WriteHeader(h);
    h.IndexFile.Close();
  }
  // The demonstration's pair of files: five records of 72 bytes and its zoldex.
  void WriteDemonstration() {
    dir_.Write("ZOLDEMO.TXT", std::string(5 * 72, 'r') + '\x1a');
    ZolHandle builder;
    DescribeDemonstration(builder);
    WriteZoldex("ZOLDEMO.ZOL", builder);
  }
  // The demonstration zoldex with `text` put over its header at `offset`.
  void DamageHeader(int offset, const std::string& text) {
    std::string bytes = dir_.Read("ZOLDEMO.ZOL");
    bytes.replace(offset, text.size(), text);
    dir_.Write("ZOLDEMO.ZOL", bytes);
  }

  TempDir dir_;
  std::filesystem::path previous_;
};

// Every field but the two channels, OpenState and BucketCount.
auto Snapshot(const ZolHandle& h) {
  return std::make_tuple(h.IndexName.str(), h.DataName.str(), h.RecLen, h.Groups, h.RecPos,
                         h.Keys, h.FieldStart, h.FieldEnd, h.Found.str(), h.KeyCount, h.CurBit,
                         h.CurGroup, h.CurByte, h.Active.str(), h.Candidates, h.Buckets,
                         h.KeyText, h.KeyField);
}

void FillWithJunk(ZolHandle& h) {
  h.DataName = "OLD.TXT";
  h.RecLen = 33;
  h.Groups = 9;
  h.RecPos = 5000000000;
  for (auto& key : h.Keys) key = "1Feath";
  h.FieldStart = {1, 2, 3, 4, 5, 6, 7};
  h.FieldEnd = {11, 12, 13, 14, 15, 16, 17};
  h.Found = "Y";
  h.KeyCount = 3;
  h.CurBit = 4;
  h.CurGroup = 2;
  h.CurByte = 100;
  h.Active = "Y";
  h.Candidates.fill(0x5A);
  h.Buckets.fill(77);
  h.BucketCount = 12;
  for (auto& t : h.KeyText) t = "FEATH";
  for (auto& f : h.KeyField) f = "2";
}

void ExpectDemonstrationLoaded(const ZolHandle& h) {
  EXPECT_EQ(h.DataName, "ZOLDEMO.TXT" + Blanks29);
  EXPECT_EQ(h.Groups, 1);
  EXPECT_EQ(h.RecLen, 72);
  EXPECT_EQ(h.FieldStart, (std::array<std::int16_t, ZolFields>{7, 26, 53, 0, 0, 0, 0}));
  EXPECT_EQ(h.FieldEnd, (std::array<std::int16_t, ZolFields>{24, 51, 68, 0, 0, 0, 0}));
  for (const auto& key : h.Keys) EXPECT_EQ(key, "");
  EXPECT_EQ(h.BucketCount, 0);
}

// Opens the demonstration zoldex on a handle full of other values; the
// header's values and emptied Keys must replace them.
void OpenOverJunk(ZolHandle& h) {
  FillWithJunk(h);
  h.IndexName = "ZOLDEMO.ZOL";
  OpenFiles(h);
  ExpectDemonstrationLoaded(h);
}

TEST_F(OpenFilesTest, OpensTheDemonstrationZoldex) {
  WriteDemonstration();
  ZolHandle h;
  OpenOverJunk(h);
  EXPECT_EQ(h.OpenState, "Y");
  EXPECT_TRUE(h.IndexFile.IsOpen());
  ASSERT_TRUE(h.DataFile.IsOpen());
  EXPECT_EQ(h.DataFile.Size(), 361);  // the name's trailing blanks are not part of it
  EXPECT_EQ(h.IndexFile.Size(), 517120);
}

TEST_F(OpenFilesTest, WriteHeaderPutsBackTheHeaderItRead) {
  WriteDemonstration();
  const std::string before = dir_.Read("ZOLDEMO.ZOL");
  ZolHandle h;
  h.IndexName = "ZOLDEMO.ZOL";
  OpenFiles(h);
  ASSERT_EQ(h.OpenState, "Y");
  WriteHeader(h);
  CloseFiles(h);
  EXPECT_TRUE(dir_.Read("ZOLDEMO.ZOL") == before);
}

// For searching only: the same loaded handle over channels that cannot
// write, so a write through them is a failure the library reports: Crash 40
// naming the zoldex, with the system's reason.
TEST_F(OpenFilesTest, OpenForSearchLoadsTheHandleOverReadOnlyChannels) {
  WriteDemonstration();
  const std::string before = dir_.Read("ZOLDEMO.ZOL");
  ZolHandle h;
  h.IndexName = "ZOLDEMO.ZOL";
  OpenFilesForSearch(h);
  ExpectDemonstrationLoaded(h);
  EXPECT_EQ(CrashOf([&] { WriteHeader(h); }), (CrashReport{40, "ZOLDEMO.ZOL: Bad file descriptor"}));
  EXPECT_TRUE(dir_.Read("ZOLDEMO.ZOL") == before);
}

TEST_F(OpenFilesTest, WriteHeaderTouchesOnlyTheFirst108Bytes) {
  dir_.Write("X.ZOL", std::string(512, '\xee'));
  ZolHandle h;
  DescribeDemonstration(h);
  ASSERT_TRUE(h.IndexFile.Open("X.ZOL"));
  h.IndexFile.Seek(300);
  WriteHeader(h);
  h.IndexFile.Close();
  EXPECT_EQ(dir_.Read("X.ZOL"), HeaderText(h) + std::string(404, '\xee'));
}

TEST_F(OpenFilesTest, MissingZoldexChangesNothingButStateAndBucketCount) {
  WriteDemonstration();
  ZolHandle h;
  h.IndexName = "ZOLDEMO.ZOL";
  OpenFiles(h);
  ASSERT_EQ(h.OpenState, "Y");
  FillWithJunk(h);
  h.IndexName = "NOSUCH.ZOL";
  const auto before = Snapshot(h);
  OpenFiles(h);
  EXPECT_EQ(h.OpenState, "A");
  EXPECT_EQ(h.BucketCount, 0);
  EXPECT_FALSE(h.IndexFile.IsOpen());
  EXPECT_TRUE(h.DataFile.IsOpen());  // the data channel is left as it was
  EXPECT_TRUE(Snapshot(h) == before);
}

TEST_F(OpenFilesTest, EmptyIndexNameIsAMissingZoldex) {
  ZolHandle h;
  OpenFiles(h);
  EXPECT_EQ(h.OpenState, "A");
}

TEST_F(OpenFilesTest, MissingDataFileLeavesTheZoldexOpen) {
  WriteDemonstration();
  std::filesystem::remove("ZOLDEMO.TXT");
  ZolHandle h;
  OpenOverJunk(h);
  EXPECT_EQ(h.OpenState, "D");
  EXPECT_TRUE(h.IndexFile.IsOpen());
  EXPECT_FALSE(h.DataFile.IsOpen());
  const auto loaded = Snapshot(h);
  CloseFiles(h);
  EXPECT_EQ(h.OpenState, "D");
  EXPECT_TRUE(h.IndexFile.IsOpen());
  EXPECT_TRUE(Snapshot(h) == loaded);
}

TEST_F(OpenFilesTest, OpenCloseOpenRereadsTheHeader) {
  WriteDemonstration();
  ZolHandle h;
  h.IndexName = "ZOLDEMO.ZOL";
  OpenFiles(h);
  ASSERT_EQ(h.OpenState, "Y");
  CloseFiles(h);
  EXPECT_EQ(h.OpenState, "N");
  EXPECT_FALSE(h.IndexFile.IsOpen());
  EXPECT_FALSE(h.DataFile.IsOpen());
  CloseFiles(h);
  EXPECT_EQ(h.OpenState, "N");

  ZolHandle grower;  // rewrites the header with one more group meanwhile
  DescribeDemonstration(grower);
  grower.Groups = 2;
  ASSERT_TRUE(grower.IndexFile.Open("ZOLDEMO.ZOL"));
  WriteHeader(grower);
  grower.IndexFile.Close();

  h.Keys[0] = "2Feath";
  h.BucketCount = 5;
  OpenFiles(h);
  EXPECT_EQ(h.OpenState, "Y");
  EXPECT_EQ(h.Groups, 2);
  EXPECT_EQ(h.Keys[0], "");
  EXPECT_EQ(h.BucketCount, 0);
}

TEST_F(OpenFilesTest, ReopenWithoutCloseRebindsBothChannels) {
  WriteDemonstration();
  ZolHandle h;
  h.IndexName = "ZOLDEMO.ZOL";
  OpenFiles(h);
  OpenFiles(h);
  EXPECT_EQ(h.OpenState, "Y");
  EXPECT_EQ(h.DataFile.Size(), 361);
}

TEST_F(OpenFilesTest, TwoHandlesSideBySide) {
  WriteDemonstration();
  dir_.Write("OTHER.TXT", std::string(3 * 40, 'o') + '\x1a');
  ZolHandle builder;
  Describe(builder, "OTHER.TXT", 40, {1, 0, 0, 0, 0, 0, 0}, {38, 0, 0, 0, 0, 0, 0});
  WriteZoldex("OTHER.ZOL", builder);

  ZolHandle a, b;
  a.IndexName = "ZOLDEMO.ZOL";
  b.IndexName = "OTHER.ZOL";
  OpenFiles(a);
  OpenFiles(b);
  ASSERT_EQ(a.OpenState, "Y");
  ASSERT_EQ(b.OpenState, "Y");
  ExpectDemonstrationLoaded(a);
  EXPECT_EQ(b.DataName, "OTHER.TXT" + std::string(31, ' '));
  EXPECT_EQ(b.RecLen, 40);
  EXPECT_EQ(b.FieldEnd[0], 38);
  CloseFiles(a);
  EXPECT_EQ(b.OpenState, "Y");
  EXPECT_EQ(b.DataFile.Size(), 121);
  EXPECT_EQ(b.IndexFile.Size(), 517120);
}

TEST_F(OpenFilesTest, LimitsOfTheHeaderValuesAreAccepted) {
  dir_.Write("BIG.TXT", std::string(4096, 'b') + '\x1a');
  ZolHandle builder;
  Describe(builder, "BIG.TXT", 4096, {1, 3000, 0, 0, 0, 0, 0}, {4096, 3255, 0, 0, 0, 0, 0});
  builder.Groups = 245;
  WriteZoldex("BIG.ZOL", builder);
  ZolHandle h;
  h.IndexName = "BIG.ZOL";
  OpenFiles(h);
  EXPECT_EQ(h.OpenState, "Y");
  EXPECT_EQ(h.Groups, 245);
  EXPECT_EQ(h.RecLen, 4096);
  EXPECT_EQ(h.FieldEnd[0], 4096);
}

// A damaged header ends the program through Crash, naming the
// zoldex file as the caller named it.
TEST_F(OpenFilesTest, DamagedHeaderEndsTheProgram) {
  struct Case {
    int offset;
    std::string text;
    std::int16_t code;
  };
  const std::vector<Case> cases{
      {40, "1     ", 61},  // left-aligned
      {40, "      ", 61},
      {40, "   1.0", 61},
      {40, "     0", 61},  // no group: growing would write over the header
      {40, "    -1", 61},
      {46, "72    ", 62},
      {46, "    7x", 62},
      {46, "     0", 62},  // the record buffer holds 1 to 4096 bytes
      {46, "  4097", 62},
      {52, "7   ", 63},
      {68, "  ab", 63},    // field 3
      {68, "   0", 63},    // 0 with a defined end
      {68, "4097", 63},
      {68, "4097  ab", 63},  // a start out of range comes before a bad end
      {68, "   05000", 63},  // a start of 0 with an end: the start is first
      {56, "24  ", 64},
      {64, "    ", 64},    // field 2
      {64, "4097", 64},
      {64, "  -1", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "' at " + std::to_string(c.offset));
    ResetForTest();
    WriteDemonstration();
    DamageHeader(c.offset, c.text);
    ZolHandle h;
    h.IndexName = "zoldemo.zol";
    EXPECT_EQ(CrashOf([&] { OpenFiles(h); }), (CrashReport{c.code, "zoldemo.zol"}));
  }
}

TEST_F(OpenFilesTest, ShortHeaderEndsTheProgramWithKeysKept) {
  ZolHandle h;
  DescribeDemonstration(h);
  dir_.Write("ZOLDEMO.ZOL", HeaderText(h).substr(0, 100));
  h.IndexName = "ZOLDEMO.ZOL";
  h.Keys[0] = "2Feath";
  EXPECT_EQ(CrashOf([&] { OpenFiles(h); }), (CrashReport{60, "ZOLDEMO.ZOL"}));
  EXPECT_EQ(h.Keys[0], "2Feath");
}


// The way in for a program of its own: a zoldex path of any length, the data
// file looked for beside the zoldex first, and the reason for a refusal
// handed back.
class OpenForSearchTest : public OpenFilesTest {
 protected:
  // The demonstration's zoldex at `zoldex` (its folders made), its header
  // naming `dataName`.
  void WriteZoldexAt(const std::string& zoldex, const std::string& dataName = "ZOLDEMO.TXT") {
    std::filesystem::create_directories(std::filesystem::path(zoldex).parent_path().empty()
                                            ? "."
                                            : std::filesystem::path(zoldex).parent_path());
    ZolHandle builder;
    DescribeDemonstration(builder);
    builder.DataName = dataName;
    WriteZoldex(zoldex, builder);
  }
  static std::string Records(int count) { return std::string(std::size_t(count) * 72, 'r') + '\x1a'; }
};

TEST_F(OpenForSearchTest, OpensAZoldexByALongPathWithoutChangingFolder) {
  const std::string folder = std::string(45, 'f') + "/" + std::string(30, 'g');
  const std::string zoldex = folder + "/" + std::string(45, 'x') + ".ZOL";
  WriteZoldexAt(zoldex);
  dir_.Write(folder + "/ZOLDEMO.TXT", Records(5));
  const std::filesystem::path before = std::filesystem::current_path();
  ZolHandle h;
  FillWithJunk(h);
  const SearchOpening opened = OpenForSearch(h, zoldex);
  EXPECT_TRUE(opened) << opened.message;
  EXPECT_EQ(opened.message, "");
  EXPECT_EQ(h.OpenState, "Y");
  ExpectDemonstrationLoaded(h);
  EXPECT_EQ(h.DataFile.Size(), 5 * 72 + 1);
  EXPECT_EQ(h.IndexName, "..." + zoldex.substr(zoldex.size() - 37));
  EXPECT_EQ(std::filesystem::current_path(), before);
  CloseFiles(h);
  EXPECT_EQ(h.OpenState, "N");
}

TEST_F(OpenForSearchTest, LooksForTheDataFileBesideTheZoldexThenInTheCurrentFolder) {
  struct Case {
    std::string what;
    std::string zoldex;
    std::string dataName;                                  // in the header
    std::vector<std::pair<std::string, int>> dataFiles;    // name, records
    int recordsFound;
    std::string link = {};  // when given, a symbolic link to the zoldex, opened in its place
  };
  TempDir elsewhere;  // the data file named by an absolute path
  elsewhere.Write("ZOLDEMO.TXT", Records(4));
  const std::string absolute = elsewhere.File("ZOLDEMO.TXT");
  ASSERT_LE(absolute.size(), 40u);
  const Case cases[] = {
      {"beside wins", "sub/Z.ZOL", "ZOLDEMO.TXT", {{"sub/ZOLDEMO.TXT", 5}, {"ZOLDEMO.TXT", 3}}, 5},
      {"then the current folder", "sub/Z.ZOL", "ZOLDEMO.TXT", {{"ZOLDEMO.TXT", 3}}, 3},
      {"a letter-case-blind match beside", "sub/Z.ZOL", "ZOLDEMO.TXT",
       {{"sub/zoldemo.txt", 5}, {"ZOLDEMO.TXT", 3}}, 5},
      {"a relative path from beside", "sub/deep/Z.ZOL", "../ZOLDEMO.TXT",
       {{"sub/ZOLDEMO.TXT", 5}, {"../ZOLDEMO.TXT", 3}}, 5},
      {"an absolute name as it stands", "sub/Z.ZOL", absolute,
       {{"sub/ZOLDEMO.TXT", 5}, {"ZOLDEMO.TXT", 3}}, 4},
      {"a zoldex in the current folder", "Z.ZOL", "ZOLDEMO.TXT", {{"ZOLDEMO.TXT", 3}}, 3},
      {"through a link, beside the file it leads to", "sub/Z.ZOL", "ZOLDEMO.TXT",
       {{"sub/ZOLDEMO.TXT", 5}, {"ZOLDEMO.TXT", 3}}, 5, "L.ZOL"},
      {"through a link, then beside the link", "sub/Z.ZOL", "ZOLDEMO.TXT",
       {{"other/ZOLDEMO.TXT", 5}, {"ZOLDEMO.TXT", 3}}, 5, "other/L.ZOL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top;
    std::filesystem::create_directories(top.File("work"));
    std::filesystem::current_path(top.File("work"));
    WriteZoldexAt(c.zoldex, c.dataName);
    for (const auto& [name, records] : c.dataFiles) {
      std::filesystem::create_directories(std::filesystem::path(top.File("work/" + name)).parent_path());
      top.Write("work/" + name, Records(records));
    }
    if (!c.link.empty()) {
      std::filesystem::create_directories(std::filesystem::path(top.File("work/" + c.link)).parent_path());
      std::filesystem::create_symlink(top.File("work/" + c.zoldex), top.File("work/" + c.link));
    }
    ZolHandle h;
    const SearchOpening opened = OpenForSearch(h, c.link.empty() ? c.zoldex : c.link);
    ASSERT_TRUE(opened) << opened.message;
    EXPECT_EQ(h.DataFile.Size(), c.recordsFound * 72 + 1);
    std::filesystem::current_path(dir_.path());
  }
}

TEST_F(OpenForSearchTest, HandsBackWhyTheFilesWillNotDo) {
  struct Case {
    std::string what;
    std::string zoldex;
    std::string data;  // the bytes of sub/ZOLDEMO.TXT, none when empty
    SearchOpenFailure failure;
    std::string state;
    std::string message;
    std::int64_t unindexed = 0;
  };
  const Case cases[] = {
      {"no zoldex", "sub/NONE.ZOL", Records(5), SearchOpenFailure::Zoldex, "A",
       "cannot open zoldex file sub/NONE.ZOL: No such file or directory"},
      {"no data file", "sub/Z.ZOL", "", SearchOpenFailure::DataFile, "D",
       "cannot open data file ZOLDEMO.TXT named in its header: No such file or directory"},
      {"a part record", "sub/Z.ZOL", Records(5) + "x", SearchOpenFailure::Mismatch, "D",
       "sub/ZOLDEMO.TXT: not the data file of sub/Z.ZOL: its 362 bytes are not whole records of 72 "
       "bytes and one Ctrl-Z"},
      {"no Ctrl-Z", "sub/Z.ZOL", std::string(72, 'r'), SearchOpenFailure::Mismatch, "D",
       "sub/ZOLDEMO.TXT: not the data file of sub/Z.ZOL: its 72 bytes are not whole records of 72 "
       "bytes and one Ctrl-Z"},
      // Appended and not yet indexed: searched as far as the zoldex covers.
      {"more records than one group covers", "sub/Z.ZOL", Records(4099), SearchOpenFailure::None, "Y", "", 3},
      {"as many as it covers", "sub/Z.ZOL", Records(4096), SearchOpenFailure::None, "Y", ""},
      {"none", "sub/Z.ZOL", Records(0), SearchOpenFailure::None, "Y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir work;
    std::filesystem::current_path(work.path());
    WriteZoldexAt("sub/Z.ZOL");
    if (!c.data.empty()) work.Write("sub/ZOLDEMO.TXT", c.data);
    ZolHandle h;
    const SearchOpening opened = OpenForSearch(h, c.zoldex);
    EXPECT_EQ(opened.failure, c.failure);
    EXPECT_EQ(bool(opened), c.failure == SearchOpenFailure::None);
    EXPECT_EQ(opened.message, c.message);
    EXPECT_EQ(h.OpenState, c.state);
    EXPECT_EQ(h.DataFile.IsOpen(), c.state == "Y");
    EXPECT_EQ(opened.unindexed, c.unindexed);
    std::filesystem::current_path(dir_.path());
  }
  // A record length the header may hold that no record ending in CR LF has.
  EXPECT_EQ(DataFileMismatch(4, 1), "its zoldex's record length 1 has no room for CR LF");
}

// One more handle on the files of an open one reaches those very files, even
// once they are removed and other files have taken their names, and cannot
// be had from a handle that is not open.
TEST_F(OpenForSearchTest, AnotherHandleReachesTheSameFilesWhateverBecameOfTheirNames) {
  WriteZoldexAt("sub/Z.ZOL");
  dir_.Write("sub/ZOLDEMO.TXT", Records(5));
  ZolHandle first;
  ASSERT_TRUE(OpenForSearch(first, "sub/Z.ZOL"));
  std::filesystem::rename("sub", "moved");
  std::filesystem::remove_all("moved");
  WriteZoldexAt("sub/Z.ZOL");  // other files by the same names
  dir_.Write("sub/ZOLDEMO.TXT", Records(2));
  ZolHandle second;
  FillWithJunk(second);
  const SearchOpening opened = OpenForSearchToo(second, first);
  EXPECT_TRUE(opened) << opened.message;
  EXPECT_EQ(second.OpenState, "Y");
  ExpectDemonstrationLoaded(second);
  EXPECT_EQ(second.IndexName, first.IndexName);
  EXPECT_EQ(second.DataFile.Size(), 5 * 72 + 1);
  EXPECT_EQ(second.IndexFile.Size(), first.IndexFile.Size());
  EXPECT_FALSE(second.DataFile.Writable());
  CloseFiles(first);  // each handle's channels are its own
  EXPECT_EQ(second.DataFile.Size(), 5 * 72 + 1);

  ZolHandle third;
  const SearchOpening refused = OpenForSearchToo(third, first);
  EXPECT_EQ(refused.failure, SearchOpenFailure::Zoldex);
  EXPECT_EQ(refused.message, "cannot open zoldex file sub/Z.ZOL again: Bad file descriptor");
  EXPECT_EQ(third.OpenState, "A");
}

TEST_F(OpenForSearchTest, ADamagedHeaderIsReportedWithTheWholePath) {
  const std::string zoldex = std::string(50, 'p') + "/DAMAGED.ZOL";
  WriteZoldexAt(zoldex);
  std::string bytes = dir_.Read(zoldex);
  bytes.replace(46, 6, "72    ");
  dir_.Write(zoldex, bytes);
  ZolHandle h;
  EXPECT_EQ(CrashOf([&] { OpenForSearch(h, zoldex); }), (CrashReport{62, zoldex}));
}

}  // namespace

}  // namespace zolunit
