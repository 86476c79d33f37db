// The search: Read, ReadLast, ReadKG, ReadKP and ReadEach on small fixtures
// and against a brute-force scan of generated records.
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console/conunit.h"
#include "testing/zoldex_fixture.h"
#include "zolunit/plan.h"
#include "zolunit/storage.h"

namespace zolunit {

using console::File;
using console::UpperChar;

namespace {

struct Cursor {
  std::int32_t group, byte;
  std::int16_t bit;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};
Cursor CursorOf(const ZolHandle& h) { return {h.CurGroup, h.CurByte, h.CurBit}; }
void PrintTo(const Cursor& c, std::ostream* os) { *os << "(" << c.group << "," << c.byte << "," << c.bit << ")"; }

// What a search call leaves for its caller, and where its cursor rests.
struct Outcome {
  std::string found;
  std::int64_t recPos;
  std::string active;
  Cursor cursor;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
Outcome OutcomeOf(const ZolHandle& h) { return {h.Found.str(), h.RecPos, h.Active.str(), CursorOf(h)}; }
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "Found " << o.found << " RecPos " << o.recPos << " Active " << o.active << " cursor ";
  PrintTo(o.cursor, os);
}

void SetKeys(ZolHandle& h, const std::vector<std::string>& keys) {
  for (int i = 0; i < ZolFields; ++i) h.Keys[i] = i < static_cast<int>(keys.size()) ? keys[i] : "";
}

// The record numbers that Read and then ReadKG report, in order.
std::vector<int> WalkForward(ZolHandle& h) {
  std::vector<int> found;
  for (Read(h); h.Found == "Y"; ReadKG(h)) found.push_back(static_cast<int>(h.RecPos / h.RecLen + 1));
  return found;
}

// The record numbers that ReadKP reports until it finds nothing more.
std::vector<int> WalkBackward(ZolHandle& h) {
  std::vector<int> found;
  for (ReadKP(h); h.Found == "Y"; ReadKP(h)) found.push_back(static_cast<int>(h.RecPos / h.RecLen + 1));
  return found;
}

// The record numbers that ReadLast and then ReadKP report, in order.
std::vector<int> WalkFromTheEnd(ZolHandle& h) {
  std::vector<int> found;
  for (ReadLast(h); h.Found == "Y"; ReadKP(h)) found.push_back(static_cast<int>(h.RecPos / h.RecLen + 1));
  return found;
}

// The candidate map of the cursor's group by its definition: all ones ANDed
// with the block of every entry of Buckets, read here from the zoldex.
std::array<std::uint8_t, ZolBlockSize> MapByDefinition(const ZolHandle& h) {
  std::array<std::uint8_t, ZolBlockSize> map;
  map.fill(0xFF);
  for (int i = 0; i < h.BucketCount; ++i) {
    std::array<std::uint8_t, ZolBlockSize> block{};
    const auto offset = static_cast<off_t>(BucketBlockOffset(h.CurGroup, h.Buckets[i]));
    EXPECT_EQ(::pread(h.IndexFile.Descriptor(), block.data(), block.size(), offset), ZolBlockSize);
    for (int n = 0; n < ZolBlockSize; ++n) map[n] &= block[n];
  }
  return map;
}

std::string FoundText(const ZolHandle& h) {
  const std::span<const std::uint8_t> record = FoundRecord(h);
  return {reinterpret_cast<const char*>(record.data()), record.size()};
}

class SearchTest : public ZoldexTest {
 protected:
  void SetUp() override {
    WriteFiles("DEMO", DemoRecords);
    Open(demo_, "DEMO");
  }
  ZolHandle demo_;
};

TEST_F(SearchTest, WorkedExampleStepByStep) {
  SetKeys(demo_, {"2Feath"});
  Read(demo_);
  EXPECT_EQ(demo_.KeyCount, 1);
  EXPECT_EQ(demo_.KeyField[0], "2");
  EXPECT_EQ(demo_.KeyText[0], "FEATH");
  ASSERT_EQ(demo_.BucketCount, 3);
  EXPECT_EQ(demo_.Buckets[0], 4);
  EXPECT_EQ(demo_.Buckets[1], 523);
  EXPECT_EQ(demo_.Buckets[2], 337);
  std::array<std::uint8_t, ZolBlockSize> map{};
  map[0] = 0x48;
  EXPECT_EQ(demo_.Candidates, map);
  EXPECT_EQ(OutcomeOf(demo_), (Outcome{"Y", 72, "Y", {1, 1, 2}}));
  ReadKG(demo_);
  EXPECT_EQ(OutcomeOf(demo_), (Outcome{"Y", 288, "Y", {1, 1, 5}}));
  ReadKG(demo_);
  EXPECT_EQ(OutcomeOf(demo_), (Outcome{"N", 288, "Y", {2, 1, 1}}));
  ReadKG(demo_);
  EXPECT_EQ(OutcomeOf(demo_), (Outcome{"N", 288, "Y", {2, 1, 1}}));
  demo_.Candidates.fill(0);  // proves that the backward step reloads group 1
  ReadKP(demo_);
  EXPECT_EQ(OutcomeOf(demo_), (Outcome{"Y", 288, "Y", {1, 1, 5}}));
  EXPECT_EQ(demo_.Candidates, map);
}

// ReadLast is Read from the other end: the last match first, the cursor on
// it, and ReadKP, then ReadKG, going on from there.
TEST_F(SearchTest, ReadLastStartsAtTheLastMatch) {
  SetKeys(demo_, {"2Feath"});
  demo_.Candidates.fill(0);  // proves that the first step back loads group 1
  ReadLast(demo_);
  EXPECT_EQ(OutcomeOf(demo_), (Outcome{"Y", 288, "Y", {1, 1, 5}}));
  EXPECT_EQ(FoundText(demo_), RecordBytes(DemoRecords[4]));
  ReadKP(demo_);
  EXPECT_EQ(OutcomeOf(demo_), (Outcome{"Y", 72, "Y", {1, 1, 2}}));
  EXPECT_EQ(FoundText(demo_), RecordBytes(DemoRecords[1]));
  ReadKP(demo_);
  EXPECT_EQ(OutcomeOf(demo_), (Outcome{"N", 72, "Y", {0, 512, 8}}));
  ReadKG(demo_);
  EXPECT_EQ(demo_.RecPos, 72);
  for (const std::vector<std::string>& keys : {std::vector<std::string>{"9abc"}, {"2QQQ"}}) {
    SetKeys(demo_, keys);
    ReadLast(demo_);
    EXPECT_EQ(demo_.Found, "N") << keys[0];
    EXPECT_EQ(demo_.Active, "N") << keys[0];
  }
}

TEST_F(SearchTest, KeyRules) {
  struct Case {
    std::string key;
    bool used;
    std::string text;  // KeyText of a used key
  };
  const Case cases[] = {
      {"0abc", false, ""},     {"8abc", false, ""},      {"9abc", false, ""},
      {"Aabc", false, ""},     {" 1abc", false, ""},     {"1ab\x1f", false, ""},
      {"1ab\x80", false, ""},  {"1", false, ""},         {"1   xyz", false, ""},
      {"", false, ""},         {"1a\x7f", true, "A\x7f "}, {"1 b", true, " B "},
      {"3ab", true, "AB "},    {"3tana", true, "TANA"},  {"7Feath", true, "FEATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key \"" + c.key + "\"");
    SetKeys(demo_, {c.key});
    Read(demo_);
    ASSERT_EQ(demo_.KeyCount, c.used ? 1 : 0);
    if (c.used) {
      EXPECT_EQ(demo_.KeyText[0], c.text);
    } else {
      EXPECT_EQ(demo_.Active, "N");
    }
  }
}

TEST_F(SearchTest, ValidKeysArePackedInOrder) {
  SetKeys(demo_, {"", "9xyz", "3tana", "1   x", "1Jones"});
  Read(demo_);
  ASSERT_EQ(demo_.KeyCount, 2);
  EXPECT_EQ(demo_.KeyField[0], "3");
  EXPECT_EQ(demo_.KeyText[0], "TANA");
  EXPECT_EQ(demo_.KeyField[1], "1");
  EXPECT_EQ(demo_.KeyText[1], "JONES");
  EXPECT_EQ(demo_.BucketCount, 2 + 3);
}

TEST_F(SearchTest, FindsRecordsHoldingEveryKeyInItsOwnField) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<int> records;
  };
  const Case cases[] = {
      {{"3tana"}, {4}},                  // case-blind
      {{"1Jones", "3tana"}, {4}},        // both keys, each in its field
      {{"1jon"}, {3, 4}},                // records 2 and 5 share the bucket of JON
      {{"2eat"}, {2, 5}},                // records 3 and 4 share it through JON
      {{"2feath", "2ltd"}, {5}},         // two keys on one field
      {{"2feath", "2inc"}, {2}},
      {{"3new york"}, {1, 3}},           // a blank inside the text
      {{"1jones", "2tipple"}, {}},
      {{"4acme"}, {}},                   // a field the zoldex does not define
      {{"2acme", "9junk", "3mont"}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    SetKeys(demo_, c.keys);
    EXPECT_EQ(WalkForward(demo_), c.records);
    EXPECT_EQ(demo_.Active, c.records.empty() ? "N" : "Y");
  }
}

TEST_F(SearchTest, ShortTextsNeedTheirPaddingBlanksInsideTheField) {
  const Layout layout{10, {1}, {6}};
  WriteFiles("EDGE", {"XXXXAB  ", "AB CD   ", "ABCXYZ  ", "XAB XX  "}, layout);
  ZolHandle h;
  Open(h, "EDGE");
  SetKeys(h, {"1ab"});
  EXPECT_EQ(WalkForward(h), (std::vector<int>{2, 4}));
}

TEST_F(SearchTest, WideFieldIsComparedOnItsFirst255Columns) {
  const Layout layout{260, {1}, {256}};
  const std::string text = std::string(252, '.') + "WXYZ" + "..";
  WriteFiles("WIDE", {text}, layout);
  ZolHandle h;
  Open(h, "WIDE");
  SetKeys(h, {"1wxy"});
  EXPECT_EQ(WalkForward(h), (std::vector<int>{1}));
  SetKeys(h, {"1xyz"});
  EXPECT_EQ(WalkForward(h), (std::vector<int>{}));
}

TEST_F(SearchTest, CursorRestsAtEitherEndAndTurnsBack) {
  SetKeys(demo_, {"3new york"});
  Read(demo_);
  ASSERT_EQ(demo_.RecPos, 0);
  ReadKP(demo_);  // nothing before the first match
  EXPECT_EQ(demo_.Found, "N");
  EXPECT_EQ(CursorOf(demo_), (Cursor{0, 512, 8}));
  ReadKP(demo_);
  EXPECT_EQ(demo_.Found, "N");
  EXPECT_EQ(CursorOf(demo_), (Cursor{0, 512, 8}));
  ReadKG(demo_);  // from before record 1: the first match again
  EXPECT_EQ(demo_.Found, "Y");
  EXPECT_EQ(demo_.RecPos, 0);
  ReadKG(demo_);
  EXPECT_EQ(demo_.RecPos, 144);
  ReadKG(demo_);
  EXPECT_EQ(demo_.Found, "N");
  EXPECT_EQ(WalkBackward(demo_), (std::vector<int>{3, 1}));
}

TEST_F(SearchTest, NothingFoundLeavesTheSearchInactive) {
  SetKeys(demo_, {"2nowhere"});
  Read(demo_);
  EXPECT_EQ(demo_.Found, "N");
  EXPECT_EQ(demo_.Active, "N");
  const Cursor after = CursorOf(demo_);
  demo_.Found = "Y";
  ReadKG(demo_);
  EXPECT_EQ(demo_.Found, "N");
  demo_.Found = "Y";
  ReadKP(demo_);
  EXPECT_EQ(demo_.Found, "N");
  EXPECT_EQ(CursorOf(demo_), after);
}

TEST_F(SearchTest, InvalidKeysOnlyLeaveCursorAndMapAlone) {
  SetKeys(demo_, {"2Feath"});
  Read(demo_);
  const Cursor cursor = CursorOf(demo_);
  const auto map = demo_.Candidates;
  SetKeys(demo_, {"1", "0abc"});
  Read(demo_);
  EXPECT_EQ(demo_.Found, "N");
  EXPECT_EQ(demo_.Active, "N");
  EXPECT_EQ(demo_.BucketCount, 0);
  EXPECT_EQ(CursorOf(demo_), cursor);
  EXPECT_EQ(demo_.Candidates, map);
  ReadKG(demo_);
  EXPECT_EQ(demo_.Found, "N");
  EXPECT_EQ(CursorOf(demo_), cursor);
}

TEST_F(SearchTest, TwoHandlesKeepTheirOwnCursors) {
  WriteFiles("OTHER", {DemoRecords[3], DemoRecords[2], DemoRecords[0], DemoRecords[2]});
  ZolHandle other;
  Open(other, "OTHER");
  SetKeys(demo_, {"2Feath"});
  SetKeys(other, {"1Jones"});
  Read(demo_);
  Read(other);
  EXPECT_EQ(demo_.RecPos, 72);
  EXPECT_EQ(other.RecPos, 0);
  ReadKG(demo_);
  ReadKG(other);
  EXPECT_EQ(demo_.RecPos, 288);
  EXPECT_EQ(other.RecPos, 72);
  ReadKG(demo_);
  ReadKG(other);
  EXPECT_EQ(demo_.Found, "N");
  EXPECT_EQ(other.RecPos, 216);
  ReadKP(demo_);
  ReadKP(other);
  EXPECT_EQ(demo_.RecPos, 288);
  EXPECT_EQ(other.RecPos, 72);
}

// Two threads walk two handles at once, each over and over: every walk
// reports what the same walk reports alone, as the buffers that a search
// works in belong to its thread.
TEST_F(ZoldexTest, ThreadsSearchTheirOwnHandlesAtOnce) {
  const int records = 3 * GroupRecords;
  std::vector<std::string> first, second;
  for (int r = 0; r < records; ++r) {
    first.push_back(DemoRecords[static_cast<std::size_t>(r) % 5]);
    second.push_back(DemoRecords[static_cast<std::size_t>(r * 3 + 1) % 5]);
  }
  WriteFiles("ONE", first, DemoLayout, 3);
  WriteFiles("TWO", second, DemoLayout, 3);
  struct Walker {
    std::string name;
    std::vector<std::string> keys;
    ZolHandle handle;
    std::vector<std::vector<int>> walks;
  };
  Walker one{"ONE", {"2Feath"}, {}, {}}, two{"TWO", {"1jones", "3ork"}, {}, {}};
  std::vector<std::vector<int>> alone;
  for (Walker* w : {&one, &two}) {
    Open(w->handle, w->name);
    SetKeys(w->handle, w->keys);
    alone.push_back(WalkForward(w->handle));
    alone.push_back(WalkBackward(w->handle));
  }
  const auto walk = [](Walker& w) {
    for (int round = 0; round < 20; ++round) {
      w.walks.push_back(WalkForward(w.handle));
      w.walks.push_back(WalkBackward(w.handle));
    }
  };
  std::thread a(walk, std::ref(one)), b(walk, std::ref(two));
  a.join();
  b.join();
  ASSERT_EQ(alone[0].size(), 2u * records / 5);
  for (std::size_t i = 0; i < one.walks.size(); ++i) {
    EXPECT_EQ(one.walks[i], alone[i % 2]) << "walk " << i;
    EXPECT_EQ(two.walks[i], alone[2 + i % 2]) << "walk " << i;
  }
}

TEST_F(SearchTest, FailuresEndTheProgram) {
  ZolHandle closed;
  closed.IndexName = "NOTOPEN.ZOL";
  ExpectCrash([&] { Read(closed); }, 80, "NOTOPEN.ZOL");
  ExpectCrash([&] { ReadKG(closed); }, 81, "NOTOPEN.ZOL");
  ExpectCrash([&] { ReadKP(closed); }, 82, "NOTOPEN.ZOL");
  ExpectCrash([&] { ReadLast(closed); }, 80, "NOTOPEN.ZOL");
}

TEST_F(SearchTest, BitOfARecordBeyondTheDataIsDamage) {
  std::vector<std::string> six = DemoRecords;
  six.push_back("66666 GEORGE SMITH       ACME COWS                  WYOMING           ");
  folder_.Write("DEMO.ZOL", ZoldexBytes("DEMO.TXT", DemoLayout, six, 1));
  ZolHandle h;
  Open(h, "DEMO");
  SetKeys(h, {"1smith"});
  Read(h);
  EXPECT_EQ(h.RecPos, 72);
  ExpectCrash([&] { ReadKG(h); }, 10, h.DataName);
}

// Candidates are read from the file as it is at each call: records changed
// through another channel since the last call are seen.
TEST_F(SearchTest, SeesRecordsRewrittenAndAppendedBetweenCalls) {
  File other;
  ASSERT_TRUE(other.Open("DEMO.TXT"));
  const auto write = [&](std::int64_t at, const std::string& bytes) {
    ASSERT_EQ(other.WriteTo(at, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}),
              static_cast<std::int64_t>(bytes.size()));
  };
  std::vector<std::string> seven = DemoRecords;
  seven.push_back("66666 ANN LEE            FEATHER DUSTERS            OHIO              ");
  seven.push_back("77777 MAX LEE            GOOSE FEATHERS             OHIO              ");
  folder_.Write("DEMO.ZOL", ZoldexBytes("DEMO.TXT", DemoLayout, seven, 1));
  SetKeys(demo_, {"2Feath"});
  Read(demo_);
  EXPECT_EQ(demo_.RecPos, 72);
  write(288, RecordBytes("55555 BUFFY SIMMONS      PILLOWS, LTD               FLORIDA           "));
  write(360, DataFileBytes({seven[5], seven[6]}));
  ReadKG(demo_);
  EXPECT_EQ(demo_.RecPos, 360);
  ReadKG(demo_);
  EXPECT_EQ(demo_.RecPos, 432);
  ReadKG(demo_);
  EXPECT_EQ(demo_.Found, "N");
}

// A data file cut short between calls: the candidates past its new end are
// damage, whether the cut leaves part of their page or none of it, and
// whether the candidates are few (read one by one) or many (read in place):
// every whole record before the cut is still found.
TEST_F(ZoldexTest, CandidatePastADataFileCutBetweenCallsIsDamage) {
  struct Case {
    const char* name;
    bool everyRecordMatches;
    std::int64_t cut;
    int foundBeforeTheCrash;
  };
  for (const Case& c : {Case{"few, cut inside a page", false, 199 * 72 + 10, 0},
                        Case{"few, cut pages before", false, 1000, 0},
                        Case{"many, cut inside a page", true, 199 * 72 + 10, 198},
                        Case{"many, cut pages before", true, 1000, 12}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts(200, c.everyRecordMatches ? DemoRecords[1] : DemoRecords[0]);
    texts.front() = texts.back() = DemoRecords[1];
    WriteFiles("CUT", texts);
    ZolHandle h;
    Open(h, "CUT");
    SetKeys(h, {"2Feath"});
    Read(h);
    ASSERT_EQ(h.RecPos, 0);
    ASSERT_EQ(::truncate("CUT.TXT", c.cut), 0);
    int found = 0;
    ExpectCrash([&] {
      for (ReadKG(h); h.Found == "Y"; ReadKG(h)) ++found;
    }, 10, h.DataName);
    EXPECT_EQ(found, c.foundBeforeTheCrash);
  }
}

TEST_F(SearchTest, TruncatedZoldexIsDamage) {
  const std::string whole = folder_.Read("DEMO.ZOL");
  for (const std::size_t size : {523u * 512 + 100, 500u * 512}) {
    SCOPED_TRACE(size);
    folder_.Write("CUT.TXT", DataFileBytes(DemoRecords));
    folder_.Write("CUT.ZOL", whole.substr(0, size));
    ZolHandle h;
    Open(h, "CUT");
    SetKeys(h, {"2Feath"});
    ExpectCrash([&] { Read(h); }, 65, "CUT.ZOL");
  }
}

// Out of memory, the blocks are read in a batch; one the batch reads short,
// cut by the file's end, is damage all the same, not a block of zeros.
TEST_F(SearchTest, TruncatedZoldexOutOfMemoryIsDamage) {
  const std::string whole = folder_.Read("DEMO.ZOL");
  ZolHandle demo;
  Open(demo, "DEMO");
  SetKeys(demo, {"2Feath"});
  const Query q = ParseQuery(demo.Keys);
  const std::int64_t first = BucketBlockOffset(1, q.buckets[0]);
  std::int64_t cut = 0;  // inside the last query block after the first, which the search probes
  for (int i = 1; i < q.bucketCount; ++i) {
    cut = std::max(cut, BucketBlockOffset(1, q.buckets[static_cast<std::size_t>(i)]) + 100);
  }
  ASSERT_GT(cut, first + ZolBlockSize);
  folder_.Write("CUT.TXT", DataFileBytes(DemoRecords));
  folder_.Write("CUT.ZOL", whole.substr(0, static_cast<std::size_t>(cut)));
  ZolHandle h;
  Open(h, "CUT");
  SetKeys(h, {"2Feath"});
  for (const File* file : {&h.IndexFile, &h.DataFile}) {
    ASSERT_EQ(::fdatasync(file->Descriptor()), 0);
    ASSERT_EQ(::posix_fadvise(file->Descriptor(), 0, 0, POSIX_FADV_DONTNEED), 0);
  }
  if (h.IndexFile.InMemory(first, ZolBlockSize)) GTEST_SKIP() << "files here stay in memory";
  ExpectCrash([&] { Read(h); }, 65, "CUT.ZOL");
}

// Generated records over a small alphabet (lower case, blanks, many shared
// triplets and bucket collisions), spread over three groups, searched with
// random keys, valid and not; the walks must report exactly the records a
// brute-force scan finds, forward and backward. Narrow fields, and wide ones
// that the test of a field takes sixteen places at a time, the last ending
// where the record's CR LF begins.
class BruteForceTest : public SearchTest, public testing::WithParamInterface<Layout> {};

INSTANTIATE_TEST_SUITE_P(Layouts, BruteForceTest,
                         testing::Values(Layout{24, {1, 8, 14}, {6, 12, 22}},
                                         Layout{72, {1, 20, 41}, {19, 40, 70}}));

TEST_P(BruteForceTest, AgreesWithBruteForceScan) {
  const Layout layout = GetParam();
  const int records = 2 * GroupRecords + 700;
  std::mt19937 random(20261222);
  auto pick = [&random](std::string_view from) { return from[random() % from.size()]; };
  auto text = [&](int length, std::string_view from) {
    std::string s;
    for (int i = 0; i < length; ++i) s += pick(from);
    return s;
  };
  const std::string_view alphabet = "abcABC  d";
  std::vector<std::string> texts;
  for (int i = 0; i < records; ++i) texts.push_back(text(layout.recLen - 2, alphabet));
  WriteFiles("RAND", texts, layout, 3);
  ZolHandle h;
  Open(h, "RAND");

  auto upper = [](std::string s) {
    for (char& c : s) c = UpperChar(c);
    return s;
  };
  for (int query = 0; query < 150; ++query) {
    std::vector<std::string> keys;
    std::vector<std::pair<int, std::string>> wanted;  // field and padded text
    const int keyCount = static_cast<int>(1 + random() % 3);
    for (int k = 0; k < keyCount; ++k) {
      const int field = static_cast<int>(1 + random() % 3);
      std::string sought = text(static_cast<int>(1 + random() % static_cast<unsigned>(std::max(4, layout.recLen / 9))), "abcAB d");
      switch (random() % 6) {
        case 0: keys.push_back("8" + sought); break;                    // no field digit
        case 1: keys.push_back(std::to_string(field) + "\x01" + sought); break;  // control
        case 2: keys.push_back(std::to_string(field) + "   " + sought); break;   // blank start
        default:
          keys.push_back(std::to_string(field) + sought);
          sought.resize(std::max<std::size_t>(sought.size(), 3), ' ');
          if (sought.substr(0, 3) != "   ") wanted.emplace_back(field, upper(sought));
      }
    }
    std::vector<int> expected;
    for (int r = 0; r < records && !wanted.empty(); ++r) {
      bool all = true;
      for (const auto& [field, sought] : wanted) {
        const std::string fieldText = upper(texts[r].substr(layout.start[field - 1] - 1,
                                                            layout.end[field - 1] - layout.start[field - 1] + 1));
        all = all && fieldText.find(sought) != std::string::npos;
      }
      if (all) expected.push_back(r + 1);
    }
    SCOPED_TRACE(testing::PrintToString(keys));
    SetKeys(h, keys);
    // The blocks may be read in any order, and not all of them once the map
    // is empty, but the map must come out the same.
    std::vector<int> walked;
    for (Read(h); h.Found == "Y"; ReadKG(h)) {
      walked.push_back(static_cast<int>(h.RecPos / h.RecLen + 1));
      ASSERT_EQ(h.Candidates, MapByDefinition(h));
    }
    ASSERT_EQ(walked, expected);
    const std::vector<int> reversed(expected.rbegin(), expected.rend());
    ASSERT_EQ(WalkBackward(h), reversed);
    ASSERT_EQ(WalkFromTheEnd(h), reversed);
    if (!expected.empty()) {
      ReadKG(h);
      EXPECT_EQ(h.RecPos / h.RecLen + 1, expected.front());
    }
  }
}

// Where the cursor stands on record n.
Cursor CursorOn(int n) {
  const RecordAddress at = AddressOfRecord(n);
  return {at.Group, at.Byte, static_cast<std::int16_t>((n - 1) % 8 + 1)};
}

// A look at what a search would read: files out of memory are cold, and
// then the first group's map tells dense from sparse; files in memory, or no
// valid key, are neither. The look leaves the handle's search state as it
// was, and a cold search's test of its last group (whether to read ahead) as
// the disk has it.
TEST_F(SearchTest, PlanOutlookTellsColdAndDense) {
  const Layout layout{24, {1, 8, 14}, {6, 12, 22}};
  std::mt19937 random(122227);
  std::vector<std::string> texts;
  for (int r = 0; r < 3 * GroupRecords + 900; ++r) {
    const std::string_view from = r < GroupRecords ? "aAbB  " : "xyzXYZ";
    std::string t;
    for (int i = 0; i < 22; ++i) t += from[random() % from.size()];
    texts.push_back(t);
  }
  WriteFiles("LOOK", texts, layout, 4);
  ZolHandle h;
  Open(h, "LOOK");
  struct Case {
    const char* key;
    bool evicted, cold, dense;
  } cases[] = {
      {"1aba", false, false, false},  // in memory: not looked at further
      {"1aba", true, true, true},     // hundreds of candidates in group 1
      {"1xyz", true, true, false},    // none in group 1, many after
      {"1", true, false, false},      // no valid key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.evicted ? " evicted" : ""));
    SetKeys(h, {"2zy"});
    Read(h);
    SetKeys(h, {c.key});
    const Cursor cursor = CursorOf(h);
    const auto map = h.Candidates;
    const auto found = h.Found, active = h.Active;
    const auto keyCount = h.KeyCount;
    const auto keyText = h.KeyText;
    const auto bucketCount = h.BucketCount;
    const auto buckets = h.Buckets;
    if (c.evicted) {
      for (const File* file : {&h.IndexFile, &h.DataFile}) {
        ASSERT_EQ(::fdatasync(file->Descriptor()), 0);
        ASSERT_EQ(::posix_fadvise(file->Descriptor(), 0, 0, POSIX_FADV_DONTNEED), 0);
      }
      if (h.IndexFile.InMemory(BucketBlockOffset(2, 1), 1)) GTEST_SKIP() << "files here stay in memory";
    } else {
      Read(h);  // brings the key's blocks in
    }
    const ReadOutlook outlook = PlanOutlook(h);
    EXPECT_EQ(outlook.cold, c.cold);
    EXPECT_EQ(outlook.dense, c.dense);
    if (outlook.cold) {
      EXPECT_FALSE(h.IndexFile.InMemory(BucketBlockOffset(h.Groups, h.Buckets[0]), ZolBlockSize));
    }
    if (c.evicted) {
      EXPECT_EQ(CursorOf(h), cursor);
      EXPECT_EQ(h.Candidates, map);
      EXPECT_TRUE(h.Found == found && h.Active == active);
      EXPECT_TRUE(h.KeyCount == keyCount && h.KeyText == keyText);
      EXPECT_TRUE(h.BucketCount == bucketCount && h.Buckets == buckets);
    }
  }
}

// The search reads a group's candidates in place when they are many and one
// by one when they are few, and ReadEach walks without a call per match.
// Over generated records whose density differs from group to group (dense,
// sparse, none, and a last group the data ends in), every way of walking
// must report what a plain scan finds, in order, with the record as found,
// the cursor on each match, and the resting place at either end, also for a
// walk of some of the groups; also when the files are not in memory.
TEST_F(SearchTest, EveryWayOfWalkingAgreesWithAPlainScan) {
  const Layout layout{24, {1, 8, 14}, {6, 12, 22}};
  const int records = 3 * GroupRecords + 900;
  std::mt19937 random(122226);
  auto text = [&random](int length, std::string_view from) {
    std::string s;
    for (int i = 0; i < length; ++i) s += from[random() % from.size()];
    return s;
  };
  const std::string_view common = "aAbB  ", other = "xyzXYZ";
  std::vector<std::string> texts;
  for (int r = 0; r < records; ++r) {
    const int group = r / GroupRecords + 1;
    const bool fromCommon = group == 1 || group == 4 || (group == 2 && random() % 100 == 0);
    texts.push_back(text(22, fromCommon ? common : other));
  }
  WriteFiles("WALK", texts, layout, 4);
  ZolHandle h;
  Open(h, "WALK");
  const auto upper = [](std::string s) {
    for (char& c : s) c = UpperChar(c);
    return s;
  };
  const auto number = [](const ZolHandle& z) { return static_cast<int>(z.RecPos / z.RecLen + 1); };
  const Cursor pastTheEnd{5, 1, 1}, beforeTheStart{0, 512, 8};
  for (int query = 0; query < 40; ++query) {
    std::vector<std::string> keys;
    std::vector<std::pair<int, std::string>> sought;  // field and padded text
    for (int k = 0, count = random() % 4 == 0 ? 2 : 1; k < count; ++k) {
      const int field = static_cast<int>(1 + random() % 3);
      std::string t = text(static_cast<int>(1 + random() % 3), "abAB ");
      if (t[0] == ' ') t[0] = 'a';
      keys.push_back(std::to_string(field) + t);
      t.resize(std::max<std::size_t>(t.size(), 3), ' ');
      sought.emplace_back(field, upper(t));
    }
    std::vector<int> expected;
    for (int r = 0; r < records; ++r) {
      bool all = true;
      for (const auto& [field, t] : sought) {
        const std::size_t from = static_cast<std::size_t>(layout.start[field - 1] - 1);
        const std::size_t length = static_cast<std::size_t>(layout.end[field - 1]) - from;
        all = all && upper(texts[r].substr(from, length)).find(t) != std::string::npos;
      }
      if (all) expected.push_back(r + 1);
    }
    const std::vector<int> reversed(expected.rbegin(), expected.rend());
    SCOPED_TRACE(testing::PrintToString(keys) + " " + std::to_string(expected.size()) + " matches");
    SetKeys(h, keys);
    // Now and then from files out of memory, which the search reads ahead.
    if (query % 8 == 0) {
      for (const File* file : {&h.IndexFile, &h.DataFile}) {
        ASSERT_EQ(::fdatasync(file->Descriptor()), 0);
        ASSERT_EQ(::posix_fadvise(file->Descriptor(), 0, 0, POSIX_FADV_DONTNEED), 0);
      }
    }

    // One call per match, each checked as it comes.
    std::vector<int> walked;
    for (Read(h); h.Found == "Y"; ReadKG(h)) {
      walked.push_back(number(h));
      ASSERT_EQ(CursorOf(h), CursorOn(walked.back()));
      ASSERT_EQ(h.Candidates, MapByDefinition(h));
      ASSERT_EQ(FoundText(h), RecordBytes(texts[walked.back() - 1]));
    }
    ASSERT_EQ(walked, expected);
    EXPECT_EQ(CursorOf(h), pastTheEnd);
    if (expected.empty()) continue;
    EXPECT_EQ(WalkBackward(h), reversed);
    EXPECT_EQ(CursorOf(h), beforeTheStart);
    EXPECT_EQ(WalkFromTheEnd(h), reversed);
    EXPECT_EQ(CursorOf(h), beforeTheStart);

    // ReadEach both ways, then stopped at a random match and walked on.
    for (const bool lastFirst : {false, true}) {
      SCOPED_TRACE(lastFirst ? "ReadEach last first" : "ReadEach");
      std::vector<int> each;
      bool recordsAsFound = true;
      EXPECT_TRUE(ReadEach(h, lastFirst, [&](std::int64_t recPos) {
        each.push_back(static_cast<int>(recPos / h.RecLen + 1));
        recordsAsFound = recordsAsFound && recPos == h.RecPos && CursorOf(h) == CursorOn(each.back()) &&
                         FoundText(h) == RecordBytes(texts[each.back() - 1]);
        return true;
      }));
      EXPECT_EQ(each, lastFirst ? reversed : expected);
      EXPECT_TRUE(recordsAsFound);
      EXPECT_EQ(OutcomeOf(h), (Outcome{"N", h.RecPos, "Y", lastFirst ? beforeTheStart : pastTheEnd}));
    }
    // ReadEach over ranges of groups: each group alone, a range across the
    // sparse and the empty group, all of them, one reaching past both ends,
    // an empty one and a random one; both ways.
    const int groups = h.Groups;
    const int lower = static_cast<int>(1 + random() % 4);
    const GroupRange ranges[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {2, 3},         {1, 4},
                                 {0, 9}, {3, 2}, {5, 6}, {lower, static_cast<int>(lower + random() % 4)}};
    for (const GroupRange range : ranges) {
      const GroupRange within{std::max(range.first, 1), std::min(range.last, groups)};
      for (const bool lastFirst : {false, true}) {
        SCOPED_TRACE("groups " + std::to_string(range.first) + " to " + std::to_string(range.last) +
                     (lastFirst ? " last first" : ""));
        std::vector<int> wanted;
        for (const int n : lastFirst ? reversed : expected) {
          const int group = (n - 1) / GroupRecords + 1;
          if (group >= within.first && group <= within.last) wanted.push_back(n);
        }
        Read(h);  // a cursor and Active that an empty range leaves as they are
        const Outcome before = OutcomeOf(h);
        std::vector<int> each;
        bool recordsAsFound = true;
        EXPECT_TRUE(ReadEach(h, lastFirst, range, [&](std::int64_t recPos) {
          each.push_back(static_cast<int>(recPos / h.RecLen + 1));
          recordsAsFound = recordsAsFound && recPos == h.RecPos && CursorOf(h) == CursorOn(each.back()) &&
                           FoundText(h) == RecordBytes(texts[each.back() - 1]);
          return true;
        }));
        EXPECT_EQ(each, wanted);
        EXPECT_TRUE(recordsAsFound);
        if (within.last < within.first) {
          EXPECT_EQ(OutcomeOf(h), (Outcome{"N", before.recPos, "N", before.cursor}));
          continue;
        }
        const bool zoldexEnd = lastFirst ? within.first == 1 : within.last == groups;
        const Cursor rest = lastFirst ? Cursor{within.first - 1, 512, 8} : Cursor{within.last + 1, 1, 1};
        EXPECT_EQ(OutcomeOf(h), (Outcome{"N", h.RecPos, zoldexEnd && !wanted.empty() ? "Y" : "N", rest}));
      }
    }

    const std::size_t stop = random() % expected.size();
    std::size_t taken = 0;
    EXPECT_FALSE(ReadEach(h, false, [&](std::int64_t) { return ++taken <= stop; }));
    EXPECT_EQ(OutcomeOf(h), (Outcome{"Y", RecordOffset(expected[stop], h.RecLen), "Y", CursorOn(expected[stop])}));
    ReadKP(h);
    EXPECT_EQ(h.Found == "Y" ? number(h) : 0, stop > 0 ? expected[stop - 1] : 0);
    ReadKG(h);  // back on the match, or on the first one from before the start
    ReadKG(h);
    EXPECT_EQ(h.Found == "Y" ? number(h) : 0, stop + 1 < expected.size() ? expected[stop + 1] : 0);
  }
}

}  // namespace

}  // namespace zolunit
