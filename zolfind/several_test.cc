// zolfind over several zoldexes in one call, run as a user runs it: each
// zoldex in a folder of its own with its data file, the listing checked
// against a plain scan of the data files taken one after the other. A
// zoldex of many groups is searched in parts, on threads of their own,
// except on one core.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <random>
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
  // Zoldexes of different sizes (so they end in another order than they are
  // listed in): one of two groups, and one of 66 groups, which is searched
  // in several parts.
  static void SetUpTestSuite() {
    work_ = std::make_unique<TempDir>();
    parts_ = std::make_unique<std::vector<Part>>(std::vector<Part>{{"one/DATA.ZOL", GenerateData(5000, 1)},
                                                                   {"two/deeper/X.ZOL", GenerateData(300, 2)},
                                                                   {"three/DATA.ZOL", GenerateData(1200, 3)},
                                                                   {"four/DATA.ZOL", GenerateData(270000, 4)}});
    for (const Part& p : *parts_) Build(p);
  }
  static void TearDownTestSuite() {
    work_.reset();
    parts_.reset();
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
    for (const Part& p : parts) args.insert(args.end(), {"-d", p.zoldex});
    args.insert(args.end(), keys.begin(), keys.end());
    return RunProgram(ProgramPath("ZOLFIND"), args, {}, work_->path());
  }

  static std::unique_ptr<TempDir> work_;
  static std::unique_ptr<std::vector<Part>> parts_;
};

// Drops a file's pages from memory, once on disk, so that the next search
// of it reads it from there.
void DropFromMemory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::fdatasync(fd), 0);
  EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  ::close(fd);
}

std::unique_ptr<TempDir> SeveralZoldexesTest::work_;
std::unique_ptr<std::vector<Part>> SeveralZoldexesTest::parts_;

// What a call asks of the listing, and the options that ask it.
struct Listing {
  bool reverse = false, named = false, numbered = false, count = false;
  std::int64_t max = -1;  // -m, or -1
  std::vector<std::string> Options() const {
    std::vector<std::string> o;
    for (auto [on, option] : {std::pair{reverse, "-r"}, {named, "-H"}, {numbered, "-n"}, {count, "-c"}})
      if (on) o.push_back(option);
    if (max >= 0) o.insert(o.end(), {"-m", std::to_string(max)});
    return o;
  }
};

// The output a call over `parts` is to give, from a plain scan of their data
// files one after the other; the number of matches listed or counted.
std::pair<std::string, std::int64_t> Expected(std::vector<Part> parts, const std::vector<FieldText>& wanted,
                                              const Listing& l) {
  if (l.reverse) std::reverse(parts.begin(), parts.end());
  std::int64_t budget = l.max < 0 ? INT64_MAX : l.max;
  std::string out;
  std::int64_t total = 0;
  for (const Part& p : parts) {
    std::vector<std::int32_t> matches = ScanMatches(p.data, wanted);
    if (l.reverse) std::reverse(matches.begin(), matches.end());
    matches.resize(std::min<std::size_t>(matches.size(), std::size_t(budget)));
    budget -= std::int64_t(matches.size());
    total += std::int64_t(matches.size());
    if (!l.count) out += Lines(p, matches, l.named, l.numbered);
    else if (l.named) out += p.zoldex + ":" + std::to_string(matches.size()) + "\n";
  }
  if (l.count && !l.named) out = std::to_string(total) + "\n";
  return {out, total};
}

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
    Listing listing;
  };
  const Case cases[] = {
      {{}, {}},
      {{"-r"}, {.reverse = true}},
      {{"-n", "-H"}, {.named = true, .numbered = true}},
      {{"--with-filename", "-r"}, {.reverse = true, .named = true}},
      {{"-c"}, {.count = true}},
      {{"-cH"}, {.named = true, .count = true}},
      {{"-m", "9"}, {.max = 9}},
      {{"-r", "-m", "9"}, {.reverse = true, .max = 9}},
      {{"-cH", "-m", "9"}, {.named = true, .count = true, .max = 9}},
      {{"-m", "0"}, {.max = 0}},
  };
  for (const Search& s : searches) {
    for (const Case& c : cases) {
      const auto [expected, total] = Expected(*parts_, s.wanted, c.listing);
      const ProgramResult r = Find(c.options, *parts_, s.keys);
      const std::string what = s.keys[0] + " " + (c.options.empty() ? "" : c.options[0]);
      EXPECT_TRUE(r.out == expected) << what << "\n" << r.out.substr(0, 400);
      EXPECT_EQ(r.exitCode, total ? 0 : 1) << what;
      EXPECT_EQ(r.err, "") << what;
    }
  }
}

// Keys cut at random from the records themselves (so that most find
// something), in random listings, -m now and then anywhere up to the number
// of matches: a call over `zoldexes` (in `folder`) lists what the plain scan
// finds, every fourth with the files out of memory.
void ExpectRandomKeysListWhatAPlainScanFinds(const std::string& folder, const std::vector<Part>& zoldexes,
                                             std::uint32_t seed,
                                             ProgramResult (*find)(const std::vector<std::string>&,
                                                                   const std::vector<Part>&,
                                                                   const std::vector<std::string>&)) {
  std::mt19937 random(seed);
  auto below = [&](std::size_t n) { return std::size_t(random() % n); };
  int rounds = 0, roundsFinding = 0;
  for (int round = 0; round < 40; ++round) {
    const Part& from = zoldexes[below(zoldexes.size())];
    const std::size_t record = below(from.data.size() / GenRecLen);
    std::vector<std::string> keys;
    std::vector<FieldText> wanted;
    for (std::size_t k = 0, count = 1 + below(2); k < count; ++k) {
      const int field = int(below(3)) + 1;
      const GenField f = GenFields[field - 1];
      const std::size_t length = std::size_t(f.last - f.first + 1);
      const std::size_t start = below(length);
      std::string text = from.data.substr(record * GenRecLen + std::size_t(f.first - 1) + start,
                                          std::min(1 + below(6), length - start));
      text.resize(std::max<std::size_t>(text.size(), 3), ' ');  // as a short key is padded
      if (text.substr(0, 3) == "   ") continue;                 // a key the search skips
      std::string key = std::to_string(field) + text;
      if (below(2)) std::transform(key.begin(), key.end(), key.begin(), [](char c) { return char(std::tolower(c)); });
      keys.push_back(key);
      wanted.push_back({field, text});
    }
    if (keys.empty()) continue;
    Listing l{.reverse = below(2) == 1, .named = below(2) == 1, .numbered = below(2) == 1, .count = below(4) == 0};
    if (below(3) == 0) l.max = std::int64_t(below(40));
    else if (below(3) == 0) l.max = std::int64_t(below(std::size_t(Expected(zoldexes, wanted, l).second) + 2));
    const auto [expected, total] = Expected(zoldexes, wanted, l);
    if (round % 4 == 0) {
      for (const Part& p : zoldexes) {
        const std::filesystem::path zoldex = std::filesystem::path(folder) / p.zoldex;
        DropFromMemory(zoldex.string());
        DropFromMemory(std::filesystem::path(zoldex).replace_filename("DATA.TXT").string());
      }
    }
    const ProgramResult r = find(l.Options(), zoldexes, keys);
    std::string what;
    for (const std::string& word : l.Options()) what += word + " ";
    for (const std::string& key : keys) what += "'" + key + "' ";
    EXPECT_TRUE(r.out == expected) << what << "\n" << r.out.substr(0, 400);
    EXPECT_EQ(r.exitCode, total ? 0 : 1) << what << r.err;
    ++rounds;
    roundsFinding += total > 0;
  }
  EXPECT_GT(roundsFinding, rounds / 2);  // the keys mostly find something
}

TEST_F(SeveralZoldexesTest, RandomKeysListWhatAPlainScanFinds) {
  ExpectRandomKeysListWhatAPlainScanFinds(work_->path(), *parts_, 20261222, Find);
}

// One zoldex of many groups, searched in parts at once, lists its matches in
// file order (last first with -r) and counts them as if searched in one.
TEST_F(SeveralZoldexesTest, OneZoldexInPartsListsWhatAPlainScanFinds) {
  ExpectRandomKeysListWhatAPlainScanFinds(work_->path(), {parts_->back()}, 20261223, Find);
}

// Zoldexes of many groups each, searched with fewer parts each when their
// files are out of memory and their keys find many candidates, list their
// matches as if searched in one.
TEST_F(SeveralZoldexesTest, ZoldexesOfManyGroupsListWhatAPlainScanFinds) {
  ExpectRandomKeysListWhatAPlainScanFinds(work_->path(), {parts_->back(), parts_->back()}, 20261224, Find);
}

// Searched one after another on the calling thread, on one core and over
// zoldexes of few groups in all, the zoldexes list their matches as well.
TEST_F(SeveralZoldexesTest, ZoldexesSearchedInTurnListWhatAPlainScanFinds) {
  const std::vector<Part> small(parts_->begin(), parts_->end() - 1);
  ExpectRandomKeysListWhatAPlainScanFinds(work_->path(), small, 20261225, Find);
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);  // inherited by the programs run
  ExpectRandomKeysListWhatAPlainScanFinds(work_->path(), *parts_, 20261226, Find);
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
}

// Zoldexes whose lines are more than the one being written may hold back
// (a few MiB) make their searchers wait for the writer, without losing or
// mixing a line; the same zoldex may be named twice.
TEST_F(SeveralZoldexesTest, AZoldexOfManyLinesHoldsNothingUp) {
  TempDir work;
  const Part big{"big/DATA.ZOL", GenerateData(150000, 5)};
  std::filesystem::create_directories(work.File("big"));
  work.Write("big/DATA.TXT", big.data);
  ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"DATA.TXT", "DATA.ZOL", GenKeySpec}, {}, work.File("big")).exitCode, 0);
  const std::vector<std::int32_t> matches = ScanMatches(big.data, {{3, "A  "}});  // the blanks typed count
  const std::string lines = Lines(big, matches, true, true);
  ASSERT_GT(lines.size(), 5u << 20);  // more than the zoldex being written holds back
  const ProgramResult r = RunProgram(ProgramPath("ZOLFIND"), {"-nH", "-d", big.zoldex, "-d", big.zoldex, "3A  "}, {}, work.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == lines + lines) << r.out.size() << " bytes, want " << 2 * lines.size();
}

// A failure the library meets in one zoldex ends the listing there: the
// lines before it are printed, then the failure, and exit status 2. In a
// zoldex searched in parts, the same: and a listing or a count that -m ends
// before it never meets it.
TEST_F(SeveralZoldexesTest, AFailureEndsTheListingWhereItOccurs) {
  TempDir work;
  const Part& whole = (*parts_)[1];
  const Part cut{"cut/DATA.ZOL", (*parts_)[0].data.substr(0, 100 * GenRecLen) + "\x1a"};
  const Part cutInParts{"big/DATA.ZOL", parts_->back().data.substr(0, 160000 * GenRecLen) + "\x1a"};
  for (const std::string folder : {"cut", "two/deeper", "big"}) std::filesystem::create_directories(work.File(folder));
  work.Write("cut/DATA.ZOL", work_->Read((*parts_)[0].zoldex));
  work.Write("cut/DATA.TXT", cut.data);  // cut short after indexing
  work.Write("big/DATA.ZOL", work_->Read(parts_->back().zoldex));
  work.Write("big/DATA.TXT", cutInParts.data);  // in a part after the first
  work.Write(whole.zoldex, work_->Read(whole.zoldex));
  work.Write("two/deeper/DATA.TXT", whole.data);
  const std::vector<FieldText> flori = {{3, "FLORI"}};
  const std::string wholeLines = Lines(whole, ScanMatches(whole.data, flori), false, false);
  const std::string cutLines = Lines(cut, ScanMatches(cut.data, flori), false, false);
  const std::vector<std::int32_t> beforeTheCut = ScanMatches(cutInParts.data, flori);
  ASSERT_NE(wholeLines, "");
  ASSERT_NE(cutLines, "");
  const std::string failure = "zolfind: There appears to be damage to the data file: DATA.TXT\n";
  const std::string uncut = std::to_string(beforeTheCut.size());  // -m that stops before the cut
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exitCode = 2;
  };
  const Case cases[] = {
      {{"-d", whole.zoldex, "-d", cut.zoldex, "-d", whole.zoldex, "3Flori"}, wholeLines + cutLines},
      {{"-d", cut.zoldex, "-d", whole.zoldex, "3Flori"}, cutLines},
      {{"-cH", "-d", whole.zoldex, "-d", cut.zoldex, "3Flori"},
       whole.zoldex + ":" + std::to_string(ScanMatches(whole.data, flori).size()) + "\n"},
      {{"big/DATA.ZOL", "3Flori"}, Lines(cutInParts, beforeTheCut, false, false)},
      {{"-c", "big/DATA.ZOL", "3Flori"}, ""},
      {{"-cH", "-d", whole.zoldex, "-d", "big/DATA.ZOL", "3Flori"},
       whole.zoldex + ":" + std::to_string(ScanMatches(whole.data, flori).size()) + "\n"},
      {{"-r", "-m", "3", "big/DATA.ZOL", "3Flori"}, ""},
      {{"-m", uncut, "big/DATA.ZOL", "3Flori"}, Lines(cutInParts, beforeTheCut, false, false), 0},
      {{"-c", "-m", uncut, "big/DATA.ZOL", "3Flori"}, uncut + "\n", 0},
      {{"-c", "-m", std::to_string(beforeTheCut.size() + 1), "big/DATA.ZOL", "3Flori"}, ""},
  };
  for (const Case& c : cases) {
    const ProgramResult r = RunProgram(ProgramPath("ZOLFIND"), c.args, {}, work.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1];
    EXPECT_TRUE(r.out == c.out) << c.args[1] << "\n" << r.out.substr(0, 400);
    EXPECT_EQ(r.err, c.exitCode == 2 ? failure : "") << c.args[1];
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
      {{"-d"}, "zolfind: option -d needs a zoldex file\nTry 'zolfind --help' for more information.\n"},
      {{"-d", "one/DATA.ZOL"}, "zolfind: no search key given\nTry 'zolfind --help' for more information.\n"},
      {{"-d", "one/DATA.ZOL", "three/DATA.ZOL", "3Flori"},
       "zolfind: key \"three/DATA.ZOL\": a key is a zol field digit 1 to 7 and the text sought, or a field's name, "
       "\"=\" and the text\n"
       "Try 'zolfind --help' for more information.\n"},
      {{"-d", "one/DATA.ZOL", "-d", "NONE.ZOL", "-d", "2x.ZOL", "3Flori"},
       "zolfind: cannot open zoldex file NONE.ZOL: No such file or directory\nzolfind: cannot open zoldex file 2x.ZOL: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = RunProgram(ProgramPath("ZOLFIND"), c.args, {}, work_->path());
    EXPECT_EQ(r.exitCode, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
