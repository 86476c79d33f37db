// Programs sharing one zoldex at the same time, run as real processes: two
// writers indexing at once, a writer during a rebuild, and a search during a
// rebuild. The writers are sharing_test_writer (sharing_test_writer.cc); the
// builder and the search are the built zoldexp and zolfind. Every count is
// exact.
//
// A rebuild is caught in the middle by stopping the builder (SIGSTOP) once
// its new zoldex holds the bits of group 1, so it has read the first records
// of the data file and not yet renamed; no step waits for a time to pass.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/datagen.h"
#include "testing/lock_holds.h"
#include "testing/run_program.h"
#include "testing/started_program.h"
#include "zolunit/zolunit.h"

namespace {

// The text that every changed record gets: its company holds ZEBRA, which no
// generated record does.
const std::string Changed = "00000 CHANGED NAME       ZEBRA STRIPES INC          OHIO";

class SharingTest : public testing::Test {
 protected:
  void SetUp() override { folder_ = std::filesystem::canonical(dir_.path()).string(); }

  void Build(std::int32_t records) {
    data_ = GenerateData(records);
    ASSERT_TRUE(ScanMatches(data_, {{2, "ZEBRA"}}).empty());
    dir_.Write("DATA.TXT", data_);
    const ProgramResult built = RunProgram(ProgramPath("ZOLDEXP"), {"DATA.TXT", "DATA.ZOL", GenKeySpec}, {}, folder_);
    ASSERT_EQ(built.exitCode, 0) << built.out;
  }

  std::string Count(const std::string& key) {
    return RunProgram(ProgramPath("ZOLFIND"), {"-c", "DATA.ZOL", key}, {}, folder_).out;
  }

  std::unique_ptr<StartedProgram> StartWriter(int first, int step, int count) {
    auto writer = std::make_unique<StartedProgram>(
        ProgramPath("SHARING_TEST_WRITER"),
        std::vector<std::string>{"DATA.ZOL", std::to_string(first), std::to_string(step), std::to_string(count), Changed},
        folder_);
    EXPECT_EQ(writer->ReadLine(), "open " + std::to_string(InodeAt(Zoldex())));
    return writer;
  }

  std::unique_ptr<StartedProgram> StartRebuild() {
    return std::make_unique<StartedProgram>(ProgramPath("ZOLDEXP"),
                                            std::vector<std::string>{"DATA.TXT", "DATA.ZOL", GenKeySpec}, folder_);
  }

  // Stops the builder once the new zoldex it writes holds bits of group 1;
  // false when the build was over before that could be seen.
  bool StopMidBuild(StartedProgram& builder) {
    const ino_t old = InodeAt(Zoldex());
    while (!NewZoldexHasBits(builder.Pid())) {
      if (InodeAt(Zoldex()) != old || builder.HasEnded()) return false;
      std::this_thread::yield();
    }
    builder.Stop();
    if (InodeAt(Zoldex()) == old) return true;
    builder.Continue();
    return false;
  }

  std::string Zoldex() const { return folder_ + "/DATA.ZOL"; }

  TempDir dir_;
  std::string folder_;
  std::string data_;

 private:
  // The builder's channels to files of the folder other than the data file
  // and the zoldex it replaces are its new zoldex.
  bool NewZoldexHasBits(pid_t pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
      if (target.rfind(folder_ + "/", 0) != 0 || target == folder_ + "/DATA.TXT" || target == Zoldex()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      std::string group(static_cast<std::size_t>(zolunit::GroupBytes), '\0');
      file.read(group.data(), static_cast<std::streamsize>(group.size()));
      if (group.find_first_not_of('\0', zolunit::ZolBlockSize) != std::string::npos) return true;
    }
    return false;
  }
};

// Odd and even records side by side share every byte of their bucket
// blocks, so a lost read-modify-write loses bits.
TEST_F(SharingTest, TwoWritersAtOnceLoseNoRecord) {
  Build(10000);
  const auto odd = StartWriter(1, 2, 5000);
  const auto even = StartWriter(2, 2, 5000);
  odd->Write("go\n");
  even->Write("go\n");
  for (StartedProgram* writer : {odd.get(), even.get()}) {
    EXPECT_EQ(writer->ReadLine().substr(0, 5), "done ");
    EXPECT_EQ(writer->Wait(), 0);
  }
  EXPECT_EQ(Count("2zebra"), "10000\n");
}

// The writer changes records the builder has already read: it must wait for
// the rename (writing nothing into the old file meanwhile) and then put its
// changes into the new zoldex.
TEST_F(SharingTest, ChangesDuringARebuildGoIntoTheNewZoldex) {
  Build(300000);
  const std::string old = dir_.Read("DATA.ZOL");
  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_LE(attempt, 5) << "the build never lasted long enough to be caught";
    const auto writer = StartWriter(1, 1, 50);
    const auto builder = StartRebuild();
    if (!StopMidBuild(*builder)) {
      ASSERT_EQ(builder->Wait(), 0);
      continue;
    }
    writer->Write("go\n");
    while (!writer->OutputReady(1) && !SomeoneWaitsToLock(InodeAt(Zoldex()))) {
    }
    EXPECT_TRUE(dir_.Read("DATA.ZOL") == old) << "a change went into the zoldex being replaced";
    builder->Continue();
    EXPECT_EQ(builder->Wait(), 0);
    EXPECT_EQ(writer->ReadLine(), "done " + std::to_string(InodeAt(Zoldex())));
    EXPECT_EQ(writer->Wait(), 0);
    EXPECT_EQ(Count("2zebra"), "50\n");
    return;
  }
}

// A search needs no lock that a build holds: it reads the old zoldex while
// the builder stands still in the middle of its work.
TEST_F(SharingTest, SearchDuringARebuildAnswersAtOnce) {
  Build(300000);
  const std::string expected = std::to_string(ScanMatches(data_, {{3, "TEXAS"}}).size()) + "\n";
  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_LE(attempt, 5) << "the build never lasted long enough to be caught";
    const auto builder = StartRebuild();
    if (!StopMidBuild(*builder)) {
      ASSERT_EQ(builder->Wait(), 0);
      continue;
    }
    StartedProgram search(ProgramPath("ZOLFIND"), {"-c", "DATA.ZOL", "3texas"}, folder_);
    ASSERT_TRUE(search.OutputReady(60000)) << "the search waits for the build";
    EXPECT_EQ(search.ReadLine() + "\n", expected);
    EXPECT_EQ(search.WaitAtMost(60), 0);
    builder->Continue();
    EXPECT_EQ(builder->Wait(), 0);
    EXPECT_EQ(Count("3texas"), expected);
    return;
  }
}

}  // namespace
