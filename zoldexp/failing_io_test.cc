// The builder when the system refuses a call part way (testing/fail_call):
// whichever thread meets the failure, the build stops once, on the main
// thread, with the failure a build on one thread reports, and the zoldex
// that was there stays as it was, nothing left beside it.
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

}  // namespace
