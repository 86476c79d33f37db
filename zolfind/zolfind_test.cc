// zolfind run as a user runs it: on a generated data file and the zoldex that
// the built builder makes for it, against a plain scan of the records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/datagen.h"
#include "testing/refused_call.h"
#include "testing/run_program.h"

namespace {

// 5000 records: two groups, so searches cross a group boundary.
constexpr std::int32_t Records = 5000;

class ZolfindTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    data_ = std::make_unique<std::string>(GenerateData(Records));
    dir_->Write("DATA.TXT", *data_);
    const ProgramResult built =
        RunProgram(ProgramPath("ZOLDEXP"), {"DATA.TXT", "DATA.ZOL", GenKeySpec}, {}, dir_->path());
    ASSERT_EQ(built.exitCode, 0) << built.out;
  }
  static void TearDownTestSuite() {
    dir_.reset();
    data_.reset();
  }

  static ProgramResult Find(std::vector<std::string> args, const std::string& workDir = dir_->path()) {
    return RunProgram(ProgramPath("ZOLFIND"), args, {}, workDir);
  }
  static std::string TextOf(std::int32_t record) {
    return data_->substr(std::size_t(record - 1) * GenRecLen, GenRecLen - 2);
  }
  // The lines zolfind is to print for these records, optionally numbered.
  static std::string Lines(const std::vector<std::int32_t>& records, bool numbered = false) {
    std::string out;
    for (std::int32_t r : records) out += (numbered ? std::to_string(r) + ":" : "") + TextOf(r) + "\n";
    return out;
  }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<std::string> data_;
};

std::unique_ptr<TempDir> ZolfindTest::dir_;
std::unique_ptr<std::string> ZolfindTest::data_;

struct Search {
  std::vector<std::string> keys;
  std::vector<FieldText> wanted;  // the same keys as texts of fields
};

const Search Searches[] = {
    {{"2feath"}, {{2, "FEATH"}}},
    {{"3Flori"}, {{3, "FLORI"}}},
    {{"1SMITH", "3texas"}, {{1, "SMITH"}, {3, "TEXAS"}}},
    {{"1jo"}, {{1, "JO"}}},         // a short text anywhere in its field
    {{"1jo "}, {{1, "JO "}}},       // a blank typed after it counts
    {{"2 & "}, {{2, " & "}}},       // blanks inside the text count
    {{"2OAK", "2LLC"}, {{2, "OAK"}, {2, "LLC"}}},  // two keys on one field
    {{"3ohio", "3utah"}, {{3, "OHIO"}, {3, "UTAH"}}},  // no record has both
};

TEST_F(ZolfindTest, PrintsTheRecordsAPlainScanFindsInOrderAndReversed) {
  for (const Search& s : Searches) {
    std::vector<std::int32_t> expected = ScanMatches(*data_, s.wanted);
    std::vector<std::string> args = {"DATA.ZOL"};
    args.insert(args.end(), s.keys.begin(), s.keys.end());
    const ProgramResult forward = Find(args);
    EXPECT_EQ(forward.out, Lines(expected)) << s.keys[0];
    EXPECT_EQ(forward.exitCode, expected.empty() ? 1 : 0) << s.keys[0];
    EXPECT_EQ(forward.err, "");
    args.insert(args.begin(), "-r");
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(Find(args).out, Lines(expected)) << s.keys[0];
  }
}

TEST_F(ZolfindTest, CountsNumbersAndStopsAtTheMaximum) {
  const std::vector<std::int32_t> all = ScanMatches(*data_, {{3, "FLORI"}});
  ASSERT_GT(all.size(), 10u);
  const std::vector<std::int32_t> first3(all.begin(), all.begin() + 3);
  const std::vector<std::int32_t> last2 = {all.end()[-1], all.end()[-2]};
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  const Case cases[] = {
      {{"-c"}, std::to_string(all.size()) + "\n"},
      {{"--count", "-m", "4"}, "4\n"},
      {{"-n"}, Lines(all, true)},
      {{"--record-number", "--max-count=3"}, Lines(first3, true)},
      {{"-m", "3"}, Lines(first3)},
      {{"-rm", "2"}, Lines(last2)},
      {{"--reverse", "-c"}, std::to_string(all.size()) + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"DATA.ZOL", "3Flori"});
    const ProgramResult r = Find(args);
    EXPECT_EQ(r.out, c.out) << c.options[0];
    EXPECT_EQ(r.exitCode, 0) << c.options[0];
  }
  const ProgramResult none = Find({"-m", "0", "DATA.ZOL", "3Flori"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");
}

// The keys' forms: each command line against the records a scan finds.
TEST_F(ZolfindTest, AlternativesExclusionsAndKeyFormsFindWhatAScanFinds) {
  const auto scan = [](std::vector<FieldText> wanted) { return ScanMatches(*data_, wanted); };
  const auto either = [](std::vector<std::int32_t> a, const std::vector<std::int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
  };
  const auto without = [](std::vector<std::int32_t> a, const std::vector<std::int32_t>& b) {
    std::erase_if(a, [&](std::int32_t r) { return std::binary_search(b.begin(), b.end(), r); });
    return a;
  };
  std::vector<std::int32_t> all(Records);
  for (std::int32_t r = 0; r < Records; ++r) all[std::size_t(r)] = r + 1;
  const auto florida = scan({{3, "FLORIDA"}});
  dir_->Write("KEYS.TXT", "3texas\r\n\n2feath\n");
  dir_->Write("NO-KEYS.TXT", "\n");  // a list of no keys: any of none is none
  struct Case {
    std::vector<std::string> args;
    std::vector<std::int32_t> records;
    std::string input = {};
  };
  const Case cases[] = {
      {{"DATA.ZOL", "3texas", "--or", "2feath", "1smith"},
       either(scan({{3, "TEXAS"}}), scan({{2, "FEATH"}, {1, "SMITH"}}))},
      {{"DATA.ZOL", "3flori", "--not", "1smith", "--not", "2LLC"},
       without(without(scan({{3, "FLORI"}}), scan({{1, "SMITH"}})), scan({{2, "LLC"}}))},
      {{"-v", "DATA.ZOL", "3a"}, without(all, scan({{3, "A"}}))},
      {{"-i", "DATA.ZOL", "3Flori"}, scan({{3, "FLORI"}})},
      {{"-d", "DATA.ZOL", "-f", "KEYS.TXT"}, either(scan({{3, "TEXAS"}}), scan({{2, "FEATH"}}))},
      {{"-d", "DATA.ZOL", "-f", "-", "-e", "3ohio"}, either(scan({{2, "FEATH"}}), scan({{3, "OHIO"}})),
       "2feath\n"},
      {{"-d", "DATA.ZOL", "-f", "NO-KEYS.TXT"}, {}},
      {{"-d", "DATA.ZOL", "-f", "NO-KEYS.TXT", "--not", "3texas"}, {}},
      {{"-v", "-d", "DATA.ZOL", "-f", "NO-KEYS.TXT", "--not", "3texas"}, all},
      {{"-d", "DATA.ZOL", "-f", "NO-KEYS.TXT", "-e", "3ohio"}, scan({{3, "OHIO"}})},
      {{"-x", "DATA.ZOL", "3florida"}, florida},
      {{"-x", "DATA.ZOL", "3flori"}, {}},
      {{"-E", "DATA.ZOL", "3^FLORIDA$"}, florida},
      {{"--regex", "DATA.ZOL", "3^fl.rida"}, florida},
      {{"-E", "--match-case", "DATA.ZOL", "3^florida"}, {}},
      {{"-w", "DATA.ZOL", "3florida"}, florida},
      {{"-w", "DATA.ZOL", "3flori"}, {}},
  };
  for (const Case& c : cases) {
    const ProgramResult r = RunProgram(ProgramPath("ZOLFIND"), c.args, c.input, dir_->path());
    EXPECT_EQ(r.out, Lines(c.records)) << c.args[0] << " " << c.args[1] << " " << c.args[2];
    EXPECT_EQ(r.exitCode, c.records.empty() ? 1 : 0) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, "");
  }
  const ProgramResult quiet = Find({"-q", "DATA.ZOL", "3texas"});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(Find({"--quiet", "DATA.ZOL", "2QQQZZZ"}).exitCode, 1);
}

// What a record becomes in each output form, coloured or not.
TEST_F(ZolfindTest, PrintsFieldsJsonCsvMarksAndNulEndedRecords) {
  const std::int32_t record = ScanMatches(*data_, {{2, "FEATH"}}).front();
  const std::string text = TextOf(record);
  const auto trimmed = [&](int from, int to) {
    std::string f = text.substr(std::size_t(from - 1), std::size_t(to - from + 1));
    f.erase(f.find_last_not_of(' ') + 1);
    f.erase(0, f.find_first_not_of(' '));
    return f;
  };
  const std::string one = trimmed(7, 24), two = trimmed(26, 51), three = trimmed(53, 68);
  const std::string n = std::to_string(record);
  const std::size_t feath = text.find("FEATH");
  ASSERT_NE(feath, std::string::npos);
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  const std::string colon = "\033[36m\033[K:\033[m\033[K", name = "\033[35m\033[KDATA.ZOL\033[m\033[K";
  const std::string marked = text.substr(0, feath) + "\033[01;31m\033[KFEATH\033[m\033[K" + text.substr(feath + 5);
  const Case cases[] = {
      {{"--fields=3,1"}, three + "\t" + one + "\n"},
      {{"-n", "--fields", "1-5,2"}, n + ":" + trimmed(1, 5) + "\t" + two + "\n"},
      {{"--json"}, "{\"zoldex\":\"DATA.ZOL\",\"record\":" + n + ",\"1\":\"" + one + "\",\"2\":\"" + two +
                       "\",\"3\":\"" + three + "\"}\n"},
      {{"--json", "--fields=2"}, "{\"zoldex\":\"DATA.ZOL\",\"record\":" + n + ",\"2\":\"" + two + "\"}\n"},
      {{"--csv", "--fields=3"}, "zoldex,record,3\r\nDATA.ZOL," + n + "," + three + "\r\n"},
      {{"-z"}, text + std::string(1, '\0')},
      {{"--color=always"}, marked + "\n"},
      {{"--color=never"}, text + "\n"},
      {{"--color"}, text + "\n"},  // auto: the output is no terminal
      {{"--color=always", "-H", "-n"}, name + colon + "\033[32m\033[K" + n + "\033[m\033[K" + colon + marked + "\n"},
      {{"--color=always", "--fields=2,1"},
       two.substr(0, two.find("FEATH")) + "\033[01;31m\033[KFEATH\033[m\033[K" + two.substr(two.find("FEATH") + 5) +
           "\t" + one + "\n"},
      {{"--color=always", "--json", "--fields=2"},
       "{\"zoldex\":\"DATA.ZOL\",\"record\":" + n + ",\"2\":\"" + two + "\"}\n"},
      {{"--color=always", "-c", "-H"}, name + colon + "1\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-m", "1", "DATA.ZOL", "2feath"});
    const ProgramResult r = Find(args);
    EXPECT_EQ(r.out, c.out) << c.options[0] << " " << c.options.back();
    EXPECT_EQ(r.exitCode, 0) << c.options[0];
  }
  // grep's GREP_COLORS: the matched text's and the name's colours, an
  // empty one uncoloured, no erasing to the line's end.
  ::setenv("GREP_COLORS", "sl=1:mt=01;32:fn=:ne", 1);
  const ProgramResult chosen = Find({"--color=always", "-H", "-m", "1", "DATA.ZOL", "2feath"});
  ::unsetenv("GREP_COLORS");
  EXPECT_EQ(chosen.out, "DATA.ZOL\033[36m:\033[m" + text.substr(0, feath) + "\033[01;32mFEATH\033[m" +
                            text.substr(feath + 5) + "\n");
}

TEST_F(ZolfindTest, ExitsWithOneWhenNothingMatches) {
  const ProgramResult r = Find({"-c", "DATA.ZOL", "2QQQZZZ"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(Find({"DATA.ZOL", "2QQQZZZ"}).out, "");
}

TEST_F(ZolfindTest, RefusesCommandLinesItCannotServe) {
  dir_->Write("BAD.TXT", "3texas\nx\n");
  dir_->Write("BADRE.TXT", "2feath\n2a(b\n");
  struct Case {
    std::vector<std::string> args;
    std::string firstErrorLine;
  };
  const Case cases[] = {
      {{}, "zolfind: no zoldex file given"},
      {{"-d"}, "zolfind: option -d needs a zoldex file"},
      {{"DATA.ZOL", "-e"}, "zolfind: option -e needs a key"},
      {{"DATA.ZOL", "-f", "BAD.TXT"},
       "zolfind: BAD.TXT:2: \"x\": a key is a zol field digit 1 to 7 and the text sought, or a field's name, \"=\" and "
       "the text"},
      {{"-E", "-d", "DATA.ZOL", "-f", "BADRE.TXT"}, "zolfind: key \"2a(b\": missing ): a(b"},
      {{"DATA.ZOL"}, "zolfind: no search key given"},
      {{"-y", "DATA.ZOL", "2feath"}, "zolfind: unknown option -y"},
      {{"--colour=red", "DATA.ZOL", "2feath"}, "zolfind: unknown option --colour"},
      {{"--count=3", "DATA.ZOL", "2feath"}, "zolfind: option --count takes no argument"},
      {{"--help=x"}, "zolfind: option --help takes no argument"},
      {{"--cou=3", "DATA.ZOL", "2feath"}, "zolfind: option --cou takes no argument"},
      {{"--max-count=2", "-yc", "DATA.ZOL", "2feath"}, "zolfind: unknown option -y"},
      {{"--re", "DATA.ZOL", "2feath"}, "zolfind: option --re is ambiguous: --record-number, --reverse, --regex"},
      {{"DATA.ZOL", "2feath", "-m"}, "zolfind: option -m needs a number"},
      {{"DATA.ZOL", "2feath", "--max-count"}, "zolfind: option --max-count needs a number"},
      {{"-m", "many", "DATA.ZOL", "2feath"}, "zolfind: invalid max count \"many\""},
      {{"DATA.ZOL", "2feath", "9abc"},
       "zolfind: key \"9abc\": a key is a zol field digit 1 to 7 and the text sought, or a field's name, \"=\" and "
       "the text"},
      {{"DATA.ZOL", "state=x"}, "zolfind: key \"state=x\": DATA.ZOL has no field names (zolconv --header keeps a CSV's)"},
      {{"DATA.ZOL", "1"}, "zolfind: key \"1\": no text after the zol field digit"},
      {{"-E", "DATA.ZOL", "2Sm[ith"}, "zolfind: key \"2Sm[ith\": missing ]: [ith"},
      {{"DATA.ZOL", "1a", "--or"}, "zolfind: --or needs keys before and after it"},
      {{"DATA.ZOL", "--not"}, "zolfind: option --not needs a key"},
      {{"DATA.ZOL", "1a", "-f"}, "zolfind: option -f needs a file of keys"},
      {{"DATA.ZOL", "-f", "NONE.TXT"}, "zolfind: cannot read keys from NONE.TXT: No such file or directory"},
      {{"--json", "--csv", "DATA.ZOL", "1a"}, "zolfind: --json and --csv cannot be used together"},
      {{"-z", "--csv", "DATA.ZOL", "1a"},
       "zolfind: -z cannot be used with --csv: its rows end with a line feed, as its readers expect"},
      {{"--color=red", "DATA.ZOL", "1a"}, "zolfind: invalid --color \"red\": auto, always or never"},
      {{"--fields=1,x", "DATA.ZOL", "1a"},
       "zolfind: --fields x: neither a zol field digit 1 to 7 nor columns FROM-TO (such as 7-24), and DATA.ZOL has no "
       "field names (zolconv --header keeps a CSV's)"},
      {{"--fields=1,,2", "DATA.ZOL", "1a"},
       "zolfind: invalid --fields item \"\": a zol field digit 1 to 7, columns FROM-TO (such as 7-24) or a field's name"},
      {{"--fields=5", "DATA.ZOL", "1a"}, "zolfind: --fields 5: DATA.ZOL has no zol field 5 (its zol fields: 1, 2, 3)"},
      {{"--fields=60-71", "DATA.ZOL", "1a"}, "zolfind: --fields 60-71: the records of DATA.ZOL have 70 columns"},
      // The zoldex defines zol fields 1 to 3 only.
      {{"DATA.ZOL", "2feath", "5abc"},
       "zolfind: key \"5abc\": DATA.ZOL has no zol field 5 (its zol fields: 1, 2, 3)"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Find(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.firstErrorLine;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstErrorLine);
  }
}

TEST_F(ZolfindTest, HelpAndVersionGoToStandardOutput) {
  const ProgramResult help = Find({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.Line(1), "Usage: zolfind [options] ZOLDEX KEY... [--or KEY...]...");
  const ProgramResult version = Find({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "zolfind 1.0\n");
  for (const char* option : {"--help", "--version"}) {
    const ProgramResult full = RunProgram("/bin/sh", {"-c", "exec \"$0\" " + std::string(option) + " >/dev/full",
                                                      ProgramPath("ZOLFIND")});
    EXPECT_EQ(full.exitCode, 2) << option;
    EXPECT_EQ(full.err, "zolfind: cannot write: No space left on device\n") << option;
  }
}

TEST_F(ZolfindTest, NamesTheFileThatWillNotOpen) {
  TempDir other;
  other.Write("DATA.ZOL", dir_->Read("DATA.ZOL"));  // its data file is not there
  const ProgramResult noIndex = Find({"NOPE.ZOL", "2feath"});
  EXPECT_EQ(noIndex.exitCode, 2);
  EXPECT_EQ(noIndex.err, "zolfind: cannot open zoldex file NOPE.ZOL: No such file or directory\n");
  const ProgramResult noData = Find({"DATA.ZOL", "2feath"}, other.path());
  EXPECT_EQ(noData.exitCode, 2);
  EXPECT_EQ(noData.err, "zolfind: cannot open data file DATA.TXT named in its header: No such file or directory\n");
  EXPECT_EQ(noIndex.out + noData.out, "");
}

// Only regular files are searched, and nothing waits on one that is not (a
// FIFO without a writer would hang an open for reading: a run that hangs is
// cut short with exit 124 and fails). A name that two files match but for
// letter case is no guess either.
TEST_F(ZolfindTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
  struct Case {
    const char* what;
    std::string zoldex, err;
  };
  const Case cases[] = {
      {"a FIFO as zoldex", "fifo", "zolfind: fifo: not a regular file\n"},
      {"a folder as zoldex", "sub", "zolfind: sub: not a regular file\n"},
      {"a FIFO as data file", "sub/DATA.ZOL", "zolfind: sub/DATA.TXT: not a regular file\n"},
      {"a folder as data file", "DATA.ZOL", "zolfind: DATA.TXT: not a regular file\n"},
      {"two zoldexes but for case", "twice.zol", "zolfind: twice.zol: two or more files have this name but for letter case\n"},
  };
  TempDir top;
  ASSERT_EQ(::mkfifo(top.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(top.File("sub"));
  std::filesystem::create_directories(top.File("DATA.TXT"));
  for (const char* name : {"DATA.ZOL", "sub/DATA.ZOL", "Twice.zol", "TWICE.ZOL"}) top.Write(name, dir_->Read("DATA.ZOL"));
  ASSERT_EQ(::mkfifo(top.File("sub/DATA.TXT").c_str(), 0600), 0);
  for (const Case& c : cases) {
    const ProgramResult r = RunProgram("/usr/bin/timeout", {"10", ProgramPath("ZOLFIND"), "-c", c.zoldex, "2feath"}, {}, top.path());
    EXPECT_EQ(r.exitCode, 2) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
}

// Zoldexes reached by paths of any length, each with its data file beside
// it, from a folder that holds another data file of the same name and shape:
// the one beside the zoldex is the one searched.
TEST_F(ZolfindTest, SearchesTheDataFileBesideTheZoldexFirst) {
  TempDir top;
  top.Write("DATA.TXT", GenerateData(Records, 2));
  const std::string count = std::to_string(ScanMatches(*data_, {{3, "FLORI"}}).size()) + "\n";
  const std::string longName = std::string(45, 'x') + ".ZOL";
  const std::string deep = "a-folder-whose-name-is-long/and-deeper-still";
  for (const std::string& zoldex : {std::string("near/DATA.ZOL"), deep + "/DATA.ZOL", "near/" + longName, deep + "/" + longName}) {
    const std::string folder = zoldex.substr(0, zoldex.rfind('/'));
    std::filesystem::create_directories(top.File(folder));
    top.Write(folder + "/DATA.TXT", *data_);
    top.Write(zoldex, dir_->Read("DATA.ZOL"));
    const ProgramResult r = Find({"-c", zoldex, "3Flori"}, top.path());
    EXPECT_EQ(r.exitCode, 0) << zoldex << r.err;
    EXPECT_EQ(r.out, count) << zoldex;
  }
  // With none beside it, the data file in the current folder is the one.
  TempDir work;
  std::filesystem::create_directories(work.File("z"));
  work.Write("z/" + longName, dir_->Read("DATA.ZOL"));
  work.Write("DATA.TXT", *data_);
  EXPECT_EQ(Find({"-c", "z/" + longName, "3Flori"}, work.path()).out, count);
}

// A data file that cannot be the one the zoldex indexes is refused, not
// searched: too many records for the zoldex's groups, or not whole records
// and the Ctrl-Z.
TEST_F(ZolfindTest, RefusesADataFileThatCannotBelongToTheZoldex) {
  struct Case {
    std::string data;
    std::string err;
  };
  const Case cases[] = {
      {data_->substr(0, 10 * GenRecLen + 5) + "\x1a", "its 726 bytes are not whole records of 72 bytes and one Ctrl-Z"},
      {data_->substr(0, 10 * GenRecLen), "its 720 bytes are not whole records of 72 bytes and one Ctrl-Z"},
  };
  for (const Case& c : cases) {
    TempDir top;
    std::filesystem::create_directories(top.File("z"));
    top.Write("z/DATA.ZOL", dir_->Read("DATA.ZOL"));
    top.Write("DATA.TXT", c.data);
    const ProgramResult r = Find({"z/DATA.ZOL", "3Flori"}, top.path());
    EXPECT_EQ(r.exitCode, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zolfind: DATA.TXT: not the data file of z/DATA.ZOL: " + c.err + "\n");
  }
}

// Records appended beyond what the zoldex covers (its coverage count, or
// its groups: a growth that failed, records not yet indexed, in the last
// group's room or past it): the search finds what the zoldex covers, prints
// it, then says how many records were left out and which command indexes
// them, and ends with status 2, as grep after an error; after that command,
// every record is searched.
TEST_F(ZolfindTest, SearchesWhatTheZoldexCoversAndSaysWhatItLeftOut) {
  const std::string appended = data_->substr(0, data_->size() - 1) + data_->substr(0, std::size_t(8192 + 3 - Records) * GenRecLen) + "\x1a";
  struct Case {
    std::string data;
    std::string left;
  };
  const Case cases[] = {
      {appended, "the last 3195 records are not in z/DATA.ZOL and were not searched; 'zoldexp --append z/DATA.ZOL' "
                 "indexes them"},
      {appended.substr(0, appended.size() - 1 - 2 * GenRecLen) + "\x1a",
       "the last 3193 records are not in z/DATA.ZOL and were not searched; 'zoldexp --append z/DATA.ZOL' "
       "indexes them"},
      {data_->substr(0, data_->size() - 1) + data_->substr(0, GenRecLen) + "\x1a",
       "the last record is not in z/DATA.ZOL and was not searched; 'zoldexp --append z/DATA.ZOL' indexes it"},
  };
  const std::vector<std::int32_t> indexed = ScanMatches(*data_, {{3, "FLORI"}});
  for (const Case& c : cases) {
    TempDir top;
    std::filesystem::create_directories(top.File("z"));
    top.Write("z/DATA.ZOL", dir_->Read("DATA.ZOL"));
    top.Write("DATA.TXT", c.data);
    const ProgramResult listed = Find({"z/DATA.ZOL", "3Flori"}, top.path());
    EXPECT_EQ(listed.exitCode, 2);
    EXPECT_TRUE(listed.out == Lines(indexed));
    EXPECT_EQ(listed.err, "zolfind: DATA.TXT: " + c.left + "\n");
    const ProgramResult counted = Find({"-c", "z/DATA.ZOL", "3Flori"}, top.path());
    EXPECT_EQ(counted.exitCode, 2);
    EXPECT_EQ(counted.out, std::to_string(indexed.size()) + "\n");
    EXPECT_EQ(counted.err, listed.err);
    // Read record by record (a key of two letters, an inverted search), the
    // records left out stay out.
    const std::size_t scanned = ScanMatches(*data_, {{3, "FL"}}).size();
    const std::vector<std::pair<std::vector<std::string>, std::size_t>> readWhole = {
        {{"-c", "z/DATA.ZOL", "3Fl"}, scanned}, {{"-c", "-v", "z/DATA.ZOL", "3Flori"}, Records - indexed.size()}};
    for (const auto& [args, count] : readWhole) {
      const ProgramResult whole = Find(args, top.path());
      EXPECT_EQ(whole.exitCode, 2) << args[1];
      EXPECT_EQ(whole.out, std::to_string(count) + "\n") << args[1];
      EXPECT_EQ(whole.err, listed.err) << args[1];
    }
    const ProgramResult indexing = RunProgram(ProgramPath("ZOLDEXP"), {"--append", "z/DATA.ZOL"}, {}, top.path());
    EXPECT_EQ(indexing.exitCode, 0) << indexing.out << indexing.err;
    const ProgramResult all = Find({"z/DATA.ZOL", "3Flori"}, top.path());  // as the line said
    EXPECT_EQ(all.exitCode, 0) << all.err;
    std::string every;
    for (const std::int32_t r : ScanMatches(c.data, {{3, "FLORI"}}))
      every += c.data.substr(std::size_t(r - 1) * GenRecLen, GenRecLen - 2) + "\n";
    EXPECT_TRUE(all.out == every);
  }
}

// An append killed after its bits and before its coverage count: the
// records past the count have their bits, yet no search finds them, whatever
// way it reads, until the next append counts them.
TEST_F(ZolfindTest, RecordsPastTheCoverageCountAreNotFoundWhateverTheirBits) {
  const std::string data = data_->substr(0, data_->size() - 1) + data_->substr(0, std::size_t(100) * GenRecLen) + "\x1a";
  TempDir top;
  top.Write("DATA.TXT", data);
  const ProgramResult built = RunProgram(ProgramPath("ZOLDEXP"), {"DATA.TXT", "DATA.ZOL", GenKeySpec}, {}, top.path());
  ASSERT_EQ(built.exitCode, 0) << built.out;
  std::string zoldex = top.Read("DATA.ZOL");
  zoldex.replace(108, 8, "    5000");  // the coverage count of the records before the append
  top.Write("DATA.ZOL", zoldex);
  const std::vector<std::pair<std::string, std::vector<FieldText>>> keys = {{"3Flori", {{3, "FLORI"}}}, {"3Fl", {{3, "FL"}}}};
  for (const auto& [key, wanted] : keys) {
    const ProgramResult counted = Find({"-c", "DATA.ZOL", key}, top.path());
    EXPECT_EQ(counted.exitCode, 2) << key;
    EXPECT_EQ(counted.out, std::to_string(ScanMatches(*data_, wanted).size()) + "\n") << key;
    EXPECT_EQ(counted.err, "zolfind: DATA.TXT: the last 100 records are not in DATA.ZOL and were not searched; "
                           "'zoldexp --append DATA.ZOL' indexes them\n");
  }
  const ProgramResult indexing = RunProgram(ProgramPath("ZOLDEXP"), {"--append", "DATA.ZOL"}, {}, top.path());
  EXPECT_EQ(indexing.exitCode, 0) << indexing.out << indexing.err;
  const ProgramResult all = Find({"-c", "DATA.ZOL", "3Flori"}, top.path());
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out, std::to_string(ScanMatches(data, {{3, "FLORI"}}).size()) + "\n");
}

// An append not yet committed (records written after the old Ctrl-Z, which
// still stands where the first of them starts) is no record yet: searches
// and --append leave it alone, zolcheck names it.
TEST_F(ZolfindTest, AnAppendNotYetCommittedIsNoRecord) {
  TempDir top;
  top.Write("DATA.ZOL", dir_->Read("DATA.ZOL"));
  std::string pending = data_->substr(0, std::size_t(3) * GenRecLen);
  pending[0] = '\x1a';
  top.Write("DATA.TXT", *data_ + pending.substr(1) + std::string(1, '\0'));
  const std::vector<std::int32_t> indexed = ScanMatches(*data_, {{3, "FLORI"}});
  const ProgramResult counted = Find({"-c", "DATA.ZOL", "3Flori"}, top.path());
  EXPECT_EQ(counted.exitCode, 0) << counted.err;
  EXPECT_EQ(counted.out, std::to_string(indexed.size()) + "\n");
  const ProgramResult indexing = RunProgram(ProgramPath("ZOLDEXP"), {"--append", "DATA.ZOL"}, {}, top.path());
  EXPECT_EQ(indexing.exitCode, 0) << indexing.out << indexing.err;
  const ProgramResult checked = RunProgram(ProgramPath("ZOLCHECK"), {"DATA.ZOL"}, {}, top.path());
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_NE(checked.out.find("an append cut off after record " + std::to_string(Records) + ": 3 records not yet committed"),
            std::string::npos)
      << checked.out;
}

// A failure the library detects is one plain line, after the records found
// before it.
TEST_F(ZolfindTest, LibraryFailuresAreOnePlainLineAfterTheRecordsFoundSoFar) {
  TempDir damaged;
  std::string badHeader = dir_->Read("DATA.ZOL");
  badHeader.replace(40, 6, "2     ");  // group count left-aligned: not a number
  damaged.Write("BAD.ZOL", badHeader);
  damaged.Write("DATA.ZOL", dir_->Read("DATA.ZOL"));
  // The data file cut short after indexing: a candidate lies beyond its end.
  const std::string cut = data_->substr(0, 100 * GenRecLen) + "\x1a";
  damaged.Write("DATA.TXT", cut);
  const std::vector<std::int32_t> beforeTheCut = ScanMatches(cut, {{3, "FLORI"}});
  ASSERT_FALSE(beforeTheCut.empty());
  struct Case {
    std::string zoldex;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"DATA.TXT", "", "zolfind: DATA.TXT: not a zoldex file (bad header)\n"},
      {"BAD.ZOL", "", "zolfind: BAD.ZOL: not a zoldex file (bad header)\n"},
      {"DATA.ZOL", Lines(beforeTheCut), "zolfind: There appears to be damage to the data file: DATA.TXT\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Find({c.zoldex, "3Flori"}, damaged.path());
    EXPECT_EQ(r.exitCode, 2) << c.zoldex;
    EXPECT_EQ(r.out, c.out) << c.zoldex;
    EXPECT_EQ(r.err, c.err);
  }
}

// A read that the system refuses, met by a searcher thread or by the main
// thread: zolfind's own line, once, naming the file and the reason, after
// whole records found before it, and exit status 2. The zoldex claims 70
// groups (the 68 beyond its records all zero), so that it is searched in
// parts, on threads where there are cores for them.
TEST_F(ZolfindTest, AReadRefusedOnAnyThreadIsOneLineNamingTheFile) {
  TempDir wide;
  std::string zoldex = dir_->Read("DATA.ZOL");
  zoldex.replace(40, 6, "    70");
  zoldex.resize(70 * 517120, '\0');
  wide.Write("WIDE.ZOL", zoldex);
  wide.Write("DATA.TXT", *data_);
  const std::string all = Lines(ScanMatches(*data_, {{3, "FLORI"}}));
  ASSERT_EQ(Find({"WIDE.ZOL", "3Flori"}, wide.path()).out, all);
  const std::string zoldexLine = "zolfind: There appears to be damage to the zoldex file: WIDE.ZOL: Input/output error\n";
  for (const char* when : {"1", "2", "5", "20", "1+"}) {
    for (const char* count : {"", "-c"}) {
      SCOPED_TRACE(std::string("read ") + when + " " + count);
      std::vector<std::string> args{"WIDE.ZOL", "3Flori"};
      if (*count) args.insert(args.begin(), count);
      const ProgramResult r = RunFailingCall("pread64@/WIDE.ZOL", "EIO", when, ProgramPath("ZOLFIND"), args, {}, wide.path());
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.err, zoldexLine);
      // Whole lines of the listing, or with -c no count at all.
      const std::string listed = *count ? "" : all.substr(0, r.out.size());
      EXPECT_EQ(r.out, listed);
      EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
    }
  }
}

// The data file cut while zolfind runs, in the middle of a record: every
// line printed is a record whole, as it was confirmed, and the search stops
// at the first record it cannot read whole, naming the data file. zolfind is
// held in its first write of results while the file is cut, so the cut
// comes after that many records and before the rest. Its output buffer
// holds far fewer than the 4000 lines before the cut: records go out as they
// are found, long before the search ends.
TEST(ZolfindUnderAChangingDataFile, StopsAtTheCutAndPrintsOnlyWholeRecords) {
  constexpr int Written = 5000, Kept = 4000;
  auto text = [](int record) {
    std::string t = "00000 NAME " + std::to_string(record);
    t.resize(25, ' ');
    t += "FEATHER DUSTERS";
    t.resize(70, ' ');
    return t;
  };
  std::string data, kept;
  for (int r = 1; r <= Written; ++r) {
    data += text(r) + "\r\n";
    if (r <= Kept) kept += text(r) + "\n";
  }
  TempDir dir;
  dir.Write("CUT.TXT", data + "\x1a");
  const ProgramResult built =
      RunProgram(ProgramPath("ZOLDEXP"), {"CUT.TXT", "CUT.ZOL", GenKeySpec}, {}, dir.path());
  ASSERT_EQ(built.exitCode, 0) << built.out;
  const auto cut = [&] { std::filesystem::resize_file(dir.File("CUT.TXT"), Kept * GenRecLen + 30); };
  const ProgramResult r = RunProgram(ProgramPath("ZOLFIND"), {"CUT.ZOL", "2feath"}, {}, dir.path(), cut);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "zolfind: There appears to be damage to the data file: CUT.TXT\n");
  const auto mismatch = std::mismatch(r.out.begin(), r.out.end(), kept.begin(), kept.end());
  EXPECT_TRUE(r.out == kept) << r.out.size() << " bytes printed, " << kept.size() << " wanted; they differ from line "
                             << std::count(r.out.begin(), mismatch.first, '\n') + 1;
}

TEST_F(ZolfindTest, LeavesBothFilesAsTheyWere) {
  const std::string zoldex = dir_->Read("DATA.ZOL");
  Find({"DATA.ZOL", "3Flori", "1jo"});
  EXPECT_EQ(dir_->Read("DATA.ZOL"), zoldex);
  EXPECT_EQ(dir_->Read("DATA.TXT"), *data_);
}

}  // namespace
