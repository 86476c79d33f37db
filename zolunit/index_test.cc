// IndexRecord: changed and appended records, growing the zoldex by whole
// groups, and the failures it reports.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>

#include "console/console.h"
#include "console/conunit.h"
#include "testing/zoldex_fixture.h"
#include "zolunit/format.h"
#include "zolunit/storage.h"

namespace zolunit {

using console::CursorOff;
using console::File;
using console::FormatNumber;
using console::Presenter;
using console::ResetForTest;
using console::Screen;
using console::SilentPresenter;
using console::TheScreen;
using console::UsePresenter;
using console::WriteAt;

namespace {

// The byte-wise OR of two zoldex images of one size: bits only ever add up.
std::string Union(std::string a, const std::string& b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(a[i] | b[i]);
  return a;
}

std::int64_t FoundRecord(ZolHandle& h, const std::string& key) {
  for (auto& k : h.Keys) k = "";
  h.Keys[0] = key;
  Read(h);
  return h.Found == "Y" ? h.RecPos : -1;
}

class IndexTest : public ZoldexTest {
 protected:
  void SetUp() override {
    WriteFiles("DEMO", DemoRecords);
    Open(demo_, "DEMO");
    ASSERT_TRUE(own_.Open("DEMO.TXT"));
  }

  void Overwrite(std::int64_t offset, const std::string& bytes) {
    ASSERT_EQ(own_.WriteTo(offset, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}),
              static_cast<std::int64_t>(bytes.size()));
  }

  ZolHandle demo_;
  File own_;  // the caller's own channel to the data file
};

TEST_F(IndexTest, ChangedRecordIsFoundByItsNewTextOnly) {
  Overwrite(144, RecordBytes(ChangedRecord3));
  demo_.RecPos = 144;
  demo_.Keys[0] = "2Feath";
  IndexRecord(demo_);
  EXPECT_EQ(demo_.Keys[0], "2Feath");  // no reopen for a record inside the file
  EXPECT_EQ(demo_.CurGroup, 1);
  EXPECT_EQ(demo_.CurByte, 1);

  std::vector<std::string> changed = DemoRecords;
  changed[2] = ChangedRecord3;
  const std::string expected =
      Union(ZoldexBytes("DEMO.TXT", DemoLayout, DemoRecords, 1), ZoldexBytes("DEMO.TXT", DemoLayout, changed, 1));
  EXPECT_EQ(FirstDifference(folder_.Read("DEMO.ZOL"), expected), "");

  EXPECT_EQ(FoundRecord(demo_, "2cars"), 144);
  EXPECT_EQ(FoundRecord(demo_, "2trucks"), -1);
  // The stale bits made record 3 a candidate: it was read and rejected.
  const auto& lastRead = Storage().RecordBuffer;
  EXPECT_EQ(std::string(lastRead.begin(), lastRead.begin() + 72), RecordBytes(ChangedRecord3));

  demo_.RecPos = 144;
  IndexRecord(demo_);
  EXPECT_EQ(FirstDifference(folder_.Read("DEMO.ZOL"), expected), "");
}

TEST_F(IndexTest, AppendedRecordIsFoundRightAfter) {
  const std::int64_t end = own_.Size() - 1;
  ASSERT_EQ(end, 360);
  Overwrite(end, RecordBytes(AddedRecord) + '\x1a');
  demo_.RecPos = end;
  demo_.Keys[0] = "2Feath";
  IndexRecord(demo_);
  // The handle's channel had seen the file end at 361 bytes: it was opened
  // afresh, which empties the keys and the query buckets.
  EXPECT_EQ(demo_.Keys[0], "");
  EXPECT_EQ(demo_.BucketCount, 0);
  EXPECT_EQ(FoundRecord(demo_, "3wyoming"), 360);
  ReadKG(demo_);
  EXPECT_EQ(demo_.Found, "N");
  EXPECT_EQ(FoundRecord(demo_, "1smith"), 72);
  ReadKG(demo_);
  EXPECT_EQ(demo_.RecPos, 360);
}

// The record right after the covered ones extends the coverage count, so
// that a search does not say it was left out; any other leaves it.
TEST_F(IndexTest, AppendedRecordRightAfterTheCoveredOnesIsCovered) {
  WriteCoverageCount(demo_, 4);
  demo_.RecPos = 0;
  IndexRecord(demo_);
  EXPECT_EQ(ReadCoverage(demo_), 4);
  demo_.RecPos = 4 * 72;
  IndexRecord(demo_);
  EXPECT_EQ(ReadCoverage(demo_), 5);
  const std::int64_t end = own_.Size() - 1;
  Overwrite(end, RecordBytes(AddedRecord) + '\x1a');
  demo_.RecPos = end;
  IndexRecord(demo_);
  EXPECT_EQ(ReadCoverage(demo_), 6);
}

// Captures what the screen shows while a zoldex grows: how many times the
// counter reached 1009, and the screen at the last of them.
struct GrowthSeen {
  int expansions = 0;
  bool atEnd = false;
  Screen screen;
};

class GrowthPresenter : public Presenter {
 public:
  explicit GrowthPresenter(GrowthSeen& seen) : seen_(seen) {}
  void Update(const Screen& screen, bool) override {
    const bool atEnd = screen.RowBytes(11).substr(55, 7) == FormatNumber(1009, 7, 0);
    if (atEnd && !seen_.atEnd) {
      ++seen_.expansions;
      seen_.screen = screen;
    }
    seen_.atEnd = atEnd;
  }
  void Final(const Screen&) override {}

 private:
  GrowthSeen& seen_;
};

// Records of 12 bytes with a one-group zoldex over the first 4096.
class GrowthTest : public ZoldexTest {
 protected:
  ~GrowthTest() override { UsePresenter(SilentPresenter()); }

  // From here on, the screens shown are watched for growth.
  void WatchGrowth() {
    seen_ = {};
    UsePresenter(std::make_unique<GrowthPresenter>(seen_));
  }

  static constexpr Layout Small{12, {1}, {10}};

  static std::string Text(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "R%09d", n);
    return text;
  }

  void WriteRecords(int count) {
    for (int n = 1; n <= count; ++n) texts_.push_back(Text(n));
    WriteFiles("BIG", texts_, Small, 1);
  }

  std::vector<std::string> texts_;
  GrowthSeen seen_;
};

TEST_F(GrowthTest, RecordBeyondTheLastGroupGrowsOneGroupAtATime) {
  struct Case {
    int record;
    std::int32_t groups;
  };
  for (const Case c : {Case{4097, 2}, Case{8193, 3}}) {
    SCOPED_TRACE(c.record);
    ResetForTest();
    WatchGrowth();
    texts_.clear();
    WriteRecords(c.record);
    ZolHandle h;
    Open(h, "BIG");
    for (int row = 1; row <= 25; ++row) WriteAt(std::string(80, 'x'), 1, static_cast<std::int16_t>(row), 1);
    CursorOff();
    const Screen::Memory before = TheScreen().ScreenMemory();

    h.RecPos = std::int64_t{c.record - 1} * Small.recLen;
    IndexRecord(h);

    EXPECT_EQ(h.Groups, c.groups);
    EXPECT_EQ(h.CurGroup, c.groups);
    EXPECT_EQ(h.CurByte, 1);
    // Only the record's own bits are new, in byte 1 of its group's blocks,
    // and the header counts the groups.
    std::vector<std::string> indexed(texts_.begin(), texts_.begin() + GroupRecords);
    indexed.resize(c.record - 1, std::string(10, ' '));
    indexed.push_back(texts_[c.record - 1]);
    EXPECT_EQ(FirstDifference(folder_.Read("BIG.ZOL"), ZoldexBytes("BIG.TXT", Small, indexed, c.groups)), "");

    EXPECT_EQ(seen_.expansions, c.groups - 1);
    const Screen& box = seen_.screen;
    EXPECT_EQ(box.CharAt(1, 9), 0xC9);
    EXPECT_EQ(box.CharAt(70, 14), 0xBC);
    EXPECT_EQ(box.RowBytes(10), "\xBA" + std::string(68, ' ') + "\xBA" + std::string(10, 'x'));
    EXPECT_EQ(box.RowBytes(11).substr(0, 55), "\xBA Please wait a moment while I expand the zoldex file..");
    EXPECT_EQ(box.RowBytes(12).substr(18, 22), "(I'm counting to 1009)");
    EXPECT_TRUE(box.CursorHidden());

    EXPECT_TRUE(TheScreen().ScreenMemory() == before);
    EXPECT_FALSE(TheScreen().CursorHidden());
    EXPECT_TRUE(WindowIsWholeScreen(TheScreen()));
    FoundRecord(h, "1" + texts_[c.record - 1]);
    EXPECT_EQ(h.RecPos, std::int64_t{c.record - 1} * Small.recLen);
  }
}

// Sparse files put a record at byte 2^31 of the data file, in group 129.
TEST_F(ZoldexTest, RecordBeyondTwoGibibytesIsIndexedAndFound) {
  const Layout layout{4096, {1}, {10}};
  const std::int64_t offset = std::int64_t{1} << 31;
  const std::string record = RecordBytes("HUGEOFFSET" + std::string(4084, ' '));
  auto bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  const std::int32_t groups = AddressOfRecord(static_cast<std::int32_t>(offset / 4096 + 1)).Group;
  ASSERT_EQ(groups, 129);
  File data, zoldex;
  ASSERT_TRUE(data.Create("HUGE.TXT"));
  ASSERT_TRUE(zoldex.Create("HUGE.ZOL"));
  data.WriteTo(offset, bytes(record + '\x1a'));
  zoldex.WriteTo(0, bytes(HeaderBytes("HUGE.TXT", layout, groups)));
  zoldex.WriteTo(groups * GroupBytes - 1, bytes(std::string(1, '\0')));
  data.Close();
  zoldex.Close();

  ZolHandle h;
  Open(h, "HUGE");
  h.RecPos = offset;
  IndexRecord(h);
  EXPECT_EQ(h.CurGroup, 129);
  EXPECT_EQ(FoundRecord(h, "1hugeoffset"), offset);
}

TEST_F(IndexTest, FailuresEndTheProgramBeforeAnyBitIsSet) {
  const std::string zoldex = folder_.Read("DEMO.ZOL");
  ZolHandle closed;
  closed.IndexName = "NOTOPEN.ZOL";
  ExpectCrash([&] { IndexRecord(closed); }, 83, "NOTOPEN.ZOL");
  ZolHandle searchOnly;
  ASSERT_TRUE(OpenForSearch(searchOnly, "DEMO.ZOL"));
  searchOnly.RecPos = 72;
  ExpectCrash([&] { IndexRecord(searchOnly); }, 40, "DEMO.ZOL");
  EXPECT_EQ(searchOnly.OpenState, "Y");
  CloseFiles(searchOnly);

  struct Case {
    std::int64_t recPos;
    std::int16_t code;
  };
  for (const Case c : {Case{360, 11}, Case{1000, 11}, Case{-72, 11}, Case{10, 12}}) {
    SCOPED_TRACE(c.recPos);
    ZolHandle h;
    Open(h, "DEMO");
    h.RecPos = c.recPos;
    ExpectCrash([&] { IndexRecord(h); }, c.code, h.DataName);
    EXPECT_EQ(FirstDifference(folder_.Read("DEMO.ZOL"), zoldex), "");
  }
}

TEST_F(IndexTest, AppendPositionWithNoRecordIsReopenedThenRefused) {
  demo_.Keys[0] = "2Feath";
  demo_.RecPos = 360;
  ExpectCrash([&] { IndexRecord(demo_); }, 11, demo_.DataName);
  EXPECT_EQ(demo_.Keys[0], "");  // the reopen emptied the keys
  EXPECT_EQ(demo_.OpenState, "Y");
}

TEST_F(IndexTest, TruncatedZoldexIsDamage) {
  folder_.Write("CUT.TXT", DataFileBytes(DemoRecords));
  folder_.Write("CUT.ZOL", folder_.Read("DEMO.ZOL").substr(0, 2 * ZolBlockSize));
  ZolHandle h;
  Open(h, "CUT");
  h.RecPos = 0;
  ExpectCrash([&] { IndexRecord(h); }, 65, "CUT.ZOL");
}

// Lets the process write files only below `limit` bytes while it lives, so
// that a write straddling the limit comes back short.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(IndexTest, ShortWriteOfABucketBlockIsReported) {
  // "JAN" is the first triplet of record 1, so its block is written first.
  const std::int64_t block = BucketBlockOffset(1, BucketOf('J', 'A', 'N'));
  demo_.RecPos = 0;
  FileSizeLimit limit(static_cast<rlim_t>(block + 100));
  ExpectCrash([&] { IndexRecord(demo_); }, 40, "DEMO.ZOL");
}

TEST_F(GrowthTest, ShortWriteWhileGrowingIsReportedAndLeavesTheZoldexAsItWas) {
  WriteRecords(GroupRecords + 1);
  ZolHandle h;
  Open(h, "BIG");
  h.RecPos = std::int64_t{GroupRecords} * Small.recLen;
  const std::string before = folder_.Read("BIG.ZOL");
  FileSizeLimit limit(static_cast<rlim_t>(GroupBytes + 100));
  ExpectCrash([&] { IndexRecord(h); }, 40, "BIG.ZOL");
  EXPECT_EQ(h.Groups, 1);
  EXPECT_TRUE(folder_.Read("BIG.ZOL") == before) << "a growth that failed half-way left part of a group";
}

// Another program's rebuild renamed a new zoldex over the one the handle
// holds open: the change goes into the file that now has the name, and the
// replaced file is left as it was.
TEST_F(IndexTest, ChangeAfterARebuildGoesIntoTheNewZoldex) {
  ASSERT_EQ(link("DEMO.ZOL", "REPLACED.ZOL"), 0);
  const std::string replaced = folder_.Read("DEMO.ZOL");
  const std::vector<std::string> rebuiltRecords(DemoRecords.begin(), DemoRecords.begin() + 2);
  const std::string rebuilt = ZoldexBytes("DEMO.TXT", DemoLayout, rebuiltRecords, 1);
  folder_.Write("NEW.ZOL", rebuilt);
  ASSERT_EQ(rename("NEW.ZOL", "DEMO.ZOL"), 0);

  Overwrite(144, RecordBytes(ChangedRecord3));
  demo_.RecPos = 144;
  demo_.Keys[0] = "2Feath";
  IndexRecord(demo_);
  EXPECT_EQ(demo_.Keys[0], "");  // the handle was opened afresh
  std::vector<std::string> expected = rebuiltRecords;
  expected.push_back(ChangedRecord3);
  EXPECT_EQ(FirstDifference(folder_.Read("DEMO.ZOL"), ZoldexBytes("DEMO.TXT", DemoLayout, expected, 1)), "");
  EXPECT_EQ(FirstDifference(folder_.Read("REPLACED.ZOL"), replaced), "");
  EXPECT_EQ(FoundRecord(demo_, "2cars"), 144);
}

// The new zoldex at the name must open whole, or the change has nowhere to
// go: the failure report names the file that would not open.
TEST_F(IndexTest, RebuiltZoldexThatDoesNotOpenIsReported) {
  folder_.Write("NEW.ZOL", ZoldexBytes("GONE.TXT", DemoLayout, DemoRecords, 1));
  ASSERT_EQ(rename("NEW.ZOL", "DEMO.ZOL"), 0);
  demo_.RecPos = 0;
  ExpectCrash([&] { IndexRecord(demo_); }, 71, "GONE.TXT" + std::string(32, ' '));
}

// Two handles stand for two programs: the one opened before the other grew
// the zoldex takes the group count from the file, so it neither grows it
// again (over the other's new group) nor writes back the old count.
TEST_F(GrowthTest, WriterOpenedBeforeAnotherGrewTheZoldexDoesNotGrowItAgain) {
  WriteRecords(GroupRecords + 2);
  ZolHandle first, second;
  Open(first, "BIG");
  Open(second, "BIG");
  WatchGrowth();
  first.RecPos = std::int64_t{GroupRecords} * Small.recLen;
  IndexRecord(first);
  second.RecPos = std::int64_t{GroupRecords + 1} * Small.recLen;
  IndexRecord(second);
  EXPECT_EQ(seen_.expansions, 1);
  EXPECT_EQ(second.Groups, 2);
  EXPECT_EQ(FirstDifference(folder_.Read("BIG.ZOL"), ZoldexBytes("BIG.TXT", Small, texts_, 2)), "");
}

}  // namespace

}  // namespace zolunit
