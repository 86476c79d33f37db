// Building the zoldex: the bytes of finished zoldex files against an
// expectation worked out triplet by triplet, the group count, the Ctrl-Z end
// of the data, and failures during the build, after which an existing zoldex
// is left as it was and no temporary file remains.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "console/conunit.h"
#include "console/program.h"
#include "testing/console.h"
#include "testing/catch_crash.h"
#include "zoldexp/builder.h"
#include "zoldexp/builder_testing.h"

using console::FormatNumber;
using console::ProgramExit;
using console::ResetForTest;
using zolunit::TripletBucket;

namespace {

struct Range {
  int from, to;
};

std::string FormatRight(long value, std::size_t width) {
  const std::string digits = std::to_string(value);
  return std::string(width - digits.size(), ' ') + digits;
}

// The zoldex that indexes `texts` (record texts without CR LF) with the
// ranges, set one triplet at a time.
std::string ExpectedZoldex(const std::string& dataName, const std::vector<std::string>& texts, int recLen,
                           const std::vector<Range>& ranges) {
  const long groups = (static_cast<long>(texts.size()) + 1009 + 4095) / 4096;
  std::string zoldex(groups * 517120, '\0');
  std::string header = dataName + std::string(40 - dataName.size(), ' ') + FormatRight(groups, 6) +
                       FormatRight(recLen, 6);
  for (int j = 0; j < 7; ++j) {
    const Range r = j < static_cast<int>(ranges.size()) ? ranges[j] : Range{0, 0};
    header += FormatRight(r.from, 4) + FormatRight(r.to, 4);
  }
  zoldex.replace(0, header.size(), header);
  for (std::size_t n = 0; n < texts.size(); ++n) {
    for (const Range& r : ranges) {
      for (int c = r.from; c <= r.to - 2; ++c) {
        std::string triplet = texts[n].substr(c - 1, 3);
        if (triplet == "   ") continue;
        for (char& ch : triplet)
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        const long offset = static_cast<long>(n / 4096) * 517120 + TripletBucket(triplet) * 512L + (n % 4096) / 8;
        zoldex[offset] = static_cast<char>(zoldex[offset] | (0x80 >> (n % 8)));
      }
    }
  }
  return zoldex;
}

const std::vector<std::string> DemoRecords = {
    "11111 JANE DOE           TIPPLE CORP                NEW YORK          ",
    "22222 BOB SMITH          WINGS & FEATHERS, INC      INDIANA           ",
    "33333 SAM JONES          LEMON TRUCKS               NEW YORK          ",
    "44444 TOM JONES          ACME RANCH                 MONTANA           ",
    "55555 BUFFY SIMMONS      FEATHERBEDS, LTD           FLORIDA           ",
};

TEST(Build, DemonstrationZoldex) {
  TempDir dir;
  dir.Write("ZOLDEMO.TXT", DataFileOf(DemoRecords));
  const ProgramResult run = RunZoldexp(dir, {"ZOLDEMO.TXT", "ZOLDEMO.ZOL", "7-24,26-51,53-68"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::string zoldex = dir.Read("ZOLDEMO.ZOL");
  const std::string header = "ZOLDEMO.TXT" + std::string(29, ' ') + "     1    72   7  24  26  51  53  68" +
                             "   0   0   0   0   0   0   0   0";
  EXPECT_EQ(zoldex.substr(0, 108), header);
  EXPECT_EQ(zoldex[4 * 512] & 0x40, 0x40) << "FEA of record 2";
  for (std::size_t i = 108; i < zoldex.size(); ++i) {
    if (zoldex[i] != 0) {
      ASSERT_TRUE(i % 512 == 0 && (zoldex[i] & 0x07) == 0) << "bit set at byte " << i;
    }
  }
  const std::string want = ExpectedZoldex("ZOLDEMO.TXT", DemoRecords, 72, {{7, 24}, {26, 51}, {53, 68}});
  EXPECT_EQ(FirstDifference(zoldex, want), "");
}

// Several thousand records over two groups and many batches of entries:
// lower case, blanks, blank fields, overlapping ranges and a three-column
// field holding the same text in every record.
TEST(Build, GeneratedFileMatchesTripletByTriplet) {
  std::mt19937 random(7);
  const std::string alphabet = "abcdeXYZ  -&0";
  std::vector<std::string> texts;
  for (int n = 1; n <= 6000; ++n) {
    std::string text = FormatRight(n, 5) + " abc ";
    for (int c = 0; c < 25; ++c) text += alphabet[random() % alphabet.size()];
    if (n % 97 == 0) text.replace(10, 25, 25, ' ');
    texts.push_back(text);
  }
  TempDir dir;
  dir.Write("gen.txt", DataFileOf(texts));
  const ProgramResult run = RunZoldexp(dir, {"gen.txt", "gen.zol", "7-9,11-35,20-30"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::string want = ExpectedZoldex("GEN.TXT", texts, 37, {{7, 9}, {11, 35}, {20, 30}});
  EXPECT_EQ(FirstDifference(dir.Read("GEN.ZOL"), want), "");
}

// The last group keeps room for at least 1009 more records.
TEST(Build, GroupCountLeavesRoom) {
  for (const auto& [records, groups] : std::vector<std::pair<int, int>>{{3087, 1}, {3088, 2}}) {
    SCOPED_TRACE(records);
    TempDir dir;
    dir.Write("d.txt", DataFileOf(std::vector<std::string>(records, "ABCDEF")));
    ASSERT_EQ(RunZoldexp(dir, {"d.txt", "d.zol", "1-6"}).exitCode, 0);
    const std::string zoldex = dir.Read("D.ZOL");
    EXPECT_EQ(zoldex.size(), groups * 517120u);
    EXPECT_EQ(zoldex.substr(40, 6), FormatRight(groups, 6));
  }
}

// A slot that begins with Ctrl-Z ends the data: the records after it get no
// bits, though the survey counted them.
TEST(Build, CtrlZStartingARecordEndsTheData) {
  std::vector<std::string> texts = {"AAAAAA", "BBBBBB", "CCCCCC", "\x1a" "DDDDD", "EEEEEE"};
  TempDir dir;
  dir.Write("d.txt", DataFileOf(texts));
  const ProgramResult run = RunZoldexp(dir, {"d.txt", "d.zol", "1-6"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.Line(9), "Total data records in file :          5");
  texts.resize(3);
  EXPECT_EQ(FirstDifference(dir.Read("D.ZOL"), ExpectedZoldex("D.TXT", texts, 8, {{1, 6}})), "");
}

const std::string OldZoldex = "an existing zoldex, left alone";

struct BuildFailure {
  const char* what;
  std::string data;
  std::vector<std::string> args;
  int code;
  std::string text;
};

// Runs the builder under a file size limit of 100 KB, with the signal of
// exceeding it ignored, so that the zero-fill meets a "full disk".
ProgramResult RunWithSmallDisk(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> shell = {"-c", "ulimit -f 200; trap '' XFSZ; exec \"$0\" \"$@\"", ProgramPath("ZOLDEXP")};
  shell.insert(shell.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", shell, "", dir.path());
}

TEST(Build, FailureLeavesTheOldZoldexAndNoTemporaryFile) {
  const std::vector<std::string> good(20, "ABCDEF");
  std::string noLf = DataFileOf(good), noCr = DataFileOf(good), noEnd = DataFileOf(good);
  noLf[3 * 8 - 1] = 'X';
  noCr[3 * 8 - 2] = 'X';
  noEnd.back() = 'X';
  const std::vector<BuildFailure> cases = {
      {"record without LF", noLf, {"data.txt", "old.zol", "1-6"}, 16, "DATA.TXT"},
      {"record without CR", noCr, {"data.txt", "old.zol", "1-6"}, 17, "DATA.TXT"},
      {"last byte not Ctrl-Z", noEnd, {"data.txt", "old.zol", "1-6"}, 16, "DATA.TXT"},
      {"disk full", DataFileOf(good), {"data.txt", "old.zol", "1-6"}, 41, "OLD.ZOL"},
      {"data file as target", DataFileOf(good), {"data.txt", "data.txt", "1-6"}, 110, "DATA.TXT"},
      {"no such folder", DataFileOf(good), {"data.txt", "nodir/old.zol", "1-6"}, 110, "NODIR/OLD.ZOL"},
      {"a folder as target", DataFileOf(good), {"data.txt", "sub", "1-6"}, 110, "SUB"},
  };
  for (const BuildFailure& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("data.txt", c.data);
    dir.Write("old.zol", OldZoldex);
    std::filesystem::create_directory(dir.File("sub"));
    const ProgramResult run = c.code == 41 ? RunWithSmallDisk(dir, c.args) : RunZoldexp(dir, c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.Line(20), CrashBanner(c.code));
    EXPECT_EQ(run.Line(22), CrashLine(c.code, c.text));
    EXPECT_EQ(run.err, "zoldexp: " + CrashLine(c.code, c.text) + "\n");
    // 100 KB hold three chunks of zeros: the figure is what was written
    // before the chunk that did not fit.
    if (c.code == 41) {
      EXPECT_EQ(run.Line(10), "Bytes written so far...  " + FormatNumber(96000, 11, 0));
    }
    EXPECT_EQ(dir.Read("old.zol"), OldZoldex);
    EXPECT_EQ(dir.Read("data.txt"), c.data);
    EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"data.txt", "old.zol", "sub"}));
  }
}

// A termination signal in mid-build runs no exit procedure: the builder's
// own handler removes the temporary file, and the old zoldex stays as it was.
TEST(Build, TerminationSignalLeavesTheOldZoldexAndNoTemporaryFile) {
  std::vector<std::string> records;
  for (int i = 0; i < 300000; ++i) records.push_back(std::to_string(100000 + i) + std::string(64, static_cast<char>('a' + i % 26)));
  const std::string data = DataFileOf(records);
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    dir.Write("data.txt", data);
    dir.Write("old.zol", OldZoldex);
    const std::string program = ProgramPath("ZOLDEXP");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      ::execl(program.c_str(), program.c_str(), "data.txt", "old.zol", "1-70", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    auto temporaryExists = [&dir] {
      for (const std::string& name : FolderEntries(dir.path()))
        if (name.rfind("old.zol.tmp", 0) == 0) return true;
      return false;
    };
    while (!temporaryExists()) ::usleep(100);
    ::kill(pid, signal);  // twice, as `timeout` signals the child and its group
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_EQ(dir.Read("old.zol"), OldZoldex);
    EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"data.txt", "old.zol"}));
  }
}

// A data file that changes under the builder after the survey: the chunk
// reads catch it.
class ChangingDataFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTest();
    ResetBuilder();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    dir_.Write("DATA.TXT", DataFileOf(std::vector<std::string>(1000, std::string(70, 'Q'))));
    dir_.Write("OLD.ZOL", OldZoldex);
  }
  void TearDown() override {
    ResetBuilder();
    std::filesystem::current_path(previous_);
  }

  // Surveys and pre-sizes, cuts the data file to `size` bytes, then builds;
  // the failure the build ends with. The program still ends as it would
  // (its exit procedures run), only without the screen's report.
  std::optional<CrashReport> BuildAfterCuttingTo(std::uintmax_t size) {
    State.Zol.DataName = "DATA.TXT";
    State.Zol.IndexName = "OLD.ZOL";
    State.KeySpec = "1-70";
    std::optional<CrashReport> report;
    zolunit::SetFailureSink([&report](std::int16_t code, std::string_view text) {
      report = CrashReport{code, std::string(text)};
      console::EndProgram(1);
    });
    try {
      OpenDataFile();
      FindRecordLength();
      CountRecords();
      ParseKeySpec();
      PresizeZoldex();
      ReopenZoldex();
      std::filesystem::resize_file(dir_.File("DATA.TXT"), size);
      BuildZoldex();
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.code, 1);
    }
    zolunit::SetFailureSink({});
    return report;
  }

  TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(ChangingDataFile, NothingAfterAFullChunkIsCode14) {
  // one full chunk of 444 records
  EXPECT_EQ(BuildAfterCuttingTo(31968), (CrashReport{14, ""}));
  EXPECT_EQ(dir_.Read("OLD.ZOL"), OldZoldex);
  EXPECT_EQ(FolderEntries(dir_.path()), (std::set<std::string>{"DATA.TXT", "OLD.ZOL"}));
}

TEST_F(ChangingDataFile, ShortChunkOfPartRecordsIsCode15) {
  EXPECT_EQ(BuildAfterCuttingTo(40000), (CrashReport{15, "DATA.TXT"}));
  EXPECT_EQ(dir_.Read("OLD.ZOL"), OldZoldex);
  EXPECT_EQ(FolderEntries(dir_.path()), (std::set<std::string>{"DATA.TXT", "OLD.ZOL"}));
}

}  // namespace
