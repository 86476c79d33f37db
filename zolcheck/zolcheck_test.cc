// zolcheck run as a user runs it, on zoldex files that the built builder
// makes and then damaged the ways a zoldex goes wrong: records changed or
// appended without being indexed, a block zeroed, a header or a file length
// that does not agree. Repairs go through the built program too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bench/datagen.h"
#include "console/console.h"
#include "testing/builder_runs.h"
#include "testing/refused_call.h"
#include "testing/run_program.h"
#include "zolcheck/check.h"
#include "zolcheck/repair.h"
#include "zolunit/format.h"
#include "zolunit/zolunit.h"

namespace {

using zolunit::BucketBlockOffset;
using zolunit::GroupBytes;
using zolunit::ZolBlockSize;

constexpr std::int32_t Records = 5000;  // two groups
constexpr std::int16_t Starts[] = {7, 26, 53};
constexpr std::int16_t Ends[] = {24, 51, 68};

// A data file, its zoldex fresh from the builder, in the folder "work" of a
// folder of the test's own; zolcheck runs from the outer folder.
// Whether process `pid` has the file at `path` open.
bool HasOpen(pid_t pid, const std::filesystem::path& path) {
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    if (std::filesystem::read_symlink(fd.path(), error) == path) return true;
  return false;
}

class ZolcheckTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(top_.File("work"));
    data_ = GenerateData(Records);
    top_.Write("work/DATA.TXT", data_);
    const ProgramResult built =
        RunProgram(ProgramPath("ZOLDEXP"), {"DATA.TXT", "DATA.ZOL", GenKeySpec}, {}, top_.File("work"));
    ASSERT_EQ(built.exitCode, 0) << built.out;
  }

  ProgramResult Check(std::vector<std::string> options = {}) {
    options.push_back("work/DATA.ZOL");
    return RunProgram(ProgramPath("ZOLCHECK"), options, {}, top_.path());
  }

  // zolcheck --repair started beside the test, SIGINT ending it as it ends
  // a program that does not catch it, its standard error going to err.txt.
  pid_t StartRepair() {
    const std::string program = ProgramPath("ZOLCHECK");
    const std::string errors = top_.File("err.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGINT, SIG_DFL);
      const int quiet = ::open("/dev/null", O_WRONLY);
      const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(quiet, 1);
      ::dup2(err, 2);
      if (::chdir(top_.path().c_str()) != 0) ::_exit(127);
      ::execl(program.c_str(), program.c_str(), "--repair", "work/DATA.ZOL", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }

  std::string Zoldex() { return top_.Read("work/DATA.ZOL"); }
  void SetZoldex(const std::string& bytes) { top_.Write("work/DATA.ZOL", bytes); }
  void SetData(const std::string& bytes) { top_.Write("work/DATA.TXT", bytes); }
  std::string Record(std::int32_t n) const { return data_.substr(std::size_t(n - 1) * GenRecLen, GenRecLen); }

  // The buckets of a record's text by the triplet rule.
  static std::set<std::int32_t> Buckets(const std::string& record) {
    std::array<std::int16_t, zolunit::ZolFields> start{Starts[0], Starts[1], Starts[2]};
    std::array<std::int16_t, zolunit::ZolFields> end{Ends[0], Ends[1], Ends[2]};
    std::set<std::int32_t> buckets;
    zolunit::ForEachTripletBucket(start, end, reinterpret_cast<const std::uint8_t*>(record.data()),
                                  [&](std::int32_t b) { buckets.insert(b); });
    return buckets;
  }

  TempDir top_;
  std::string data_;
};

TEST_F(ZolcheckTest, AFreshZoldexChecksCompleteAndSound) {
  const ProgramResult text = Check();
  EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
            "zoldex work/DATA.ZOL: 2 groups, records of 72 bytes, zol fields 7-24,26-51,53-68");
  EXPECT_NE(text.out.find("data file work/DATA.TXT: 5000 records\n"), std::string::npos);
  EXPECT_NE(text.out.find("over-selection: 0.00% of "), std::string::npos);
  EXPECT_TRUE(text.out.ends_with("\ncomplete and sound\n")) << text.out;
  const ProgramResult json = Check({"--json"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_NE(json.out.find("\"complete_and_sound\": true, \"repairable\": false, \"records\": 5000, "
                          "\"checked_records\": 5000"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"faults\": [], \"warnings\": [], \"uncovered\": null, \"missed_records\": []"),
            std::string::npos);
}

TEST_F(ZolcheckTest, ARecordChangedWithoutIndexingIsReportedAndRepaired) {
  std::string data = data_;
  data.replace(std::size_t(4199) * GenRecLen + 6, 18, "QQQXXXQQQXXXQQQXXX");  // record 4200, zol field 1
  SetData(data);
  const ProgramResult found = Check({"--json"});
  EXPECT_EQ(found.exitCode, 1);
  EXPECT_NE(found.out.find("\"missed_records\": [{\"record\": 4200, \"field\": 1, "), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("\"repairable\": true"), std::string::npos);
  const ProgramResult text = Check();
  EXPECT_NE(text.out.find("fault: 1 record would be missed by a search: not all of its triplets are set\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  record 4200: triplet \""), std::string::npos);
  EXPECT_TRUE(text.out.ends_with("NOT complete and sound: 1 fault (--repair rebuilds the zoldex)\n"));

  const ProgramResult repaired = Check({"--repair"});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.out << repaired.err;
  EXPECT_NE(repaired.out.find("repaired, checked again:\n"), std::string::npos);
  EXPECT_TRUE(repaired.out.ends_with("\ncomplete and sound\n"));
  EXPECT_EQ(Check().exitCode, 0);
  EXPECT_EQ(Zoldex().substr(0, 40), "DATA.TXT" + std::string(32, ' '));  // the header's name as it was
}

TEST_F(ZolcheckTest, ABlockZeroedByHandIsReported) {
  const std::int32_t bucket = zolunit::TripletBucket("SMI");
  std::set<std::int32_t> needing;
  for (std::int32_t n = 1; n <= zolunit::GroupRecords; ++n)
    if (Buckets(Record(n)).count(bucket)) needing.insert(n);
  ASSERT_GT(needing.size(), 10u);
  std::string zoldex = Zoldex();
  zoldex.replace(std::size_t(BucketBlockOffset(1, bucket)), ZolBlockSize, std::string(ZolBlockSize, '\0'));
  SetZoldex(zoldex);
  const ProgramResult r = Check();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("fault: " + std::to_string(needing.size()) +
                       " records would be missed by a search: not all of their triplets are set\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  group 1, bucket " + std::to_string(bucket) + ": empty, " + std::to_string(needing.size()) +
                       " records lack their bits\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  record " + std::to_string(*needing.begin()) + ": "), std::string::npos);
}

// IndexRecord of a changed record sets the bits of its new text and keeps
// those of the old: stale, counted, but no fault.
TEST_F(ZolcheckTest, StaleBitsAfterIndexingAChangedRecordAreCountedButSound) {
  const std::int32_t n = 77;
  std::string changed = Record(n);
  changed.replace(6, 18, "NEW NAME ZZZ      ");
  std::string data = data_;
  data.replace(std::size_t(n - 1) * GenRecLen, GenRecLen, changed);
  SetData(data);
  {
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(top_.File("work"));
    zolunit::ZolHandle h;
    h.IndexName = "DATA.ZOL";
    zolunit::OpenFiles(h);
    ASSERT_EQ(h.OpenState, "Y");
    h.RecPos = zolunit::RecordOffset(n, GenRecLen);
    zolunit::IndexRecord(h);
    zolunit::CloseFiles(h);
    std::filesystem::current_path(back);
  }
  std::int64_t stale = 0;
  const std::set<std::int32_t> now = Buckets(changed);
  for (const std::int32_t b : Buckets(Record(n))) stale += now.count(b) == 0;
  ASSERT_GT(stale, 0);
  const ProgramResult r = Check({"--json"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\"stale_bits\": " + std::to_string(stale) + ", "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"group\": 1, \"set_bits\": "), std::string::npos);
  EXPECT_EQ(r.out.find("\"extra_candidates_per_query\": 0.000"), std::string::npos);
}

// Records changed and indexed again leave stale bits; --repair
// --over-selection P rebuilds a sound zoldex once their share of the set
// bits passes P percent, and leaves it below.
TEST_F(ZolcheckTest, OverSelectionPastTheThresholdIsRebuilt) {
  std::string data = data_;
  for (std::int32_t n = 1; n <= 400; ++n) data.replace(std::size_t(n - 1) * GenRecLen + 6, 18, "QQQ XXX JJJ VVV KK");
  SetData(data);
  const ProgramResult reindexed =
      RunProgram(ProgramPath("ZOLDEXP"), {"--records", "1-400", "DATA.ZOL"}, {}, top_.File("work"));
  ASSERT_EQ(reindexed.exitCode, 0) << reindexed.out << reindexed.err;
  const std::string stale = Zoldex();
  const ProgramResult below = Check({"--repair", "--over-selection", "50"});
  EXPECT_EQ(below.exitCode, 0) << below.out;
  EXPECT_EQ(below.out.find("repaired"), std::string::npos);
  EXPECT_EQ(Zoldex(), stale);
  const ProgramResult past = Check({"--repair", "--over-selection", "0.5"});
  EXPECT_EQ(past.exitCode, 0) << past.out << past.err;
  EXPECT_NE(past.out.find("repaired, checked again:\n"), std::string::npos) << past.out;
  EXPECT_NE(past.out.find("over-selection: 0.00% of "), std::string::npos) << past.out;
  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--over-selection", "5", "work/DATA.ZOL"}, "zolcheck: --over-selection goes with --repair\n"},
           {{"--repair", "work/DATA.ZOL", "--over-selection"},
            "zolcheck: option --over-selection needs a percentage from 0 to 100\n"},
           {{"--repair", "--over-selection", "101", "work/DATA.ZOL"},
            "zolcheck: --over-selection takes a percentage from 0 to 100, not '101'\n"}}) {
    const ProgramResult refused = RunProgram(ProgramPath("ZOLCHECK"), args, {}, top_.path());
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err.substr(0, err.size()), err);
  }
}

TEST_F(ZolcheckTest, InconsistentFilesAreFaults) {
  const std::string zoldex = Zoldex();
  auto header = [&](std::size_t offset, const std::string& text) {
    return std::string(zoldex).replace(offset, text.size(), text);
  };
  const struct {
    std::string zoldex, data, fault;
    bool repairable;
  } cases[] = {
      {zoldex.substr(0, 100), data_,
       "the zoldex is 100 bytes, shorter than its 108-byte header (the library stops with error 60)", false},
      {header(40, "2     "), data_,
       "header: the group count \"2     \" is not a number of 1 or more (the library stops with error 61)", false},
      {header(40, "\x1b[2J\x9b "), data_,  // bytes that would act on a terminal are shown, not sent
       "header: the group count \"\\x1B[2J\\x9B \" is not a number of 1 or more (the library stops with error 61)",
       false},
      {header(60, "  26  80"), data_, "header: zol field 2 (26-80) ends beyond the record text of 70 columns", false},
      {header(68, "  53  54"), data_, "header: zol field 3 (53-54) is 2 columns wide; a zol field is 3 to 256 columns",
       false},
      {zoldex + "extra", data_,
       "the zoldex is 1034245 bytes, not whole groups of 517120 bytes (its header says 2 groups)", true},
      {zoldex + std::string(std::size_t(GroupBytes), '\0'), data_, "the zoldex holds 3 groups, its header says 2",
       true},
      {zoldex, data_ + "x", "the data file is 360002 bytes, not whole records of 72 bytes and the closing Ctrl-Z",
       false},
      {zoldex, std::string(data_).replace(100 * 72 - 2, 1, "x"), "record 100 does not end with CR LF", false},
      {zoldex, GenerateData(8200),
       "records 5001 to 8200 lie beyond the 5000 the zoldex covers: no search reads them ('zoldexp --append' indexes "
       "them)",
       true},
      {header(108, "    4000"), data_,  // an append cut short after its bits, before its count
       "records 4001 to 5000 lie beyond the 4000 the zoldex covers: no search reads them ('zoldexp --append' indexes "
       "them)",
       true},
      {header(108, std::string(8, '\0')), GenerateData(8200),  // a zoldex built before builds wrote the count
       "records 8193 to 8200 lie beyond the zoldex's 2 groups: no search finds them", true},
      {zoldex, GenerateData(4500),  // records cut off the end: their bits lead a search past it
       "records past the data file's last record (4500) have bits set: a search that meets one stops, reporting "
       "damage to the data file",
       true},
  };
  for (const auto& c : cases) {
    SetZoldex(c.zoldex);
    SetData(c.data);
    const ProgramResult r = Check();
    EXPECT_EQ(r.exitCode, 1) << c.fault << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("fault: " + c.fault + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("--repair") != std::string::npos, c.repairable) << r.out;
    EXPECT_EQ(r.out.find(": 0 records\n"), std::string::npos) << r.out;  // a length that is not records is bytes
  }
}

TEST_F(ZolcheckTest, RepairMendsUncoveredRecordsAndRefusesWhatItCannotMend) {
  SetData(GenerateData(8200));
  const ProgramResult repaired = Check({"--json", "--repair"});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.out << repaired.err;
  EXPECT_EQ(Zoldex().size(), std::size_t(3 * GroupBytes));
  const std::size_t after = repaired.out.find(", \"repaired\": {\"zoldex\": ");
  ASSERT_NE(after, std::string::npos) << repaired.out;
  EXPECT_NE(repaired.out.find("\"complete_and_sound\": false"), std::string::npos);
  EXPECT_NE(repaired.out.find("\"uncovered\": {\"first\": 5001, \"last\": 8200}"), std::string::npos);
  EXPECT_NE(repaired.out.find("\"complete_and_sound\": true", after), std::string::npos);
  EXPECT_TRUE(repaired.out.ends_with("\"repaired\": null}}\n"));
  SetData(GenerateData(4500));
  const ProgramResult cut = Check({"--repair"});
  EXPECT_EQ(cut.exitCode, 0) << cut.out << cut.err;
  EXPECT_NE(cut.out.find("repaired, checked again:\n"), std::string::npos) << cut.out;
  EXPECT_TRUE(cut.out.ends_with("\ncomplete and sound\n"));
  SetData(data_ + "x");
  const ProgramResult refused = Check({"--repair"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "zolcheck: --repair rebuilds only the zoldex: the faults of the data file or the header stay\n");
}

TEST_F(ZolcheckTest, ARepairThatFailsLeavesTheZoldexAsItWas) {
  std::string data = data_;
  data.replace(6, 3, "QQQ");
  SetData(data);
  const std::string before = Zoldex();
  struct Case {
    const char* name;
    std::function<ProgramResult()> run;
    std::string err;
  };
  const Case cases[] = {
      // The file size limit stops the builder's writes; the program ignores its signal.
      {"a full disk (a file size limit)",
       [&] {
         return RunProgram("/bin/sh", {"-c", "ulimit -f 1000; exec \"$0\" --repair work/DATA.ZOL", ProgramPath("ZOLCHECK")},
                           {}, top_.path());
       },
       "zolcheck: I had a problem writing to the zoldex file: DATA.ZOL - File too large\n"},
      // A group's write refused, on whichever thread writes it.
      {"a write refused",
       [&] {
         return RunFailingCall("pwrite64", "EIO", "2", ProgramPath("ZOLCHECK"), {"--repair", "work/DATA.ZOL"}, {},
                               top_.path());
       },
       "zolcheck: I had a problem writing to the zoldex file: DATA.ZOL - Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramResult r = c.run();
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out.ends_with("NOT complete and sound: 1 fault (--repair rebuilds the zoldex)\n")) << r.out;
    EXPECT_EQ(Zoldex(), before);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(top_.File("work")))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"DATA.TXT", "DATA.ZOL"}));
  }
}

// The rebuild tells the records it has read as it reads them, up to all of
// them, as the progress line shows them.
TEST_F(ZolcheckTest, ARebuildTellsTheRecordsReadUpToAll) {
  std::string data = data_;
  data.replace(6, 3, "QQQ");
  SetData(data);
  console::UsePresenter(console::SilentPresenter());  // the build's console shows nothing, as in zolcheck
  const zolcheck::CheckResult checked = zolcheck::CheckZoldex(top_.File("work/DATA.ZOL"));
  ASSERT_TRUE(checked.error.empty()) << checked.error;
  std::vector<std::pair<std::int32_t, std::int32_t>> told;
  EXPECT_EQ(zolcheck::Rebuild(checked.report, [&](std::int32_t done, std::int32_t total) { told.emplace_back(done, total); }),
            "");
  ASSERT_GE(told.size(), 2u);
  for (std::size_t i = 1; i < told.size(); ++i) EXPECT_LT(told[i - 1].first, told[i].first);
  EXPECT_EQ(told.back(), std::make_pair(Records, Records));
  EXPECT_EQ(Check().exitCode, 0);
}

// A zoldex named through a symbolic link in another folder is checked and
// repaired with the data file beside the file the link leads to, where it
// was built; the link stays a link.
TEST_F(ZolcheckTest, AZoldexNamedThroughALinkIsCheckedAndRepairedBesideItsFile) {
  std::filesystem::create_symlink("work/DATA.ZOL", top_.File("LINK.ZOL"));
  std::string data = data_;
  data.replace(6, 3, "QQQ");
  SetData(data);
  const ProgramResult repaired =
      RunProgram(ProgramPath("ZOLCHECK"), {"--repair", "LINK.ZOL"}, {}, top_.path());
  EXPECT_EQ(repaired.exitCode, 0) << repaired.out << repaired.err;
  EXPECT_TRUE(repaired.out.ends_with("\ncomplete and sound\n")) << repaired.out;
  EXPECT_TRUE(std::filesystem::is_symlink(top_.File("LINK.ZOL")));
  EXPECT_EQ(Check().exitCode, 0);
  EXPECT_EQ(FolderEntries(top_.File("work")), (std::set<std::string>{"DATA.TXT", "DATA.ZOL"}));
}

// Ctrl-C in mid-repair, once the new file exists: the zoldex stays as it was,
// nothing is left beside it, a line says so, and the program ends by SIGINT
// (so that a shell loop running it stops too).
TEST_F(ZolcheckTest, CtrlCDuringARepairSaysSoAndLeavesTheZoldexAsItWas) {
  std::string data = GenerateData(300000);  // a build long enough to be caught in
  data.replace(6, 3, "QQQ");
  SetData(GenerateData(300000));
  ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"DATA.TXT", "DATA.ZOL", GenKeySpec}, {}, top_.File("work")).exitCode,
            0);
  SetData(data);
  const std::string before = Zoldex();
  const pid_t pid = StartRepair();
  ASSERT_GE(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!HasNewFileOpenIn(pid, top_.File("work"), {"DATA.TXT", "DATA.ZOL"}) &&
         std::chrono::steady_clock::now() < deadline)
    ::usleep(100);
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_EQ(top_.Read("err.txt"), "zolcheck: interrupted: work/DATA.ZOL is left as it was\n");
  EXPECT_EQ(Zoldex(), before);
  EXPECT_EQ(FolderEntries(top_.File("work")), (std::set<std::string>{"DATA.TXT", "DATA.ZOL"}));
}

// Ctrl-C once the repaired zoldex is in place, while it is checked again:
// the program stops, saying that the repair is in place and the check was
// interrupted, and ends by SIGINT; the zoldex is the repaired one.
TEST_F(ZolcheckTest, CtrlCDuringTheCheckAfterARepairSaysTheRepairIsInPlace) {
  std::string data = GenerateData(300000);  // a check again long enough to be caught in
  SetData(data);
  ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"DATA.TXT", "DATA.ZOL", GenKeySpec}, {}, top_.File("work")).exitCode,
            0);
  const std::string fresh = Zoldex();
  data.replace(6, 3, "QQQ");
  SetData(data);
  struct stat before {};
  ASSERT_EQ(::stat(top_.File("work/DATA.ZOL").c_str(), &before), 0);
  const pid_t pid = StartRepair();
  ASSERT_GE(pid, 0);
  // The repaired zoldex is in place once the name leads to another file,
  // and checked again once the data file is open again after that.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (struct stat now = before; now.st_ino == before.st_ino && std::chrono::steady_clock::now() < deadline;) {
    ::usleep(100);
    if (::stat(top_.File("work/DATA.ZOL").c_str(), &now) != 0) now = before;
  }
  const std::filesystem::path dataFile = std::filesystem::canonical(top_.File("work/DATA.TXT"));
  while (!HasOpen(pid, dataFile) && std::chrono::steady_clock::now() < deadline) ::usleep(100);
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_EQ(top_.Read("err.txt"),
            "zolcheck: interrupted: work/DATA.ZOL is repaired and in place, but its check again was interrupted\n");
  EXPECT_NE(Zoldex(), fresh);  // the bits of the changed record are set
  EXPECT_EQ(FolderEntries(top_.File("work")), (std::set<std::string>{"DATA.TXT", "DATA.ZOL"}));
}

TEST_F(ZolcheckTest, AReportThatCannotBeWrittenIsAnError) {
  for (const char* options : {"", "--json "}) {
    SCOPED_TRACE(options);
    const ProgramResult r = RunProgram(
        "/bin/sh", {"-c", "exec \"$0\" " + std::string(options) + "work/DATA.ZOL >/dev/full", ProgramPath("ZOLCHECK")},
        {}, top_.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "zolcheck: cannot write the report: No space left on device\n");
    // The reason is the failed write's, not what a later call left in errno.
    std::vector<std::string> args{"work/DATA.ZOL"};
    if (*options) args.insert(args.begin(), "--json");
    const ProgramResult refused = RunFailingCall("write#1", "EIO", "1", ProgramPath("ZOLCHECK"), args, {}, top_.path());
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, "zolcheck: cannot write the report: Input/output error\n");
  }
}

TEST_F(ZolcheckTest, OverlappingFieldsAreAWarning) {
  ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"DATA.TXT", "DATA.ZOL", "7-24,20-30"}, {}, top_.File("work")).exitCode,
            0);
  const ProgramResult r = Check();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("warning: zol field 1 (7-24) and zol field 2 (20-30) overlap\n"), std::string::npos);
}

// A data file cut short by another program while the check reads it is an
// error, not a report built on bytes that are no longer there.
TEST_F(ZolcheckTest, AFileCutShortDuringTheCheckIsAnError) {
  const std::string data = top_.File("work/DATA.TXT");
  const auto cutAfterGroupOne = [&](std::int32_t done, std::int32_t) {
    if (done == 1) std::filesystem::resize_file(data, 4096 * std::uintmax_t{GenRecLen} + 10);
  };
  const zolcheck::CheckResult cut = zolcheck::CheckZoldex(top_.File("work/DATA.ZOL"), cutAfterGroupOne);
  EXPECT_EQ(cut.error, "the zoldex or its data file " + data + " was cut short while it was checked");
}

TEST(Zolcheck, Errors) {
  TempDir dir;
  dir.Write("LOST.ZOL", std::string("LOST.TXT") + std::string(32, ' ') + "     1    72   7  24" +
                            std::string(48, ' ').replace(0, 48, "   0   0   0   0   0   0   0   0   0   0   0   0"));
  dir.Write("DATA.TXT", GenerateData(3));  // a data file given for its zoldex
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {{"NONE.ZOL"}, 2, "zolcheck: cannot open zoldex file NONE.ZOL: No such file or directory\n"},
      {{"LOST.ZOL"}, 2, "zolcheck: cannot open data file LOST.TXT named in its header: No such file or directory\n"},
      {{"DATA.TXT"}, 2, "zolcheck: DATA.TXT: not a zoldex file (bad header)\n"},
      {{}, 2, "zolcheck: no zoldex file given\nTry 'zolcheck --help' for more information.\n"},
      {{"--fix", "A.ZOL"}, 2, "zolcheck: unknown option --fix\nTry 'zolcheck --help' for more information.\n"},
      {{"--version"}, 0, ""},
  };
  for (const auto& c : cases) {
    const ProgramResult r = RunProgram(ProgramPath("ZOLCHECK"), c.args, {}, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_NE(RunProgram(ProgramPath("ZOLCHECK"), {"--help"}).out.find("Usage: zolcheck [options] ZOLDEX"),
            std::string::npos);
}

}  // namespace
