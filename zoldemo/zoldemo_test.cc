// Runs the built demonstration in a fresh folder with a zoldex made by the
// builder, ends it at each prompt with Escape (n keys, then the end of
// standard input), and checks the final screen row by row and the files it
// leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "testing/data_files.h"
#include "testing/run_program.h"
#include "testing/zoldex_fixture.h"
#include "zolunit/format.h"

using zolunit::ForEachTripletBucket;
using zolunit::GroupBytes;
using zolunit::ZolFields;

namespace {

// The rule is as wide as a record's text: 70 characters, which with the line end make the 72 bytes
// of a record in the data file.
const std::string Rule(70, '-');
const std::string Press = "Press any key to continue...";
// The opening page is one prompt and ThePrompts holds the other 20, so a run given 21 keys passes
// them all and ends with status 0.
constexpr int PromptsToTheEnd = 21;

const std::string Sample = DataFileBytes(DemoRecords);
// The data file a full run must leave: record 3 replaced in place and a sixth record appended.
const std::string Updated =
    DataFileBytes({DemoRecords[0], DemoRecords[1], ChangedRecord3, DemoRecords[3], DemoRecords[4], AddedRecord});

// For a string of blanks only, find_last_not_of gives npos, and npos + 1 wraps round to 0, so the
// whole string is erased.
std::string Trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Rows 1..25 of a screen; rows not named are blank.
using Rows = std::map<int, std::string>;

// Splits at each newline. One at the very end starts no further line, so 25 terminated rows give
// 25 lines, not 26, and a last line without a newline still counts.
std::vector<std::string> ScreenLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Only the expected text is trimmed, so the program's rows must come out without trailing blanks.
// A row missing from the map is compared with the empty string, which means that leftover text
// from an earlier page fails the test.
void ExpectScreen(const std::string& out, const Rows& expected) {
  const std::vector<std::string> lines = ScreenLines(out);
  // Stops here on any other count, because the loop below indexes 25 lines unchecked.
  ASSERT_EQ(lines.size(), 25u) << out;
  for (int row = 1; row <= 25; ++row) {
    auto it = expected.find(row);
    const std::string want = it == expected.end() ? "" : Trimmed(it->second);
    EXPECT_EQ(lines[row - 1], want) << "row " << row;
  }
}

// The data file as the demonstration keeps it on rows 1 to 9.
enum class Data { Original, Changed, Added };
// Record n stands on row n + 2, between the rules on rows 2 and 8. Added includes the change to
// record 3 (row 5) as well; the sixth record then takes row 8 and the lower rule moves to row 9.
Rows DataRows(Data data) {
  Rows rows{{1, "         Here's the way the datafile looks:"}, {2, Rule}, {8, Rule}};
  for (int n = 1; n <= 5; ++n) rows[n + 2] = DemoRecords[n - 1];
  if (data != Data::Original) rows[5] = ChangedRecord3;
  if (data == Data::Added) {
    rows[8] = AddedRecord;
    rows[9] = Rule;
  }
  return rows;
}

// Overlays `more` on a copy of `rows`; where both name a row, `more` wins. The copy lets the
// shared screens below serve as a base again and again.
Rows With(Rows rows, const Rows& more) {
  for (const auto& [row, text] : more) rows[row] = text;
  return rows;
}

std::string Keys(int n) { return std::string(n, ' '); }

// A folder with ZOLDEMO.ZOL built by the builder from `data` under `dataName`.
void BuildZoldex(const TempDir& dir, const std::string& dataName, const std::string& data) {
  // The data file has to be in place before the builder runs, as the builder reads it. The name
  // matters too: the zoldex leads the demonstration to the file it was built from, which some
  // tests make a file other than ZOLDEMO.TXT.
  dir.Write(dataName, data);
  const ProgramResult built = RunProgram(
      ProgramPath("ZOLDEXP"), {dataName, "ZOLDEMO.ZOL", "7-24,26-51,53-68"}, {}, dir.path());
  // A failed assertion returns from this helper only; the calling test carries on.
  ASSERT_EQ(built.exitCode, 0) << built.out;
}

// Each character of `keys` answers one prompt. With too few of them the walk ends with status 1 at
// the first prompt left unanswered.
ProgramResult RunDemo(const TempDir& dir, const std::string& keys) {
  return RunProgram(ProgramPath("ZOLDEMO"), {}, keys, dir.path());
}

// One expected stop of the walk: `data` picks the upper rows through DataRows, and `lower` is laid
// over them.
struct Prompt {
  int keys;  // keys pressed before the Escape
  Data data;
  Rows lower;  // rows 10 to 25 (the prompt on row 23 is added)
};

// These pieces grow as the page does: a constant made by With keeps the text already on the page,
// and one that starts from a plain list expects the earlier lower rows to be gone. Each is
// initialised from constants above it, so their order in the file must stay.
const Rows Read9 = {{10, "Now I'll do a Read for \"Feath\" in the 2nd zol field:"}};
const Rows KG10 = With(Read9, {{12, "OK. I found:"}, {14, DemoRecords[1]}, {16, "Now I'll do a ReadKG:"}});
// Starts afresh: rows 12 to 20 of the page before must be blank again.
const Rows KG11 = {{10, "Let's do one more ReadKG:"}};
const Rows KG11None = With(KG11, {{12, "This time I didn't find anything."},
                                  {13, "(we're at the end of the file.)"}});
const Rows KP12 = With(KG11None, {{16, "Now let's do a ReadKP:"}});
const Rows Two13 = {{10, "This time I'm going to search for \"Jones\" in the 1st zol"},
                    {11, "field and \"TANA\" in the 3rd zol field:"}};
const Rows Change14 = {{10, "OK.  Now let's change a record."},
                       {12, "First search for \"SAM JONES\" in the 1st zol field:"}};
const Rows Found14 = With(Change14, {{14, "OK. I found:"}, {16, DemoRecords[2]}});
const Rows Say15 = With(Found14, {{18, "Let's change the string \"TRUCKS\" to \"CARS  \":"}});
const Rows Read17 = {{10, "Now when I read the \"SAM JONES\" record, I get:"}};
const Rows Add18 = {{11, "Now let's add a new record."}};
const Rows End19 = {{16, "That's it for this demo!"}};

// One entry for each count of keys from 1 to 20. With 5 keys, for instance, KG10 brings rows 10,
// 12, 14 and 16, and the entry adds rows 18 and 20. The upper rows switch to Changed at 15 keys
// and to Added at 19, on the same screens that announce the change and the addition.
const std::vector<Prompt> ThePrompts = {
    {1, Data::Original,
     {{10, "Let's start out by saying we have the above datafile (ZOLDEMO.TXT) and its"},
      {11, "zoldex file (ZOLDEMO.ZOL), which was created by doing:"},
      {13, "    ZOLDEXP ZOLDEMO.TXT ZOLDEMO.ZOL  7-24,26-51,53-68"}}},
    {2, Data::Original, Read9},
    {3, Data::Original, With(Read9, {{12, "OK. I found:"}, {14, DemoRecords[1]}})},
    {4, Data::Original, KG10},
    {5, Data::Original, With(KG10, {{18, "OK. I found:"}, {20, DemoRecords[4]}})},
    {6, Data::Original, KG11},
    {7, Data::Original, KG11None},
    {8, Data::Original, KP12},
    {9, Data::Original, With(KP12, {{18, "OK. I found:"}, {20, DemoRecords[4]}})},
    {10, Data::Original, Two13},
    {11, Data::Original, With(Two13, {{13, "OK. I found:"}, {15, DemoRecords[3]}})},
    {12, Data::Original, Change14},
    {13, Data::Original, Found14},
    {14, Data::Original, Say15},
    {15, Data::Changed, With(Say15, {{20, "POOF!   I just changed it."}})},
    {16, Data::Changed, Read17},
    {17, Data::Changed, With(Read17, {{12, ChangedRecord3}})},
    {18, Data::Changed, Add18},
    {19, Data::Added, With(Add18, {{13, "POOF!   I just added a record."}})},
    {20, Data::Added, End19},
};

TEST(Demo, EachPromptShowsItsScreen) {
  for (const Prompt& p : ThePrompts) {
    SCOPED_TRACE("escape after " + std::to_string(p.keys) + " keys");
    // A new folder and zoldex for each stop, because the later stops have already updated the
    // zoldex and would hand their bits to the next run.
    TempDir dir;
    BuildZoldex(dir, "ZOLDEMO.TXT", Sample);
    const ProgramResult run = RunDemo(dir, Keys(p.keys));
    EXPECT_EQ(run.exitCode, 1);
    ExpectScreen(run.out, With(With(DataRows(p.data), p.lower), {{23, Press}}));
  }
}

TEST(Demo, EscapeAtTheOpeningPageEndsBeforeTheDataFileIsWritten) {
  TempDir dir;
  dir.Write("ZOLDEMO.TXT", "old");
  // With no keys the first wait already meets the end of the input. That the old content survives
  // shows that the data file is written only after this page is answered.
  const ProgramResult run = RunDemo(dir, "");
  EXPECT_EQ(run.exitCode, 1);
  // "Progam" and 53 blanks fill columns 1 to 59, so "Version" starts at column 60.
  ExpectScreen(run.out,
               {{1, "Progam" + std::string(53, ' ') + "Version: 1.A"},
                {6, "         This program is a demo of ZOL showing how it might be used"},
                {7, "         and how to code it.  Since the point of this demo is the"},
                {8, "         source code, I opted for keeping it as simple as possible."},
                {9, "         It may seem a little crude."},
                {11, "         See the file \"ZOLDEX.DOC\" for more information."},
                {23, Press}});
  EXPECT_EQ(dir.Read("ZOLDEMO.TXT"), "old");
}

// A command line that holds anything is answered without the walk, and so
// without touching ZOLDEMO.TXT.
TEST(Demo, ACommandLineIsAnsweredWithoutTheWalk) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string outStart;
    std::string err;
  };
  // `outStart` is compared as a prefix, so the help text can change below its first line, while
  // `err` must match in full.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: zoldemo\n", ""},
      {{"-h"}, 0, "Usage: zoldemo\n", ""},
      {{"--version"}, 0, "zoldemo 1.0\n", ""},
      {{"ZOLDEMO.ZOL"}, 2, "", "zoldemo: takes no arguments (\"ZOLDEMO.ZOL\")\nTry 'zoldemo --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    dir.Write("ZOLDEMO.TXT", "old");
    const ProgramResult run = RunProgram(ProgramPath("ZOLDEMO"), c.args, "", dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart);
    // An empty prefix matches any output, so a refusal needs this separate check that nothing went
    // to standard output.
    if (c.outStart.empty()) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(dir.Read("ZOLDEMO.TXT"), "old");
  }
  // Writing to /dev/full fails for want of space, which shows that lost help output is reported as
  // an error. The shell is there for the redirection: the program's path arrives as $0, and exec
  // makes the status and the error text those of the program itself.
  const ProgramResult full = RunProgram("/bin/sh", {"-c", "exec \"$0\" --help >/dev/full", ProgramPath("ZOLDEMO")});
  EXPECT_EQ(full.exitCode, 2);
  EXPECT_EQ(full.err, "zoldemo: cannot write: No space left on device\n");
}

// After the records are written and shown, a zoldex that will not open, or
// one naming a data file that will not open, ends the demonstration.
TEST(Demo, FilesThatWillNotOpenEndItAfterTheRecordsAreWritten) {
  struct Case {
    const char* what;
    std::string dataName;  // the zoldex is built from this file, then it goes
    std::string message;
  };
  for (const Case& c : {Case{"no zoldex", "", "Crash!  I could not open ZOLDEMO.ZOL."},
                        Case{"no data file", "GONE.TXT", "Crash!  I could not open ZOLDEMO.TXT."}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // An empty name means that no zoldex is built at all. Otherwise the zoldex is built properly
    // and only then loses its data file.
    if (!c.dataName.empty()) {
      BuildZoldex(dir, c.dataName, Sample);
      std::remove(dir.File(c.dataName).c_str());
    }
    // All 21 keys are supplied, so the status 1 comes from the file that will not open and not
    // from the input running out.
    const ProgramResult run = RunDemo(dir, Keys(PromptsToTheEnd));
    EXPECT_EQ(run.exitCode, 1);
    // Row 23 is expected blank: the program ends on the message without another prompt.
    ExpectScreen(run.out, With(DataRows(Data::Original), {{15, c.message}}));
    EXPECT_EQ(FirstDifference(dir.Read("ZOLDEMO.TXT"), Sample), "");
  }
}

// Records 1 to 8 have their bits in byte 1 of each bucket block of group 1,
// record 1 in the most significant bit.
bool BitSet(const std::string& zoldex, std::int32_t bucket, std::int32_t record) {
  // A bucket's block is 512 bytes long. For bucket 3 and record 6 the byte is at 1536 and the mask
  // is 0x80 >> 5 = 0x04. Only records 1 to 8 may be asked for, and `at` throws if the zoldex is
  // too short for the bucket.
  const auto byte = static_cast<std::uint8_t>(zoldex.at(static_cast<std::size_t>(bucket) * 512));
  return (byte & (0x80 >> (record - 1))) != 0;
}

// Every triplet bucket of a record's zol fields 7-24, 26-51, 53-68 that lacks
// the record's bit; empty when all are set.
std::vector<std::int32_t> BucketsWithoutBit(const std::string& zoldex, const std::string& text,
                                            std::int32_t record) {
  // Columns count from 1 with both ends included. They must agree with the field list BuildZoldex
  // gives the builder, or the wrong buckets are examined. `text` has to reach column 68.
  const std::array<std::int16_t, ZolFields> start{7, 26, 53};
  const std::array<std::int16_t, ZolFields> end{24, 51, 68};
  std::vector<std::int32_t> missing;
  ForEachTripletBucket(start, end, reinterpret_cast<const std::uint8_t*>(text.data()),
                       [&](std::int32_t bucket) {
                         if (!BitSet(zoldex, bucket, record)) missing.push_back(bucket);
                       });
  return missing;
}

TEST(Demo, TheWholeRunChangesAndAddsARecordAndIndexesBoth) {
  TempDir dir;
  BuildZoldex(dir, "ZOLDEMO.TXT", Sample);
  const ProgramResult run = RunDemo(dir, Keys(PromptsToTheEnd));
  EXPECT_EQ(run.exitCode, 0);
  // The last screen is that of the 20th key: the final key adds nothing to it, and the prompt
  // stays on row 23.
  ExpectScreen(run.out, With(DataRows(Data::Added), With(End19, {{23, Press}})));

  const std::string data = dir.Read("ZOLDEMO.TXT");
  EXPECT_EQ(FirstDifference(data, Updated), "");
  // Record 3 starts at 2 * 72 = 144, and offset 31 in it is column 32. "CARS" is padded to the six
  // characters of "TRUCKS", so no later record moves.
  EXPECT_EQ(data.substr(144 + 31, 6), "CARS  ");
  // Five records of 72 bytes come before it, hence 360.
  EXPECT_EQ(data.substr(360, 72), AddedRecord + "\r\n");

  const std::string zoldex = dir.Read("ZOLDEMO.ZOL");
  // Six records still fit in the first group, so the zoldex must not have grown.
  ASSERT_EQ(zoldex.size(), static_cast<std::size_t>(GroupBytes));
  EXPECT_EQ(BucketsWithoutBit(zoldex, AddedRecord, 6), std::vector<std::int32_t>{});
  EXPECT_EQ(BucketsWithoutBit(zoldex, ChangedRecord3, 3), std::vector<std::int32_t>{});
  // The bits of the old text of record 3 are expected to stay: a change adds the bits of the new
  // text and takes none away.
  EXPECT_EQ(BucketsWithoutBit(zoldex, DemoRecords[2], 3), std::vector<std::int32_t>{});
}

TEST(Demo, ASecondRunOnTheUpdatedZoldexBehavesTheSame) {
  TempDir dir;
  BuildZoldex(dir, "ZOLDEMO.TXT", Sample);
  const ProgramResult first = RunDemo(dir, Keys(PromptsToTheEnd));
  const std::string zoldexAfterFirst = dir.Read("ZOLDEMO.ZOL");
  // The second run writes the five sample records afresh, but its zoldex already holds the bits of
  // the changed and the added record. Setting them again must leave it byte for byte the same.
  const ProgramResult second = RunDemo(dir, Keys(PromptsToTheEnd));
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(FirstDifference(dir.Read("ZOLDEMO.TXT"), Updated), "");
  EXPECT_EQ(FirstDifference(dir.Read("ZOLDEMO.ZOL"), zoldexAfterFirst), "");
}

// A zoldex built from other data, where the record to change is not found:
// nothing is written at the RecPos of the search before, the walk goes on.
TEST(Demo, NoRecordToChangeChangesNothing) {
  TempDir dir;
  std::string sal = DemoRecords[2];
  // Replaces columns 7 to 15, inside the first zol field, with a name of equal length. The search
  // for "SAM JONES" then fails while the record length and the other fields stay as they were.
  sal.replace(6, 9, "SAL JONES");
  const std::string other = DataFileBytes({DemoRecords[0], DemoRecords[1], sal, DemoRecords[3], DemoRecords[4]});
  BuildZoldex(dir, "OTHER.TXT", other);

  const ProgramResult atChange = RunDemo(dir, Keys(13));
  EXPECT_EQ(atChange.exitCode, 1);
  // The upper rows still show the sample records, although the search goes to OTHER.TXT through
  // the zoldex.
  ExpectScreen(atChange.out,
               With(DataRows(Data::Original),
                    With(Change14, {{14, "This time I didn't find anything, so there is nothing to change."},
                                    {15, "(ZOLDEMO.ZOL must have been built from other data.)"},
                                    {23, Press}})));
  EXPECT_EQ(FirstDifference(dir.Read("OTHER.TXT"), other), "");

  // Without a record to change the walk has two prompts fewer, so 19 keys take it to its end
  // instead of 21.
  const ProgramResult whole = RunDemo(dir, Keys(19));
  EXPECT_EQ(whole.exitCode, 0);
  // Data::Added would also expect the changed record on row 5, so the added record and the moved
  // rule are laid over the original rows by hand.
  ExpectScreen(whole.out, With(With(DataRows(Data::Original), End19),
                               {{8, AddedRecord}, {9, Rule}, {23, Press}}));
  // The addition goes to the file the zoldex was built from, here OTHER.TXT, and that file still
  // has its third record unchanged.
  const std::string appended = DataFileBytes({DemoRecords[0], DemoRecords[1], sal, DemoRecords[3], DemoRecords[4], AddedRecord});
  EXPECT_EQ(FirstDifference(dir.Read("OTHER.TXT"), appended), "");
}

// A zoldex built from data of another record length: the 72-byte record is
// not appended, which would break that file, and the walk goes on to its end.
TEST(Demo, NoRecordAddedToDataOfAnotherLength) {
  TempDir dir;
  std::vector<std::string> wider;
  // 70 + 10 characters and the line end make records of 82 bytes.
  for (int i = 0; i < 5; ++i) wider.push_back(DemoRecords[i] + "1234567890");
  const std::string other = DataFileBytes(wider);
  BuildZoldex(dir, "OTHER.TXT", other);
  const ProgramResult whole = RunDemo(dir, Keys(21));
  EXPECT_EQ(whole.exitCode, 0);
  std::string changed = other;
  // The change is still made, since it overwrites six bytes within a record: record 3 starts at 2
  // * 82 = 164, so they lie at 195. Comparing the whole file also proves that nothing was
  // appended.
  changed.replace(2 * 82 + 31, 6, "CARS  ");
  EXPECT_EQ(FirstDifference(dir.Read("OTHER.TXT"), changed), "");
  // Runs again on the data already changed; 19 keys stop at the prompt where the added record
  // would otherwise be announced.
  const ProgramResult atAddition = RunDemo(dir, Keys(19));
  EXPECT_EQ(atAddition.Line(13), "This datafile's records aren't 72 bytes long, so I won't add one.");
  EXPECT_EQ(atAddition.Line(14), "(ZOLDEMO.ZOL must have been built from other data.)");
}

}  // namespace
