// Building the zoldex: the bytes of finished zoldex files against an
// expectation worked out triplet by triplet, the group count, the Ctrl-Z end
// of the data, and failures during the build, after which an existing zoldex
// is left as it was and no temporary file remains: the built program run as
// a user runs it (the library's build in-process is zolunit/build_test.cc).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "console/conunit.h"
#include "testing/builder_runs.h"
#include "testing/refused_call.h"

using console::FormatNumber;

namespace {

TEST(Build, DemonstrationZoldex) {
  TempDir dir;
  dir.Write("ZOLDEMO.TXT", DataFileBytes(DemoRecords));
  const ProgramResult run = RunZoldexp(dir, {"ZOLDEMO.TXT", "ZOLDEMO.ZOL", "7-24,26-51,53-68"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::string zoldex = dir.Read("ZOLDEMO.ZOL");
  const std::string header = "ZOLDEMO.TXT" + std::string(29, ' ') + "     1    72   7  24  26  51  53  68" +
                             "   0   0   0   0   0   0   0   0";
  EXPECT_EQ(zoldex.substr(0, 108), header);
  EXPECT_EQ(zoldex.substr(108, 8), "       5") << "the coverage count: all 5 records";
  EXPECT_EQ(zoldex[4 * 512] & 0x40, 0x40) << "FEA of record 2";
  for (std::size_t i = 116; i < zoldex.size(); ++i) {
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
  dir.Write("gen.txt", DataFileBytes(texts));
  const ProgramResult run = RunZoldexp(dir, {"gen.txt", "gen.zol", "7-9,11-35,20-30"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::string want = ExpectedZoldex("gen.txt", texts, 37, {{7, 9}, {11, 35}, {20, 30}});
  EXPECT_EQ(FirstDifference(dir.Read("gen.zol"), want), "");
}

// Runs the built builder in `dir` with the system call `call` failing with
// `error` (see refused_call.h), its standard output and error going to the
// files "out" and "err" there; its wait status.
int RunZoldexpRefusing(const TempDir& dir, int call, int error, const std::vector<std::string>& args) {
  const std::string program = ProgramPath("ZOLDEXP");
  std::vector<const char*> argv{program.c_str()};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open(dir.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(dir.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    if (::chdir(dir.path().c_str()) != 0 || !RefuseSystemCall(call, error)) ::_exit(127);
    ::execv(program.c_str(), const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// Four groups of records of 27 characters, numbered and then random.
std::vector<std::string> FourGroupsOfTexts() {
  std::mt19937 random(12);
  const std::string alphabet = "abcXYZ  &";
  std::vector<std::string> texts;
  for (int n = 1; n <= 3 * 4096 + 700; ++n) {
    std::string text = FormatRight(n, 6) + " ";
    for (int c = 0; c < 20; ++c) text += alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  return texts;
}

// Groups are indexed by several threads unless ZOLDEXP_THREADS says 1: the
// zoldex and the final screen (its entry rows included) are those of one
// thread, also where a group is not what the survey counted, which the
// threads meet while the groups after it are written: a record found bad in
// the third group (the failure screen), and a Ctrl-Z starting a record in
// the second (the groups after it keep no bits). With 2 threads the four
// groups outnumber the threads.
TEST(Build, ThreadCountChangesNoByteAndNoRow) {
  const std::vector<std::string> texts = FourGroupsOfTexts();
  struct Case {
    const char* what;
    std::size_t changedByte;  // 0: none
    char to;
    int exitCode;
  };
  const Case cases[] = {
      {"good data", 0, 0, 0},
      {"record 8493 without its LF", (2 * 4096 + 300) * 29 - 1, 'X', 1},
      {"record 5000 starting with Ctrl-Z", (5000 - 1) * 29, '\x1a', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data = DataFileBytes(texts);
    if (c.changedByte != 0) data[c.changedByte] = c.to;
    ProgramResult oneThread;
    std::string oneThreadZoldex;
    for (const char* threads : {"1", "2", "3", "8"}) {
      SCOPED_TRACE(threads);
      TempDir dir;
      dir.Write("d.txt", data);
      ASSERT_EQ(::setenv("ZOLDEXP_THREADS", threads, 1), 0);
      const ProgramResult run = RunZoldexp(dir, {"d.txt", "d.zol", "1-6,8-27"});
      ::unsetenv("ZOLDEXP_THREADS");
      EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
      const std::string zoldex = c.exitCode == 0 ? dir.Read("d.zol") : "";
      if (threads == std::string("1")) oneThread = run, oneThreadZoldex = zoldex;
      EXPECT_EQ(run.out, oneThread.out);
      EXPECT_EQ(FirstDifference(zoldex, oneThreadZoldex), "");
    }
    if (c.changedByte == 0) {
      EXPECT_EQ(FirstDifference(oneThreadZoldex, ExpectedZoldex("d.txt", texts, 29, {{1, 6}, {8, 27}})), "");
    } else if (c.exitCode == 1) {
      EXPECT_NE(oneThread.out.find(CrashBanner(16)), std::string::npos);
    } else {
      EXPECT_EQ(oneThreadZoldex.find_first_not_of('\0', 2 * 517120), std::string::npos);
    }
  }
}

// Where the system starts no thread (a limit on threads or memory), a build
// asked to use 8 goes on without them: the zoldex and the final screen are
// those of a build that could.
TEST(Build, ABuildThatCanStartNoThreadGoesOnWithout) {
  const std::vector<std::string> texts = FourGroupsOfTexts();
  TempDir dir;
  dir.Write("d.txt", DataFileBytes(texts));
  const ProgramResult usual = RunZoldexp(dir, {"d.txt", "d.zol", "1-6,8-27"});
  ASSERT_EQ(usual.exitCode, 0);
  const std::string want = dir.Read("d.zol");
  std::filesystem::remove(dir.File("d.zol"));
  ASSERT_EQ(::setenv("ZOLDEXP_THREADS", "8", 1), 0);
  const int status = RunZoldexpRefusing(dir, __NR_clone3, EAGAIN, {"d.txt", "d.zol", "1-6,8-27"});
  ::unsetenv("ZOLDEXP_THREADS");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(dir.Read("out"), usual.out);
  EXPECT_EQ(FirstDifference(dir.Read("d.zol"), want), "");
}

// The last group keeps room for at least 1009 more records.
TEST(Build, GroupCountLeavesRoom) {
  for (const auto& [records, groups] : std::vector<std::pair<int, int>>{{3087, 1}, {3088, 2}}) {
    SCOPED_TRACE(records);
    TempDir dir;
    dir.Write("d.txt", DataFileBytes(std::vector<std::string>(records, "ABCDEF")));
    ASSERT_EQ(RunZoldexp(dir, {"d.txt", "d.zol", "1-6"}).exitCode, 0);
    const std::string zoldex = dir.Read("d.zol");
    EXPECT_EQ(zoldex.size(), groups * 517120u);
    EXPECT_EQ(zoldex.substr(40, 6), FormatRight(groups, 6));
  }
}

// A slot that begins with Ctrl-Z ends the data: the records after it get no
// bits, though the survey counted them.
TEST(Build, CtrlZStartingARecordEndsTheData) {
  std::vector<std::string> texts = {"AAAAAA", "BBBBBB", "CCCCCC", "\x1a" "DDDDD", "EEEEEE"};
  TempDir dir;
  dir.Write("d.txt", DataFileBytes(texts));
  const ProgramResult run = RunZoldexp(dir, {"d.txt", "d.zol", "1-6"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.Line(9), "Total data records in file :          5");
  texts.resize(3);
  EXPECT_EQ(FirstDifference(dir.Read("d.zol"), ExpectedZoldex("d.txt", texts, 8, {{1, 6}})), "");
}

struct BuildFailure {
  const char* what;
  std::string data;
  std::vector<std::string> args;
  int code;
  std::string text;
  std::string err = "";  // standard error's line where it says more than the report
};

// Runs the builder under a file size limit of 100 KB (whose signal it
// ignores), so that the zero-fill meets a "full disk".
ProgramResult RunWithSmallDisk(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> shell = {"-c", "ulimit -f 200; exec \"$0\" \"$@\"", ProgramPath("ZOLDEXP")};
  shell.insert(shell.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", shell, "", dir.path());
}

// A FIFO in place of a file must not make the builder wait for a writer: a
// run that hangs is cut short (exit 124) and fails the test.
ProgramResult RunZoldexpWithin10Seconds(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> command = {"10", ProgramPath("ZOLDEXP")};
  command.insert(command.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/timeout", command, "", dir.path());
}

TEST(Build, FailureLeavesTheOldZoldexAndNoTemporaryFile) {
  const std::vector<std::string> good(20, "ABCDEF");
  std::string noLf = DataFileBytes(good), noCr = DataFileBytes(good), noEnd = DataFileBytes(good);
  noLf[3 * 8 - 1] = 'X';
  noCr[3 * 8 - 2] = 'X';
  noEnd.back() = 'X';
  const std::string NotADataFile =
      "zoldexp: data.txt is not a data file: not all its records are 8 bytes ending in CR LF, followed by one "
      "Ctrl-Z (a data file holds records of one length, each ending in CR LF, then one Ctrl-Z; zolconv makes one "
      "from ordinary text)\n";
  const std::vector<BuildFailure> cases = {
      {"record without LF", noLf, {"data.txt", "old.zol", "1-6"}, 16, "DATA.TXT", NotADataFile},
      {"record without CR", noCr, {"data.txt", "old.zol", "1-6"}, 17, "DATA.TXT", NotADataFile},
      {"last byte not Ctrl-Z", noEnd, {"data.txt", "old.zol", "1-6"}, 16, "DATA.TXT", NotADataFile},
      {"disk full", DataFileBytes(good), {"data.txt", "old.zol", "1-6"}, 41, "OLD.ZOL",
       "zoldexp: " + CrashLine(41, "OLD.ZOL") + " - File too large\n"},
      {"data file as target", DataFileBytes(good), {"data.txt", "data.txt", "1-6"}, 110, "DATA.TXT"},
      {"no such folder", DataFileBytes(good), {"data.txt", "nodir/old.zol", "1-6"}, 110, "NODIR/OLD.ZOL",
       "zoldexp: " + CrashLine(110, "NODIR/OLD.ZOL") + " - No such file or directory\n"},
      {"a folder as target", DataFileBytes(good), {"data.txt", "sub", "1-6"}, 110, "SUB - not a regular file"},
      {"a FIFO as target", DataFileBytes(good), {"data.txt", "fifo", "1-6"}, 110, "FIFO - not a regular file"},
      {"a folder as data", DataFileBytes(good), {"sub", "old.zol", "1-6"}, 71, "SUB - not a regular file",
       "zoldexp: " + CrashLine(71, "sub - not a regular file") + "\n"},
      {"a FIFO as data", DataFileBytes(good), {"fifo", "old.zol", "1-6"}, 71, "FIFO - not a regular file",
       "zoldexp: " + CrashLine(71, "fifo - not a regular file") + "\n"},
  };
  for (const BuildFailure& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("data.txt", c.data);
    dir.Write("old.zol", OldZoldex);
    std::filesystem::create_directory(dir.File("sub"));
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    const ProgramResult run = c.code == 41 ? RunWithSmallDisk(dir, c.args) : RunZoldexpWithin10Seconds(dir, c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.Line(20), CrashBanner(c.code));
    EXPECT_EQ(run.Line(22), CrashLine(c.code, c.text));
    EXPECT_EQ(run.err, c.err.empty() ? "zoldexp: " + CrashLine(c.code, c.text) + "\n" : c.err);
    // 100 KB hold three chunks of zeros: the figure is what was written
    // before the chunk that did not fit.
    if (c.code == 41) {
      EXPECT_EQ(run.Line(10), "Bytes written so far...  " + FormatNumber(96000, 11, 0));
    }
    EXPECT_EQ(dir.Read("old.zol"), OldZoldex);
    EXPECT_EQ(dir.Read("data.txt"), c.data);
    EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"data.txt", "old.zol", "sub", "fifo"}));
  }
}

// A build replaces only a zoldex: a document of that name stays, and so
// does a file that another user's link in a sticky folder others may write
// leads to (as in the system's temporary folder). In a folder the build may
// not write, the screen names the zoldex and standard error says why too.
TEST(Build, AFileThatIsNotItsToReplaceStays) {
  TempDir dir;
  dir.Write("data.txt", DataFileBytes({"ABCDEF"}));
  dir.Write("letter.txt", "Dear reader");
  const ProgramResult document = RunZoldexp(dir, {"data.txt", "letter.txt", "1-6"});
  EXPECT_EQ(document.exitCode, 1);
  EXPECT_EQ(document.err, "zoldexp: " + CrashLine(110, "LETTER.TXT - an existing file that is not a zoldex") + "\n");
  EXPECT_EQ(dir.Read("letter.txt"), "Dear reader");
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "another user's link and a folder closed to the build need root and setpriv";
  std::filesystem::create_directory(dir.File("shared"));
  ASSERT_EQ(::chmod(dir.File("shared").c_str(), 01777), 0);
  dir.Write("guarded.zol", OldZoldex);
  std::filesystem::create_symlink(dir.File("guarded.zol"), dir.File("shared/x.zol"));
  ASSERT_EQ(::lchown(dir.File("shared/x.zol").c_str(), 65534, 65534), 0);
  const ProgramResult linked = RunZoldexp(dir, {"data.txt", "shared/x.zol", "1-6"});
  EXPECT_EQ(linked.exitCode, 1);
  EXPECT_EQ(linked.err, "zoldexp: " + CrashLine(110, "SHARED/X.ZOL - a symbolic link in a folder that others can "
                                                     "write, owned by neither the folder's owner nor you") + "\n");
  EXPECT_EQ(dir.Read("guarded.zol"), OldZoldex);
  std::filesystem::create_directory(dir.File("closed"));
  ASSERT_EQ(::chmod(dir.File("closed").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const ProgramResult closed = RunProgram(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", ProgramPath("ZOLDEXP"), "data.txt", "closed/x.zol", "1-6"},
      "", dir.path());
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_EQ(closed.Line(22), CrashLine(110, "CLOSED/X.ZOL"));
  EXPECT_EQ(closed.err, "zoldexp: " + CrashLine(110, "CLOSED/X.ZOL") + " - Permission denied\n");
  EXPECT_EQ(FolderEntries(dir.File("closed")), std::set<std::string>{});
}

// A signal in mid-build, the moment the new file exists: a termination
// signal runs no exit procedure, kill -9 runs nothing at all, and yet the
// old zoldex stays as it was and nothing is left beside it.
TEST(Build, ASignalLeavesTheOldZoldexAndNoTemporaryFile) {
  std::vector<std::string> records;
  for (int i = 0; i < 300000; ++i) records.push_back(std::to_string(100000 + i) + std::string(64, static_cast<char>('a' + i % 26)));
  const std::string data = DataFileBytes(records);
  for (int signal : {SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    dir.Write("data.txt", data);
    dir.Write("old.zol", OldZoldex);
    const std::string program = ProgramPath("ZOLDEXP");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(signal, SIG_DFL);  // as a shell starts it
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      ::execl(program.c_str(), program.c_str(), "data.txt", "old.zol", "1-70", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!HasNewFileOpenIn(pid, dir.path(), {"data.txt", "old.zol"}) && std::chrono::steady_clock::now() < deadline)
      ::usleep(100);
    ::kill(pid, signal);  // twice, as `timeout` signals the child and its group
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_EQ(dir.Read("old.zol"), OldZoldex);
    EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"data.txt", "old.zol"}));
  }
}

// A sync to disk that fails (EIO, as from a disk that cannot store the file)
// stops the build with its run-time error line, after the final screen and,
// in a script, on standard error too; the old zoldex stays as it was, with
// nothing beside it.
TEST(Build, AFailedSyncLeavesTheOldZoldexAndSaysSoOnStandardError) {
  TempDir dir;
  dir.Write("data.txt", DataFileBytes({"ABCDEF"}));
  dir.Write("old.zol", OldZoldex);
  const int status = RunZoldexpRefusing(dir, __NR_fsync, EIO, {"data.txt", "old.zol", "1-6"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << "status " << status;
  EXPECT_TRUE(dir.Read("out").ends_with("\nRuntime error 101 at InstallZoldex.\n")) << dir.Read("out");
  EXPECT_EQ(dir.Read("err"), "zoldexp: Runtime error 101 at InstallZoldex.\n");
  EXPECT_EQ(dir.Read("old.zol"), OldZoldex);
  EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"data.txt", "old.zol", "out", "err"}));
}

// A rebuild replaces the file's contents, not what the file is: a 0600
// zoldex stays 0600 with its owner and group (these only where this process
// may give them, as root), and a symbolic link stays a link, the file it
// leads to (through a relative link in another folder) being the one
// replaced. Nothing is left beside either.
TEST(Build, ARebuildKeepsModeOwnerAndLinks) {
  TempDir dir;
  dir.Write("data.txt", DataFileBytes({"ABCDEF"}));
  std::filesystem::create_directory(dir.File("real"));
  dir.Write("real/old.zol", OldZoldex);
  ASSERT_EQ(::chmod(dir.File("real/old.zol").c_str(), 0600), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir.File("real/old.zol").c_str(), 1234, 5678), 0);
  }
  std::filesystem::create_symlink("real/old.zol", dir.File("link.zol"));
  ASSERT_EQ(RunZoldexp(dir, {"data.txt", "link.zol", "1-6"}).exitCode, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.zol")));
  EXPECT_EQ(std::filesystem::read_symlink(dir.File("link.zol")), "real/old.zol");
  EXPECT_EQ(dir.Read("real/old.zol").substr(0, 8), "data.txt");
  struct stat info {};
  ASSERT_EQ(::stat(dir.File("real/old.zol").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 5678u);
  }
  EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"data.txt", "link.zol", "real"}));
  EXPECT_EQ(FolderEntries(dir.File("real")), (std::set<std::string>{"old.zol"}));
}

}  // namespace
