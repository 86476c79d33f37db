// zolconv run as a user runs it: its data files are what zoldexp takes, the
// key spec it prints indexes the columns so that zolfind finds what grep
// finds in them, and a failed run leaves the output file as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/builder_runs.h"
#include "testing/run_program.h"

namespace {

std::string Zolconv() { return ProgramPath("ZOLCONV"); }

// An output that a run replaces: a data file of one record.
const std::string OldData = "old\r\n\x1a";

std::set<std::string> FilesIn(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(Zolconv, PadsLinesIntoRecordsThatTheBuilderTakes) {
  TempDir dir;
  const std::string text = "alpha\nbe\n\ngamma delta\n";
  const std::string records = "alpha      \r\nbe         \r\n           \r\ngamma delta\r\n\x1a";
  dir.Write("in.txt", text);
  const ProgramResult fromFile = RunProgram(Zolconv(), {"in.txt", "out.txt"}, {}, dir.path());
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, "1-11\n");  // the whole line as one zol field
  EXPECT_EQ(fromFile.err, "");
  EXPECT_EQ(dir.Read("out.txt"), records);
  const ProgramResult fromInput = RunProgram(Zolconv(), {"-w", "12", "-", "out12.txt"}, text, dir.path());
  EXPECT_EQ(fromInput.exitCode, 0) << fromInput.err;
  EXPECT_EQ(dir.Read("out12.txt").size(), 4u * 14 + 1);
  const ProgramResult built = RunProgram(ProgramPath("ZOLDEXP"), {"out.txt", "out.zol", "1-11"}, {}, dir.path());
  EXPECT_EQ(built.exitCode, 0) << built.out;
}

// What the key spec printed leaves out is said, and an input with nothing
// to index is refused before OUT is touched.
TEST(Zolconv, SaysWhatTheKeySpecLeavesOut) {
  const struct {
    std::vector<std::string> options;
    std::string input;
    int exitCode;
    std::string out, err;
  } cases[] = {
      {{}, "", 2, "", "zolconv: in.txt holds no lines: nothing to index\n"},
      {{"-d", ","}, "", 2, "", "zolconv: in.txt holds no lines: nothing to index\n"},
      {{"-w", "2", "-t"}, "ab\n", 0, "",
       "zolconv: records of 2 columns: no key spec, a zol field is at least 3 columns wide (-w widens the "
       "records)\n"},
      {{"-w", "300"}, "ab\n", 0, "",
       "zolconv: records of 300 columns: no key spec for the whole line, a zol field is at most 256 columns wide "
       "(the key spec 1-256 indexes the first 256)\n"},
      {{"-d", ","}, "a,b,c,d,e,f,g,h\n", 0, "1-3,5-7,9-11,13-15,17-19,21-23,25-27\n",
       "zolconv: column 8 is not a zol field: a zoldex has at most seven, the first seven by default (-k chooses "
       "them)\n"},
      {{"-d", ","}, "a,b,c,d,e,f,g,h,i,j\n", 0, "1-3,5-7,9-11,13-15,17-19,21-23,25-27\n",
       "zolconv: columns 8 to 10 are not zol fields: a zoldex has at most seven, the first seven by default (-k "
       "chooses them)\n"},
      {{"-d", ",", "-k", "8,1"}, "a,b,c,d,e,f,g,h\n", 0, "29-31,1-3\n", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("in.txt", c.input);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"in.txt", "out.txt"});
    const ProgramResult r = RunProgram(Zolconv(), args, {}, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.err;
    EXPECT_EQ(r.out, c.out) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(FilesIn(dir).contains("out.txt"), c.exitCode == 0) << c.err;
  }
}

// Rows of three columns drawn from small vocabularies, so that keys match
// many rows and some none.
std::string Table(int rows) {
  const char* names[] = {"Smith", "Jones", "Li", "O Brien", "Smithers", "Ng", "Garcia Lopez"};
  const char* towns[] = {"Springfield", "Oak Park", "Paris", "Parisville", "Oakland", "Rome"};
  std::string text;
  for (int i = 1; i <= rows; ++i)
    text += std::to_string(i * 7 % 1000) + "," + names[i % 7] + "," + towns[(i * 3 + i / 7) % 6] + "\n";
  return text;
}

TEST(Zolconv, ColumnsComeBackAndTheirKeySpecFindsWhatGrepFinds) {
  TempDir dir;
  dir.Write("in.csv", Table(5000));  // two groups of records
  const ProgramResult converted = RunProgram(Zolconv(), {"-d", ",", "in.csv", "data.txt"}, {}, dir.path());
  ASSERT_EQ(converted.exitCode, 0) << converted.err;
  ASSERT_EQ(converted.out, "1-3,5-16,18-28\n");
  // Round trip: the column ranges of each record, blanks at their ends cut
  // off, are the values of its line.
  const std::string data = dir.Read("data.txt");
  const std::string csv = dir.Read("in.csv");
  std::string back;
  for (std::size_t at = 0; at + 1 < data.size(); at += 30) {
    for (const auto& [first, last] : {std::pair{1, 3}, {5, 16}, {18, 28}}) {
      std::string value = data.substr(at + std::size_t(first - 1), std::size_t(last - first + 1));
      value.erase(value.find_last_not_of(' ') + 1);
      back += value + (last == 28 ? "\n" : ",");
    }
  }
  EXPECT_EQ(back, csv);
  EXPECT_EQ(data.size(), 5000u * 30 + 1);
  const ProgramResult built =
      RunProgram(ProgramPath("ZOLDEXP"), {"data.txt", "data.zol", "1-3,5-16,18-28"}, {}, dir.path());
  ASSERT_EQ(built.exitCode, 0) << built.out;
  const struct {
    int column;
    std::string text;
  } keys[] = {{2, "smith"}, {2, "Jones"}, {2, "a lo"}, {3, "PARIS"}, {3, "oak"},
              {3, "land"},  {1, "105"},   {2, "zzz"},  {3, "ria"}};
  for (const auto& key : keys) {
    const ProgramResult grep = RunProgram(
        "/bin/sh", {"-c", "cut -d, -f" + std::to_string(key.column) + " in.csv | grep -ci '" + key.text + "'"}, {},
        dir.path());
    const ProgramResult find =
        RunProgram(ProgramPath("ZOLFIND"), {"-c", "data.zol", std::to_string(key.column) + key.text}, {}, dir.path());
    EXPECT_EQ(find.out, grep.out) << key.text;
    EXPECT_EQ(find.exitCode, grep.exitCode) << key.text;
  }
}

TEST(Zolconv, AFailedRunLeavesTheOutputAsItWasAndNothingBeside) {
  TempDir dir;
  dir.Write("out.txt", OldData);
  dir.Write("bad.txt", "one\ntwo\n\x1athree\n");
  std::string big;
  for (int i = 0; i < 2000; ++i) big += std::string(100, 'x') + "\n";
  dir.Write("big.txt", big);
  const ProgramResult refused = RunProgram(Zolconv(), {"bad.txt", "out.txt"}, {}, dir.path());
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, "zolconv: bad.txt: line 3: starts with a Ctrl-Z, which would end the data there\n");
  // A write that fails part way: the file size limit, whose signal the program ignores.
  const ProgramResult cut = RunProgram(
      "/bin/sh", {"-c", "ulimit -f 64; exec \"$0\" big.txt out.txt", Zolconv()}, {}, dir.path());
  EXPECT_EQ(cut.exitCode, 2);
  EXPECT_EQ(cut.err, "zolconv: out.txt: File too large\n");
  const ProgramResult noFolder = RunProgram(Zolconv(), {"big.txt", "none/out.txt"}, {}, dir.path());
  EXPECT_EQ(noFolder.err, "zolconv: none/out.txt: No such file or directory\n");
  EXPECT_EQ(RunProgram(Zolconv(), {"big.txt", "/dev/null"}, {}, dir.path()).err,
            "zolconv: /dev/null: not a regular file\n");
  EXPECT_EQ(dir.Read("out.txt"), OldData);
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"bad.txt", "big.txt", "out.txt"}));
}

// A termination signal at any moment leaves the old output or the whole new
// one, and no temporary file.
TEST(Zolconv, ATerminationSignalLeavesTheOldOutputOrTheWholeNewOne) {
  TempDir dir;
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "line " + std::to_string(i) + std::string(std::size_t(i % 40), 'x') + "\n";
  dir.Write("big.txt", big);
  ASSERT_EQ(RunProgram(Zolconv(), {"big.txt", "new.txt"}, {}, dir.path()).exitCode, 0);
  const std::string fresh = dir.Read("new.txt");
  for (const char* delay : {"0", "0.01", "0.02", "0.03", "0.04", "0.06"}) {
    dir.Write("out.txt", OldData);
    const ProgramResult r = RunProgram(
        "/bin/sh", {"-c", "\"$0\" big.txt out.txt & sleep " + std::string(delay) + "; kill -TERM $!; wait $!", Zolconv()},
        {}, dir.path());
    const std::string out = dir.Read("out.txt");
    EXPECT_TRUE(out == OldData || out == fresh) << delay << ": " << out.size() << " bytes";
    EXPECT_EQ(r.exitCode, out == OldData ? 128 + SIGTERM : r.exitCode) << delay;
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"big.txt", "new.txt", "out.txt"})) << delay;
  }
}

// Ctrl-C while the new output is written or synced stops the run before it
// replaces the old one: the old output stays, and nothing beside it.
TEST(Zolconv, CtrlCBeforeTheNewOutputIsInPlaceKeepsTheOldOne) {
  TempDir dir;
  std::string big;
  for (int i = 0; i < 300000; ++i) big += std::string(60, static_cast<char>('a' + i % 26)) + "\n";
  dir.Write("big.txt", big);  // 18 MB of output, to be caught in the writing
  dir.Write("out.txt", OldData);
  const std::string program = Zolconv();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGINT, SIG_DFL);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::execl(program.c_str(), program.c_str(), "big.txt", "out.txt", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!HasNewFileOpenIn(pid, dir.path(), {"big.txt", "out.txt"}) && std::chrono::steady_clock::now() < deadline)
    ::usleep(100);
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_TRUE(dir.Read("out.txt") == OldData) << "the output was replaced";
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"big.txt", "out.txt"}));
}

TEST(Zolconv, ReplacesAnOutputWholeKeepingItsModeAndItsLink) {
  TempDir dir;
  dir.Write("in.txt", "abc\n");
  dir.Write("real.txt", OldData);
  ASSERT_EQ(::chmod(dir.File("real.txt").c_str(), 0640), 0);
  std::filesystem::create_symlink("real.txt", dir.File("link.txt"));
  ASSERT_EQ(RunProgram(Zolconv(), {"in.txt", "link.txt"}, {}, dir.path()).exitCode, 0);
  EXPECT_EQ(dir.Read("real.txt"), "abc\r\n\x1a");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.txt")));
  struct stat info {};
  ASSERT_EQ(::stat(dir.File("real.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"in.txt", "link.txt", "real.txt"}));
}

// What IN may be (a regular file, or "-"), what OUT must not be (IN itself,
// through a link too, or an existing file that is not a data file unless
// --force), and a line that passes the widest record, refused as soon as it
// is read: an input of 8 GB without a line feed is refused at once.
TEST(Zolconv, RefusesInputsAndOutputsItMustNotTouch) {
  TempDir dir;
  dir.Write("in.csv", "a,b\n");
  dir.Write("out.txt", OldData);
  dir.Write("letter.txt", "keep me");
  dir.Write("long.txt", "ok\n" + std::string(5000, 'x') + "\nok\n");
  ASSERT_EQ(::mkfifo(dir.File("ff").c_str(), 0600), 0);
  std::filesystem::create_symlink("in.csv", dir.File("link.csv"));
  dir.Write("huge.txt", "");
  std::filesystem::resize_file(dir.File("huge.txt"), std::uintmax_t{8} << 30);
  const std::string tooLong = "longer than the widest record (4094 characters)";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-d", ",", "ff", "out.txt"}, "ff: not a regular file"},
      {{"/dev/zero", "out.txt"}, "/dev/zero: not a regular file"},
      {{"-d", ",", "in.csv", "in.csv"}, "in.csv: the input file itself, which the output would replace"},
      {{"-d", ",", "in.csv", "link.csv"}, "link.csv: the input file itself, which the output would replace"},
      {{"-d", ",", "in.csv", "letter.txt"},
       "letter.txt: not a data file (whole records, each ending in CR LF, then one Ctrl-Z); --force replaces it"},
      {{"long.txt", "out.txt"}, "long.txt: line 2: " + tooLong},
      {{"-t", "long.txt", "out.txt"}, "long.txt: line 2: " + tooLong},
      {{"-d", ",", "huge.txt", "out.txt"}, "huge.txt: line 1: " + tooLong},
      {{"-", "out.txt"}, "standard input: line 1: " + tooLong},  // standard input from /dev/zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    const ProgramResult r = c.args.front() == "-"
                                ? RunProgram("/bin/sh", {"-c", "exec \"$0\" - out.txt </dev/zero", Zolconv()}, {}, dir.path())
                                : RunProgram(Zolconv(), c.args, {}, dir.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "zolconv: " + c.err + "\n");
  }
  EXPECT_EQ(dir.Read("in.csv"), "a,b\n");
  EXPECT_EQ(dir.Read("out.txt"), OldData);
  EXPECT_EQ(dir.Read("letter.txt"), "keep me");
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"in.csv", "out.txt", "letter.txt", "long.txt", "ff", "link.csv",
                                                 "huge.txt"}));
  // Told to, it replaces what is not a data file; -t with -w cuts a long line.
  EXPECT_EQ(RunProgram(Zolconv(), {"--force", "-d", ",", "in.csv", "letter.txt"}, {}, dir.path()).exitCode, 0);
  EXPECT_EQ(dir.Read("letter.txt"), "a   b  \r\n\x1a");
  EXPECT_EQ(RunProgram(Zolconv(), {"-t", "-w", "4", "long.txt", "out.txt"}, {}, dir.path()).err, "");
  EXPECT_EQ(dir.Read("out.txt"), "ok  \r\nxxxx\r\nok  \r\n\x1a");
}

// With --header the first row names the columns and is no record: OUT is a
// manifest keeping the names, of one shard when the rows fit one data file;
// a header that will not do is refused, naming its column, before anything
// is written.
TEST(Zolconv, AHeaderRowNamesTheColumnsInTheManifest) {
  TempDir dir;
  dir.Write("in.csv", "id, Last Name ,town\n7,Smith,Oak Park\n8,Li,Rome\n");
  const ProgramResult one = RunProgram(Zolconv(), {"-d", ",", "--header", "in.csv", "people.zolc"}, {}, dir.path());
  ASSERT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(one.out, "1-3,5-9,11-18\n");
  const std::string manifest = "zol collection 1\nfield\tid\t1-3\nfield\tLast Name\t5-9\nfield\ttown\t11-18\n"
                               "shard\tpeople.1.txt\tpeople.1.zol\n";
  EXPECT_EQ(dir.Read("people.zolc"), manifest);
  EXPECT_EQ(dir.Read("people.1.txt"), "7   Smith Oak Park\r\n8   Li    Rome    \r\n\x1a");
  // More rows than a shard holds: every shard's manifest line under the names.
  const ProgramResult two =
      RunProgram(Zolconv(), {"-d", ",", "--header", "--shard-records", "1", "in.csv", "two.zolc"}, {}, dir.path());
  ASSERT_EQ(two.exitCode, 0) << two.err;
  EXPECT_EQ(dir.Read("two.zolc").substr(dir.Read("two.zolc").find("shard\t")),
            "shard\ttwo.1.txt\ttwo.1.zol\nshard\ttwo.2.txt\ttwo.2.zol\n");
  const struct {
    std::string input;
    std::string err;
  } refused[] = {
      {"a,b,A\n1,2,3\n", "in.csv: line 1 (the header): column 3's name \"A\": the name of column 1 too (letter case aside)"},
      {"a, ,c\n1,2,3\n", "in.csv: line 1 (the header): column 2's name \"\": a name is needed"},
      {"a,b=c\n1,2\n", "in.csv: line 1 (the header): column 2's name \"b=c\": an \"=\" or \",\" in it"},
      {"a,b\n1,2,3\n", "in.csv: line 1 (the header): 2 names, but the rows have 3 columns"},
      {"a,b,c,d\n1,2,3\n", "in.csv: line 1 (the header): 4 names, but the rows have 3 columns"},
      {"a,b,c\n", "in.csv holds no rows after its header: nothing to index"},
  };
  for (const auto& c : refused) {
    dir.Write("in.csv", c.input);
    const ProgramResult r = RunProgram(Zolconv(), {"-d", ",", "--header", "in.csv", "people.zolc"}, {}, dir.path());
    EXPECT_EQ(r.exitCode, 2) << c.input;
    EXPECT_EQ(r.err, "zolconv: " + c.err + "\n");
  }
  EXPECT_EQ(dir.Read("people.zolc"), manifest);
  EXPECT_EQ(dir.Read("people.1.txt"), "7   Smith Oak Park\r\n8   Li    Rome    \r\n\x1a");
}

TEST(Zolconv, CommandLine) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {{"in"}, 2, "zolconv: an input file and an output file are needed\nTry 'zolconv --help' for more information.\n"},
      {{"-w", "0", "in", "out"}, 2, "zolconv: invalid width \"0\"\nTry 'zolconv --help' for more information.\n"},
      {{"-k", "1", "in", "out"},
       2,
       "zolconv: -k needs delimited columns (-d)\nTry 'zolconv --help' for more information.\n"},
      {{"--header", "in", "out"},
       2,
       "zolconv: --header needs delimited columns (-d)\nTry 'zolconv --help' for more information.\n"},
      {{"missing", "out"}, 2, "zolconv: missing: No such file or directory\n"},
      {{"--version"}, 0, ""},
      {{"--help"}, 0, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const ProgramResult r = RunProgram(Zolconv(), c.args, {}, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  EXPECT_NE(RunProgram(Zolconv(), {"--help"}).out.find("Usage: zolconv [options] IN OUT"), std::string::npos);
  for (const char* option : {"--help", "--version"}) {
    const ProgramResult full = RunProgram("/bin/sh", {"-c", "exec \"$0\" " + std::string(option) + " >/dev/full", Zolconv()});
    EXPECT_EQ(full.exitCode, 2) << option;
    EXPECT_EQ(full.err, "zolconv: cannot write: No space left on device\n") << option;
  }
}

}  // namespace
