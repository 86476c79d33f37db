// The builder when the system refuses a call part way (testing/fail_call):
// whichever thread meets the failure, the build stops once, on the main
// thread, with the failure a build on one thread reports, and the zoldex
// that was there stays as it was, nothing left beside it. An --append whose
// groups are indexed side by side stops once too, its growth cut back, and
// the next --append completes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/builder_runs.h"
#include "testing/refused_call.h"
#include "zolunit/format.h"

namespace {

// Four groups of records of 27 characters.
std::vector<std::string> FourGroups() {
  std::vector<std::string> texts;
  for (int n = 1; n <= 3 * 4096 + 700; ++n) {
    texts.push_back(zolunit::FormatRightAligned(n, 6) + " abcXYZ" + zolunit::FormatRightAligned(n * 7919 % 100000, 14));
  }
  return texts;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each group is written by the thread that indexed it (the first write of
// the file is a group's); a refused write, as a full disk, is the builder's
// report (41, on the screen once and on standard error once), naming the
// zoldex and the system's reason, with one thread or several.
TEST(FailingIo, AWriteRefusedOnAnyThreadStopsTheBuildOnceAsOnOneThread) {
  struct Case {
    const char* error;
    const char* when;
    std::string errLine;
  };
  const Case cases[] = {
      {"EIO", "1", "zoldexp: " + CrashLine(41, "D.ZOL - Input/output error") + "\n"},
      {"EIO", "3", "zoldexp: " + CrashLine(41, "D.ZOL - Input/output error") + "\n"},
      {"EIO", "2+", "zoldexp: " + CrashLine(41, "D.ZOL - Input/output error") + "\n"},
      {"ENOSPC", "2", "zoldexp: " + CrashLine(41, "D.ZOL") + " - No space left on device\n"},
  };
  const std::vector<std::string> texts = FourGroups();
  TempDir dir;
  dir.Write("d.txt", DataFileBytes(texts));
  ASSERT_EQ(RunZoldexp(dir, {"d.txt", "d.zol", "1-6,8-27"}).exitCode, 0);
  const std::string old = dir.Read("d.zol");
  for (const Case& c : cases) {
    // The threads' timing varies from run to run; so does what a fault in
    // handing the stop over would do, and several runs meet more of it.
    for (const char* threads : {"1", "4", "4", "4", "8"}) {
      SCOPED_TRACE(std::string(c.error) + " at write " + c.when + ", threads " + threads);
      ASSERT_EQ(::setenv("ZOLDEXP_THREADS", threads, 1), 0);
      const ProgramResult run =
          RunFailingCall("pwrite64", c.error, c.when, ProgramPath("ZOLDEXP"), {"d.txt", "d.zol", "1-6,8-27"}, "", dir.path());
      ::unsetenv("ZOLDEXP_THREADS");
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_EQ(Count(run.out, CrashBanner(41)), 1u) << run.out;
      EXPECT_EQ(run.err, c.errLine);
      EXPECT_TRUE(dir.Read("d.zol") == old);
      EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"d.txt", "d.zol"}));
    }
  }
}

// An append of records into the zoldex's one group and three new ones, with
// a read or write refused in any group, or the header's write: one report,
// the zoldex its old length with its old header, and the next --append
// makes the bits of a fresh build.
TEST(FailingIo, ARefusedCallInAnyGroupOfAnAppendStopsItOnceAndCutsItsGrowthBack) {
  struct Case {
    const char* call;
    const char* error;
    const char* when;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"pwrite64@d.zol", "EIO", "1", 40, "d.zol: Input/output error"},
      {"pwrite64@d.zol", "EIO", "3", 40, "d.zol: Input/output error"},
      {"pwrite64@d.zol", "EIO", "2+", 40, "d.zol: Input/output error"},
      {"pwrite64@d.zol", "ENOSPC", "4", 40, "d.zol: No space left on device"},
      {"pwrite64@d.zol", "EIO", "5", 40, "d.zol: Input/output error"},  // the header
      // The first reads look for the data's end, the later ones read the groups' records.
      {"pread64@d.txt", "EIO", "1", 10, "d.txt: Input/output error"},
      {"pread64@d.txt", "EIO", "8", 10, "d.txt: Input/output error"},
      {"pread64@d.txt", "EIO", "7+", 10, "d.txt: Input/output error"},
  };
  const std::vector<std::string> texts = FourGroups();
  TempDir dir;
  const std::vector<std::string> built(texts.begin(), texts.begin() + 1000);
  dir.Write("d.txt", DataFileBytes(built));
  ASSERT_EQ(RunZoldexp(dir, {"d.txt", "d.zol", "1-6,8-27"}).exitCode, 0);
  ASSERT_EQ(RunZoldexp(dir, {"--append", "d.zol"}).exitCode, 0);
  const std::string old = dir.Read("d.zol");
  dir.Write("d.txt", DataFileBytes(texts));
  dir.Write("fresh.txt", DataFileBytes(texts));
  ASSERT_EQ(RunZoldexp(dir, {"fresh.txt", "fresh.zol", "1-6,8-27"}).exitCode, 0);
  const std::size_t headerBytes = zolunit::HeaderBuffSize + zolunit::CoverageWidth;
  const std::string fresh = dir.Read("fresh.zol").substr(headerBytes);
  for (const Case& c : cases) {
    for (const char* threads : {"1", "4", "4", "8"}) {
      SCOPED_TRACE(std::string(c.call) + " " + c.error + " at " + c.when + ", threads " + threads);
      dir.Write("d.zol", old);
      ASSERT_EQ(::setenv("ZOLDEXP_THREADS", threads, 1), 0);
      const ProgramResult run =
          RunFailingCall(c.call, c.error, c.when, ProgramPath("ZOLDEXP"), {"--append", "d.zol"}, "", dir.path());
      ::unsetenv("ZOLDEXP_THREADS");
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_EQ(Count(run.out, CrashBanner(c.code)), 1u) << run.out;
      EXPECT_EQ(run.err, "zoldexp: " + CrashLine(c.code, c.text) + "\n");
      const std::string after = dir.Read("d.zol");
      EXPECT_EQ(after.size(), old.size());
      EXPECT_EQ(after.substr(0, headerBytes), old.substr(0, headerBytes));
      const ProgramResult again = RunZoldexp(dir, {"--append", "d.zol"});
      ASSERT_EQ(again.exitCode, 0) << again.err;
      EXPECT_TRUE(dir.Read("d.zol").substr(headerBytes) == fresh);
    }
  }
}

}  // namespace
