// The library's build in-process, a test's action taking place between two
// of its steps: Ctrl-C before the rename, a data file cut during the build,
// the named new file until its header is written, what killed builds left
// beside the target, a target another program made meanwhile, and an
// interrupted pre-sizing or sync tried again. Each
// failure leaves an existing zoldex as it was and nothing beside it.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/keys.h"
#include "console/program.h"
#include "testing/builder_runs.h"
#include "testing/catch_crash.h"
#include "testing/console.h"
#include "testing/refused_call.h"
#include "zolunit/build.h"
#include "zolunit/builder.h"

using console::ResetForTest;

namespace {

// The library's build runs in-process on a data file of 1000 records, a
// test's action taking place between two of its steps.
class InProcessBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTest();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    dir_.Write("DATA.TXT", DataFileBytes(std::vector<std::string>(1000, std::string(70, 'Q'))));
    dir_.Write("OLD.ZOL", OldZoldex);
  }
  void TearDown() override {
    UnnamedTemporaries = true;
    std::filesystem::current_path(previous_);
  }

  // Runs `atStep` when the build tells that step.
  struct StepAction : zolunit::BuildProgress {
    std::function<void()> indexingStarted, bitsSet;
    void IndexingStarted(std::int32_t) override {
      if (indexingStarted) indexingStarted();
    }
    void BitsSet() override {
      if (bitsSet) bitsSet();
    }
  };

  // Builds OLD.ZOL from DATA.TXT with key spec 1-70; the failure it ends with.
  static std::optional<CrashReport> Build(StepAction& action) {
    const auto failure = zolunit::BuildZoldex({"DATA.TXT", "OLD.ZOL", "1-70", ""}, action);
    if (!failure) return std::nullopt;
    return CrashReport{failure->code, failure->text};
  }

  // Cuts the data file to `size` bytes once it is surveyed and the new file
  // pre-sized; the failure the build ends with.
  std::optional<CrashReport> BuildAfterCuttingTo(std::uintmax_t size) {
    StepAction cut;
    cut.indexingStarted = [&] { std::filesystem::resize_file(dir_.File("DATA.TXT"), size); };
    return Build(cut);
  }

  TempDir dir_;
  std::filesystem::path previous_;
};

// Ctrl-C while the complete new file goes to disk, when no screen write
// follows before the rename, still stops the build before it: the old
// zoldex stays, and the new file, named or not, is gone.
TEST_F(InProcessBuild, CtrlCBeforeTheRenameKeepsTheOldZoldex) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    ResetForTest();
    UnnamedTemporaries = unnamed;
    StepAction ctrlC;
    ctrlC.bitsSet = [] { console::RequestBreak(); };
    EXPECT_EQ(console::ExitCodeOf([&] { Build(ctrlC); }), console::BreakExitCode);
    EXPECT_EQ(dir_.Read("OLD.ZOL"), OldZoldex);
    EXPECT_EQ(FolderEntries(dir_.path()), (std::set<std::string>{"DATA.TXT", "OLD.ZOL"}));
  }
}

// A pre-sizing or a sync to disk interrupted by a signal (EINTR) is tried
// again: the build goes on to the whole new zoldex. Each runs in a forked
// child, whose first such call is made to fail.
TEST_F(InProcessBuild, AnInterruptedPresizeOrSyncIsTriedAgain) {
  for (const long call : {long{__NR_fallocate}, long{__NR_fsync}}) {
    SCOPED_TRACE(call);
    dir_.Write("OLD.ZOL", OldZoldex);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!RefuseNthSystemCall(static_cast<int>(call), EINTR, 1)) ::_exit(2);
      StepAction none;
      ::_exit(Build(none) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::vector<std::string> records(1000, std::string(70, 'Q'));
    EXPECT_EQ(FirstDifference(dir_.Read("OLD.ZOL"), ExpectedZoldex("DATA.TXT", records, 72, {{1, 70}})), "");
    EXPECT_EQ(FolderEntries(dir_.path()), (std::set<std::string>{"DATA.TXT", "OLD.ZOL"}));
  }
}

TEST_F(InProcessBuild, NothingAfterAFullChunkIsCode14) {
  // one full chunk of 444 records
  EXPECT_EQ(BuildAfterCuttingTo(31968), (CrashReport{14, ""}));
  EXPECT_EQ(dir_.Read("OLD.ZOL"), OldZoldex);
  EXPECT_EQ(FolderEntries(dir_.path()), (std::set<std::string>{"DATA.TXT", "OLD.ZOL"}));
}

TEST_F(InProcessBuild, ShortChunkOfPartRecordsIsCode15) {
  EXPECT_EQ(BuildAfterCuttingTo(40000), (CrashReport{15, "DATA.TXT"}));
  EXPECT_EQ(dir_.Read("OLD.ZOL"), OldZoldex);
  EXPECT_EQ(FolderEntries(dir_.path()), (std::set<std::string>{"DATA.TXT", "OLD.ZOL"}));
}

// Where no unnamed file can be made, the new zoldex has a name from the
// start: until its header is written last, its header block is zeros, which
// a search refuses as damage; then it takes the old zoldex's place. An
// unnamed one shows nowhere until then.
TEST_F(InProcessBuild, ANamedNewZoldexIsNoZoldexUntilItsHeaderIsWritten) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    dir_.Write("OLD.ZOL", OldZoldex);
    UnnamedTemporaries = unnamed;
    StepAction look;
    look.bitsSet = [&] {
      const std::set<std::string> entries = FolderEntries(dir_.path());
      EXPECT_EQ(entries.size(), unnamed ? 2u : 3u);
      for (const std::string& name : entries) {
        if (name == "DATA.TXT" || name == "OLD.ZOL") continue;
        EXPECT_EQ(name.rfind("OLD.ZOL.tmp", 0), 0u) << name;
        EXPECT_EQ(dir_.Read(name).substr(0, 108), std::string(108, '\0'));
        zolunit::ZolHandle search;
        search.IndexName = name;
        EXPECT_EQ(CrashOf([&] { zolunit::OpenFilesForSearch(search); }), (CrashReport{61, name}));
      }
    };
    EXPECT_EQ(Build(look), std::nullopt);
    EXPECT_EQ(FolderEntries(dir_.path()), (std::set<std::string>{"DATA.TXT", "OLD.ZOL"}));
    const std::vector<std::string> records(1000, std::string(70, 'Q'));
    EXPECT_EQ(FirstDifference(dir_.Read("OLD.ZOL"), ExpectedZoldex("DATA.TXT", records, 72, {{1, 70}})), "");
  }
}

// What builds killed with -9 leave beside the target (a named new file, or
// an unnamed one's name in the instant before its rename) is removed by the
// next build of the same target, but only where no builder holds it: a
// build still running keeps its file, and files that are not the target's
// temporary names, or are not of a size a new zoldex has, are never touched.
TEST_F(InProcessBuild, ABuildRemovesWhatKilledBuildsLeftAndNothingElse) {
  const std::string chunks(2 * 32000, '\0'), groups(2 * zolunit::GroupBytes, '\0');
  dir_.Write("OLD.ZOL.tmpAb12Cd", chunks);  // named, zero-filled so far
  dir_.Write("OLD.ZOL.tmp4242-0", groups);  // unnamed, linked in
  const std::set<std::string> others = {"OLD.ZOL.tmpnotes", "OLD.ZOL.tmp12-x", "NEW.ZOL.tmpAb12Cd"};
  for (const std::string& name : others) dir_.Write(name, chunks);
  dir_.Write("OLD.ZOL.tmpUser01", "a user's file");
  // A build of OLD.ZOL running here, its file named, its steps taken one by
  // one: without the hold on OLD.ZOL, which would keep the other build
  // waiting.
  ResetBuilder();
  UnnamedTemporaries = false;
  SetBuildArguments({"DATA.TXT", "OLD.ZOL", "1-70", ""});
  OpenDataFile();
  FindRecordLength();
  CountRecords();
  ParseKeySpec();
  PresizeZoldex();
  ReopenZoldex();
  const std::string running = State.NewZoldex.Path();
  ASSERT_EQ(running.rfind("OLD.ZOL.tmp", 0), 0u);

  ASSERT_EQ(RunZoldexp(dir_, {"DATA.TXT", "OLD.ZOL", "1-70"}).exitCode, 0);
  std::set<std::string> expected = others;
  expected.insert({"DATA.TXT", "OLD.ZOL", "OLD.ZOL.tmpUser01", running});
  EXPECT_EQ(FolderEntries(dir_.path()), expected);

  SetZoldexBits();
  WriteZoldexHeader();
  CloseBuilderFiles();
  InstallZoldex();
  ResetBuilder();
  expected.erase(running);
  EXPECT_EQ(FolderEntries(dir_.path()), expected);
  const std::vector<std::string> records(1000, std::string(70, 'Q'));
  EXPECT_EQ(FirstDifference(dir_.Read("OLD.ZOL"), ExpectedZoldex("DATA.TXT", records, 72, {{1, 70}})), "");
}

// A build of a name that no file had when it began does not rename over a
// file that another program created meanwhile (another build's zoldex,
// which IndexRecord may since have changed): it fails, leaves that file as
// it is and removes its own.
TEST_F(InProcessBuild, ANewZoldexDoesNotReplaceAFileMadeDuringItsBuild) {
  std::filesystem::remove(dir_.File("OLD.ZOL"));
  StepAction meanwhile;
  meanwhile.bitsSet = [&] { dir_.Write("OLD.ZOL", OldZoldex); };
  EXPECT_EQ(Build(meanwhile), (CrashReport{110, "OLD.ZOL - another program created it during this build"}));
  EXPECT_EQ(dir_.Read("OLD.ZOL"), OldZoldex);
  EXPECT_EQ(FolderEntries(dir_.path()), (std::set<std::string>{"DATA.TXT", "OLD.ZOL"}));
}

}  // namespace
