// zolfind over several zoldexes in one call, run as a user runs it: each
// zoldex in a folder of its own with its data file, the listing checked
// against a plain scan of the data files taken one after the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/datagen.h"
#include "testing/run_program.h"

namespace {

// A zoldex of the call: its path from the work folder and its records.
struct Part {
  std::string zoldex;
  std::string data;
};

// The lines zolfind is to print for `matches` of `part`, with the prefixes
// asked for, in file order or last first.
std::string Lines(const Part& part, const std::vector<std::int32_t>& matches, bool named, bool numbered) {
  std::string out;
  for (std::int32_t r : matches) {
    out += (named ? part.zoldex + ":" : "") + (numbered ? std::to_string(r) + ":" : "") +
           part.data.substr(std::size_t(r - 1) * GenRecLen, GenRecLen - 2) + "\n";
  }
  return out;
}

class SeveralZoldexesTest : public testing::Test {
 protected:
  // Three zoldexes of different sizes (so they end in another order than
  // they are listed in), one of them holding two groups.
  static void SetUpTestSuite() {
    work_ = new TempDir;
    parts_ = new std::vector<Part>{{"one/DATA.ZOL", GenerateData(5000, 1)},
                                   {"two/deeper/X.ZOL", GenerateData(300, 2)},
                                   {"three/DATA.ZOL", GenerateData(1200, 3)}};
    for (const Part& p : *parts_) Build(p);
  }
  static void TearDownTestSuite() {
    delete work_;
    delete parts_;
  }

  static void Build(const Part& p) {
    const std::filesystem::path zoldex(p.zoldex);
    const std::string folder = work_->File(zoldex.parent_path().string());
    std::filesystem::create_directories(folder);
    work_->Write(zoldex.parent_path().string() + "/DATA.TXT", p.data);
    const ProgramResult built =
        RunProgram(ProgramPath("ZOLDEXP"), {"DATA.TXT", zoldex.filename().string(), GenKeySpec}, {}, folder);
    ASSERT_EQ(built.exitCode, 0) << built.out;
  }

  static ProgramResult Find(const std::vector<std::string>& options, const std::vector<Part>& parts,
                            const std::vector<std::string>& keys) {
    std::vector<std::string> args = options;
    for (const Part& p : parts) args.insert(args.end(), {"-f", p.zoldex});
    args.insert(args.end(), keys.begin(), keys.end());
    return RunProgram(ProgramPath("ZOLFIND"), args, {}, work_->path());
  }

  static TempDir* work_;
  static std::vector<Part>* parts_;
};

TempDir* SeveralZoldexesTest::work_ = nullptr;
std::vector<Part>* SeveralZoldexesTest::parts_ = nullptr;

TEST_F(SeveralZoldexesTest, ListsTheMatchesOfAllAsIfOneFile) {
  struct Search {
    std::vector<std::string> keys;
    std::vector<FieldText> wanted;
  };
  const Search searches[] = {
      {{"3Flori"}, {{3, "FLORI"}}},
      {{"1SMITH", "3texas"}, {{1, "SMITH"}, {3, "TEXAS"}}},
      {{"3ohio", "3utah"}, {{3, "OHIO"}, {3, "UTAH"}}},  // none anywhere
  };
  struct Case {
    std::vector<std::string> options;
    bool reverse = false, named = false, numbered = false, count = false;
    std::int64_t max = -1;  // -m, or -1
  };
  const Case cases[] = {
      {{}},
      {{"-r"}, true},
      {{"-n", "-H"}, false, true, true},
      {{"--with-filename", "-r"}, true, true},
      {{"-c"}, false, false, false, true},
      {{"-cH"}, false, true, false, true},
      {{"-m", "9"}, false, false, false, false, 9},
      {{"-r", "-m", "9"}, true, false, false, false, 9},
      {{"-cH", "-m", "9"}, false, true, false, true, 9},
      {{"-m", "0"}, false, false, false, false, 0},
  };
  for (const Search& s : searches) {
    for (const Case& c : cases) {
      std::vector<Part> parts = *parts_;
      if (c.reverse) std::reverse(parts.begin(), parts.end());
      std::int64_t budget = c.max < 0 ? INT64_MAX : c.max;
      std::string expected;
      std::int64_t total = 0;
      for (const Part& p : parts) {
        std::vector<std::int32_t> matches = ScanMatches(p.data, s.wanted);
        if (c.reverse) std::reverse(matches.begin(), matches.end());
        matches.resize(std::min<std::size_t>(matches.size(), std::size_t(budget)));
        budget -= std::int64_t(matches.size());
        total += std::int64_t(matches.size());
        if (!c.count) expected += Lines(p, matches, c.named, c.numbered);
        else if (c.named) expected += p.zoldex + ":" + std::to_string(matches.size()) + "\n";
      }
      if (c.count && !c.named) expected = std::to_string(total) + "\n";
      const ProgramResult r = Find(c.options, *parts_, s.keys);
      const std::string what = s.keys[0] + " " + (c.options.empty() ? "" : c.options[0]);
      EXPECT_TRUE(r.out == expected) << what << "\n" << r.out.substr(0, 400);
      EXPECT_EQ(r.exitCode, total ? 0 : 1) << what;
      EXPECT_EQ(r.err, "") << what;
    }
  }
}

// A zoldex whose lines are far more than a searcher may hold back waits for
// the writer, and the order stays; the same zoldex may be named twice.
TEST_F(SeveralZoldexesTest, AZoldexOfManyLinesHoldsNothingUp) {
  TempDir work;
  const Part big{"big/DATA.ZOL", GenerateData(150000, 5)};
  std::filesystem::create_directories(work.File("big"));
  work.Write("big/DATA.TXT", big.data);
  ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"DATA.TXT", "DATA.ZOL", GenKeySpec}, {}, work.File("big")).exitCode, 0);
  const std::vector<std::int32_t> matches = ScanMatches(big.data, {{3, "A "}});  // one letter: a blank after it
  const std::string lines = Lines(big, matches, true, true);
  ASSERT_GT(lines.size(), 5u << 20);  // more than a searcher holds back
  const ProgramResult r = RunProgram(ProgramPath("ZOLFIND"), {"-nH", "-f", big.zoldex, "-f", big.zoldex, "3A"}, {}, work.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == lines + lines) << r.out.size() << " bytes, want " << 2 * lines.size();
}

// A failure the library meets in one zoldex ends the listing there: the
// lines before it are printed, then the failure, and exit status 2.
TEST_F(SeveralZoldexesTest, AFailureEndsTheListingWhereItOccurs) {
  TempDir work;
  const Part& whole = (*parts_)[1];
  const Part cut{"cut/DATA.ZOL", (*parts_)[0].data.substr(0, 100 * GenRecLen) + "\x1a"};
  std::filesystem::create_directories(work.File("cut"));
  std::filesystem::create_directories(work.File("two/deeper"));
  work.Write("cut/DATA.ZOL", work_->Read((*parts_)[0].zoldex));
  work.Write("cut/DATA.TXT", cut.data);  // cut short after indexing
  work.Write(whole.zoldex, work_->Read(whole.zoldex));
  work.Write("two/deeper/DATA.TXT", whole.data);
  const std::vector<FieldText> flori = {{3, "FLORI"}};
  const std::string wholeLines = Lines(whole, ScanMatches(whole.data, flori), false, false);
  const std::string cutLines = Lines(cut, ScanMatches(cut.data, flori), false, false);
  ASSERT_NE(wholeLines, "");
  ASSERT_NE(cutLines, "");
  const std::string failure = "zolfind: There appears to be damage to the data file: DATA.TXT\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"-f", whole.zoldex, "-f", cut.zoldex, "-f", whole.zoldex, "3Flori"}, wholeLines + cutLines},
      {{"-f", cut.zoldex, "-f", whole.zoldex, "3Flori"}, cutLines},
      {{"-cH", "-f", whole.zoldex, "-f", cut.zoldex, "3Flori"},
       whole.zoldex + ":" + std::to_string(ScanMatches(whole.data, flori).size()) + "\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = RunProgram(ProgramPath("ZOLFIND"), c.args, {}, work.path());
    EXPECT_EQ(r.exitCode, 2) << c.args[1];
    EXPECT_TRUE(r.out == c.out) << c.args[1] << "\n" << r.out;
    EXPECT_EQ(r.err, failure) << c.args[1];
  }
}

// Named with -f, zoldexes are never taken for keys nor keys for zoldexes;
// every zoldex that will not do is named before anything is searched.
TEST_F(SeveralZoldexesTest, KeysAndZoldexesCannotBeConfused) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-f"}, "zolfind: option -f needs a zoldex file\nTry 'zolfind --help' for more information.\n"},
      {{"-f", "one/DATA.ZOL"}, "zolfind: no search key given\nTry 'zolfind --help' for more information.\n"},
      {{"-f", "one/DATA.ZOL", "three/DATA.ZOL", "3Flori"},
       "zolfind: key 1 \"three/DATA.ZOL\" cannot be searched: it does not start with a zol field digit 1 to "
       "7\nTry 'zolfind --help' for more information.\n"},
      {{"-f", "one/DATA.ZOL", "-f", "NONE.ZOL", "-f", "2x.ZOL", "3Flori"},
       "zolfind: cannot open zoldex file NONE.ZOL\nzolfind: cannot open zoldex file 2x.ZOL\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = RunProgram(ProgramPath("ZOLFIND"), c.args, {}, work_->path());
    EXPECT_EQ(r.exitCode, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
