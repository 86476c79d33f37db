// The builder's batch modes on real processes: --append across no, one and
// several group boundaries and --records give the bits a fresh build gives,
// with the groups done side by side or one after another, and many groups
// side by side end every time;
// an append stopped by kill -9 leaves a zoldex whose searches answer from
// the records indexed and that the next --append completes; appends and
// searches side by side lose nothing.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/builder_runs.h"
#include "testing/lock_holds.h"
#include "testing/started_program.h"
#include "zolunit/zolunit.h"

namespace {

using zolunit::GroupBytes;

const char* const Words[] = {"ACME", "FEATHERS", "LEMON", "TRUCKS", "RANCH", "WINGS", "TIPPLE", "COWS",
                             "SMITH", "JONES", "DOE", "TEXAS", "MONTANA", "FLORIDA", "IOWA", "OHIO"};

// Record n's text, 70 columns with zol fields 7-24, 26-51 and 53-68: words
// that vary with n, and with `round` for a record changed in place.
std::string Text(std::int32_t n, int round = 0) {
  const auto word = [&](int k) { return std::string(Words[(n * 7 + k * 5 + round * 3) % 16]); };
  std::string t = std::to_string(100000 + n).substr(1) + " " + word(1) + " " + word(2);
  t.resize(25, ' ');
  t += word(3) + " " + std::to_string(n % 97) + " " + word(4);
  t.resize(52, ' ');
  t += word(5);
  t.resize(70, ' ');
  return t;
}

std::string Records(std::int32_t from, std::int32_t to) {
  std::string bytes;
  for (std::int32_t n = from; n <= to; ++n) bytes += RecordBytes(Text(n));
  return bytes;
}

const std::string KeySpec = "7-24,26-51,53-68";

// The data file of records 1..n.
void WriteData(const TempDir& dir, std::int32_t n) { dir.Write("d.txt", Records(1, n) + '\x1a'); }

// Appends records from..to over the final Ctrl-Z.
void AppendData(const TempDir& dir, std::int32_t from, std::int32_t to) {
  std::string bytes = dir.Read("d.txt");
  bytes.pop_back();
  dir.Write("d.txt", bytes + Records(from, to) + '\x1a');
}

// A zoldex of records 1..1000 that counts them covered, and records
// 1001..last appended to its data file after it; the zoldex's bytes.
std::string CoveredThenGrown(const TempDir& dir, std::int32_t last) {
  WriteData(dir, 1000);
  EXPECT_EQ(RunZoldexp(dir, {"d.txt", "d.zol", KeySpec}).exitCode, 0);
  EXPECT_EQ(RunZoldexp(dir, {"--append", "d.zol"}).exitCode, 0);
  AppendData(dir, 1001, last);
  return dir.Read("d.zol");
}

// The bucket blocks of every group, group after group, zeros for groups a
// zoldex does not have up to `groups`: what a search reads.
std::string Bits(const std::string& zoldex, std::int32_t groups) {
  std::string bits;
  for (std::int32_t g = 0; g < groups; ++g) {
    const std::size_t at = std::size_t(g) * GroupBytes + zolunit::ZolBlockSize;
    const std::size_t length = GroupBytes - zolunit::ZolBlockSize;
    bits += at < zoldex.size() ? zoldex.substr(at, length) : std::string(length, '\0');
  }
  return bits;
}

// The zoldex's bits equal a fresh build's of the same data file.
void ExpectBitsOfAFreshBuild(const TempDir& dir) {
  ASSERT_EQ(RunZoldexp(dir, {"d.txt", "fresh.zol", KeySpec}).exitCode, 0);
  const std::string got = dir.Read("d.zol"), want = dir.Read("fresh.zol");
  const auto groups = std::int32_t(std::max(got.size(), want.size()) / GroupBytes);
  EXPECT_EQ(got.size() % GroupBytes, 0u);
  EXPECT_EQ(FirstDifference(Bits(got, groups), Bits(want, groups)), "");
}

std::int32_t GroupsOf(const TempDir& dir) { return std::stoi(dir.Read("d.zol").substr(40, 6)); }

// zolfind's count of a key, and a plain scan's of the data file.
std::string Found(const TempDir& dir, const std::string& key) {
  return RunProgram(ProgramPath("ZOLFIND"), {"-c", "d.zol", key}, "", dir.path()).out;
}
std::string Scanned(const TempDir& dir, const std::string& key, std::int32_t upTo) {
  const std::string data = dir.Read("d.txt");
  const int field = key[0] - '0';
  const int from[] = {0, 7, 26, 53}, to[] = {0, 24, 51, 68};
  std::string text = key.substr(1);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int count = 0;
  for (std::int32_t n = 0; n < upTo; ++n) {
    if (data.substr(std::size_t(n) * 72 + from[field] - 1, to[field] - from[field] + 1).find(text) !=
        std::string::npos)
      ++count;
  }
  return std::to_string(count) + "\n";
}

TEST(Append, IndexesTheNewRecordsAsAFreshBuildWould) {
  const struct {
    const char* what;
    std::int32_t built, appended;  // records at the build, records after the appends
    int appends;                   // in this many steps, each with its --append
  } cases[] = {
      {"within the last group", 100, 130, 1},
      {"across a group boundary", 3000, 5000, 1},
      {"across several groups", 1000, 14000, 1},
      {"in steps, each one covered", 3000, 9000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteData(dir, c.built);
    ASSERT_EQ(RunZoldexp(dir, {"d.txt", "d.zol", KeySpec}).exitCode, 0);
    std::int32_t n = c.built;
    for (int step = 1; step <= c.appends; ++step) {
      const std::int32_t to = c.built + (c.appended - c.built) * step / c.appends;
      AppendData(dir, n + 1, to);
      n = to;
      const ProgramResult run = RunZoldexp(dir, {"--append", "d.zol"});
      ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.Line(22), "Appending completed successfully.");
    }
    ExpectBitsOfAFreshBuild(dir);
    for (const char* key : {"2feath", "1smith", "3texas"}) EXPECT_EQ(Found(dir, key), Scanned(dir, key, n)) << key;
    // Nothing more to append: nothing is indexed, the zoldex stays.
    const std::string before = dir.Read("d.zol");
    const ProgramResult again = RunZoldexp(dir, {"--append", "d.zol"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.Line(9), "Records to index           :          0");
    EXPECT_EQ(dir.Read("d.zol"), before);
  }
}

// Groups indexed side by side make the zoldex, byte for byte, that one
// group after another makes: an append across a group in place and new
// ones, and records listed in old groups and past them (a new group no
// record reaches gets zeros).
TEST(Batch, GroupsSideBySideMakeTheZoldexOfOneAfterAnother) {
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"an append", {"--append", "d.zol"}},
      {"records listed", {"--records", "5,900-4200,13999", "d.zol"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string old = CoveredThenGrown(dir, 14000);
    std::string oneAfterAnother;
    for (const char* threads : {"1", "4", "8"}) {
      SCOPED_TRACE(threads);
      dir.Write("d.zol", old);
      ASSERT_EQ(::setenv("ZOLDEXP_THREADS", threads, 1), 0);
      const ProgramResult run = RunZoldexp(dir, c.args);
      ::unsetenv("ZOLDEXP_THREADS");
      ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_EQ(GroupsOf(dir), 4);
      if (oneAfterAnother.empty()) oneAfterAnother = dir.Read("d.zol");
      EXPECT_TRUE(dir.Read("d.zol") == oneAfterAnother);
    }
  }
}

// The pieces of many groups take turns in a few group images: an append
// of twenty groups on four threads ends every time (a thread that missed
// its turn would sleep on), with the bytes of one thread's.
TEST(Batch, ManyGroupsSideBySideEndEveryTime) {
  TempDir dir;
  const std::string old = CoveredThenGrown(dir, 82000);
  ASSERT_EQ(::setenv("ZOLDEXP_THREADS", "1", 1), 0);
  ASSERT_EQ(RunZoldexp(dir, {"--append", "d.zol"}).exitCode, 0);
  const std::string oneThread = dir.Read("d.zol");
  ASSERT_EQ(::setenv("ZOLDEXP_THREADS", "4", 1), 0);
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE(round);
    dir.Write("d.zol", old);
    StartedProgram append(ProgramPath("ZOLDEXP"), {"--append", "d.zol"}, dir.path());
    ASSERT_EQ(append.WaitAtMost(60), 0);
    ASSERT_TRUE(dir.Read("d.zol") == oneThread);
  }
  ::unsetenv("ZOLDEXP_THREADS");
}

TEST(Append, TheScreen) {
  TempDir dir;
  WriteData(dir, 4000);
  ASSERT_EQ(RunZoldexp(dir, {"d.txt", "d.zol", KeySpec}).exitCode, 0);
  AppendData(dir, 4001, 9000);
  // The builder counts the records it indexed: the first append starts after them.
  EXPECT_EQ(RunZoldexp(dir, {"--append", "d.zol"}).Line(6), "Records    : 4001 to 9000");
  AppendData(dir, 9001, 10000);
  const ProgramResult run = RunZoldexp(dir, {"--append", "d.zol"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.Line(3), "Data file  : D.TXT");
  EXPECT_EQ(run.Line(4), "Zol  file  : D.ZOL");
  EXPECT_EQ(run.Line(6), "Records    : 9001 to 10000");
  EXPECT_EQ(run.Line(9), "Records to index           :      1,000");
  EXPECT_EQ(run.Line(10), "Records indexed so far     :      1,000   100%");
  EXPECT_EQ(run.Line(12), "Groups in zoldex           :          3");
  EXPECT_EQ(run.Line(22), "Appending completed successfully.");
  // A zoldex without a count (built before builds wrote one) takes its last
  // two groups' records as not covered.
  std::string zoldex = dir.Read("d.zol");
  zoldex.replace(108, 8, 8, '\0');
  dir.Write("d.zol", zoldex);
  AppendData(dir, 10001, 10500);
  EXPECT_EQ(RunZoldexp(dir, {"--append", "d.zol"}).Line(6), "Records    : 4097 to 10500");
}

TEST(Records, ReindexesTheRecordsListed) {
  TempDir dir;
  WriteData(dir, 5000);
  ASSERT_EQ(RunZoldexp(dir, {"d.txt", "d.zol", KeySpec}).exitCode, 0);
  std::string data = dir.Read("d.txt");
  for (std::int32_t n : {5, 17, 18, 19, 20, 4500}) data.replace(std::size_t(n - 1) * 72, 70, Text(n, 1));
  dir.Write("d.txt", data);
  const ProgramResult run = RunZoldexp(dir, {"--records", "5,17-20,4500", "d.zol"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.Line(6), "Records    : 5,17-20,4500");
  EXPECT_EQ(run.Line(9), "Records to index           :          6");
  EXPECT_EQ(run.Line(22), "Reindexing completed successfully.");
  // Every record is found by its current text: the zoldex holds a fresh
  // build's bits and more (the old texts' bits stay).
  ASSERT_EQ(RunZoldexp(dir, {"d.txt", "fresh.zol", KeySpec}).exitCode, 0);
  const std::string got = Bits(dir.Read("d.zol"), 2), want = Bits(dir.Read("fresh.zol"), 2);
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i] & want[i], want[i]) << "byte " << i;
  for (const char* key : {"2feath", "1smith", "3texas"}) EXPECT_EQ(Found(dir, key), Scanned(dir, key, 5000)) << key;
}

TEST(Records, RefusesWhatItCannotIndex) {
  TempDir dir;
  WriteData(dir, 20);
  ASSERT_EQ(RunZoldexp(dir, {"d.txt", "d.zol", KeySpec}).exitCode, 0);
  const std::string zoldex = dir.Read("d.zol");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--records", "5,21", "d.zol"}, "zoldexp: d.txt: it holds no record 21 (it holds 20 records)\n"},
      {{"--records", "5,,6", "d.zol"},
       "zoldexp: 5,,6: not a list of record numbers and ranges such as 5,17-20\n"},
      {{"--records", "9-3", "d.zol"}, "zoldexp: 9-3: not a list of record numbers and ranges such as 5,17-20\n"},
      {{"--append", "none.zol"}, "zoldexp: none.zol: cannot open the zoldex: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ProgramResult run = RunZoldexp(dir, c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(dir.Read("d.zol"), zoldex);
  }
  dir.Write("d.txt", dir.Read("d.txt") + "x");
  const ProgramResult run = RunZoldexp(dir, {"--append", "d.zol"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "zoldexp: d.txt: its 1442 bytes are not whole records of 72 bytes and one Ctrl-Z\n");

  // Records taken away after an append counted them covered.
  WriteData(dir, 20);
  ASSERT_EQ(RunZoldexp(dir, {"--append", "d.zol"}).exitCode, 0);
  const std::string covered = dir.Read("d.zol");
  WriteData(dir, 15);
  const ProgramResult shrunk = RunZoldexp(dir, {"--append", "d.zol"});
  EXPECT_EQ(shrunk.exitCode, 1);
  EXPECT_EQ(shrunk.err,
            "zoldexp: d.txt: it holds 15 records, fewer than the 20 its zoldex covers; only a rebuild takes "
            "records out of it\n");
  EXPECT_EQ(dir.Read("d.zol"), covered);
}

// An append killed with -9 while it waits to write the header after its
// growth (a search holds the header), and one killed while it waits to write
// the coverage count (all bits written): searches answer from the records
// the count covers, whatever bits the others have, and the next --append
// completes the zoldex.
TEST(Append, KilledByKill9TheNextAppendCompletesIt) {
  const struct {
    const char* what;
    std::int32_t built, appended;
    bool bitsWritten;  // when it is killed
  } cases[] = {{"while it grows", 1000, 9000, false}, {"before its count", 1000, 1500, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteData(dir, c.built);
    ASSERT_EQ(RunZoldexp(dir, {"d.txt", "d.zol", KeySpec}).exitCode, 0);
    AppendData(dir, c.built + 1, c.appended);
    const std::int32_t groups = GroupsOf(dir);
    {
      const ByteHold hold(dir.File("d.zol"), 1);
      StartedProgram append(ProgramPath("ZOLDEXP"), {"--append", "d.zol"}, dir.path());
      while (!SomeoneWaitsToLock(InodeAt(dir.File("d.zol"))) && !append.HasEnded()) ::usleep(1000);
      ASSERT_FALSE(append.HasEnded());
      ::kill(append.Pid(), SIGKILL);
      EXPECT_EQ(append.Wait(), 128 + SIGKILL);
    }
    EXPECT_EQ(GroupsOf(dir), groups);
    if (c.bitsWritten) {
      for (const char* key : {"2feath", "3texas"}) EXPECT_EQ(Found(dir, key), Scanned(dir, key, c.built)) << key;
    } else {
      EXPECT_GT(dir.Read("d.zol").size(), std::size_t(groups) * GroupBytes);  // the growth cut short
    }
    const ProgramResult again = RunZoldexp(dir, {"--append", "d.zol"});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    ExpectBitsOfAFreshBuild(dir);
    for (const char* key : {"2feath", "1smith"}) EXPECT_EQ(Found(dir, key), Scanned(dir, key, c.appended)) << key;
  }
}

// Rounds of records appended, each indexed by two --append at once while
// searches run: every search finds at least the records indexed before the
// round and at most the records there are; in the end every record is found.
TEST(Append, AppendsAndSearchesSideBySideLoseNothing) {
  TempDir dir;
  WriteData(dir, 2000);
  ASSERT_EQ(RunZoldexp(dir, {"d.txt", "d.zol", KeySpec}).exitCode, 0);
  std::int32_t n = 2000;
  for (int round = 1; round <= 4; ++round) {
    const int indexed = std::stoi(Scanned(dir, "2feath", n));
    AppendData(dir, n + 1, n + 1500);
    n += 1500;
    const int there = std::stoi(Scanned(dir, "2feath", n));
    StartedProgram first(ProgramPath("ZOLDEXP"), {"--append", "d.zol"}, dir.path());
    StartedProgram second(ProgramPath("ZOLDEXP"), {"--append", "d.zol"}, dir.path());
    for (int k = 0; k < 3; ++k) {
      const ProgramResult search = RunProgram(ProgramPath("ZOLFIND"), {"-c", "d.zol", "2feath"}, "", dir.path());
      // Records not covered yet are left out and said so: exit 2, the count printed.
      ASSERT_TRUE(search.exitCode == 0 || (search.exitCode == 2 && !search.err.empty())) << search.err;
      const int found = std::stoi(search.out);
      EXPECT_GE(found, indexed);
      EXPECT_LE(found, there);
    }
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
  }
  ExpectBitsOfAFreshBuild(dir);
}

}  // namespace
