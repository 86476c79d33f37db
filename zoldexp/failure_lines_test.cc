// The builder in a script: the line that a failure writes on standard error
// says what the screen's words leave to guess (which file is not a data
// file, and what one is; the limit a key field passed), while the final
// screen keeps the failure report as it is. A final screen that cannot be
// written is an error too.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "testing/builder_runs.h"

namespace {

const std::string DataFileIs =
    " (a data file holds records of one length, each ending in CR LF, then one Ctrl-Z;"
    " zolconv makes one from ordinary text)\n";

TEST(FailureLines, SayWhatTheScreenLeavesToGuess) {
  const std::string demo = DataFileBytes({DemoRecords[0], DemoRecords[1]});  // records of 70 columns
  const struct {
    const char* what;
    std::string bytes;  // of data.txt
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {"ordinary text", "a line of text\nand another\n", {"data.txt", "d.zol", "1-5"}, 13,
       "zoldexp: data.txt is not a data file: its length is not whole records of 15 bytes and one Ctrl-Z" +
           DataFileIs},
      {"no line feed", std::string(5000, 'x'), {"data.txt", "d.zol", "1-5"}, 90,
       "zoldexp: data.txt is not a data file: no line feed in its first 4096 bytes" + DataFileIs},
      {"no CR", "abcd\nefgh\n\x1a", {"data.txt", "d.zol", "1-3"}, 17,
       "zoldexp: data.txt is not a data file: not all its records are 5 bytes ending in CR LF, followed by one "
       "Ctrl-Z" + DataFileIs},
      {"too wide", demo, {"data.txt", "d.zol", "1-300"}, 27,
       "zoldexp: You gave an invalid zoldex key field: - key is too long (a zol field is at most 256 columns "
       "wide)\n"},
      {"past the record", demo, {"data.txt", "d.zol", "60-71"}, 28,
       "zoldexp: You gave an invalid zoldex key field: - key is bigger than datafile record (its records hold "
       "70 columns before their CR LF)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("data.txt", c.bytes);
    const ProgramResult run = RunZoldexp(dir, c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_NE(run.out.find(CrashBanner(c.code)), std::string::npos) << run.out;
  }
}

// A thread count that is not one is refused before anything starts.
TEST(FailureLines, AThreadCountThatIsNotOneIsRefused) {
  TempDir dir;
  dir.Write("data.txt", DataFileBytes({DemoRecords[0], DemoRecords[1]}));
  for (const char* threads : {"abc", "0", "4x"}) {
    ::setenv("ZOLDEXP_THREADS", threads, 1);
    const ProgramResult run = RunZoldexp(dir, {"data.txt", "d.zol", "7-24"});
    ::unsetenv("ZOLDEXP_THREADS");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "zoldexp: ZOLDEXP_THREADS: \"" + std::string(threads) + "\" is not a number of threads from 1 up\n");
    EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"data.txt"}));
  }
}

TEST(FailureLines, AFinalScreenThatCannotBeWrittenIsAnError) {
  TempDir dir;
  dir.Write("data.txt", DataFileBytes({DemoRecords[0], DemoRecords[1]}));
  const ProgramResult run = RunProgram(
      "/bin/sh", {"-c", "exec \"$0\" data.txt d.zol 7-24 >/dev/full", ProgramPath("ZOLDEXP")}, "", dir.path());
  EXPECT_EQ(run.exitCode, 101);
  EXPECT_EQ(run.err, "zoldexp: cannot write the final screen: No space left on device\n");
  // The zoldex is built all the same: only its report is lost.
  EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"data.txt", "d.zol"}));
}

}  // namespace
