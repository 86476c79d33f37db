// The builder as a user meets it: the final screen that a script reads from
// standard output after the syntax screen and after a complete build.
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include <gtest/gtest.h>

#include "testing/builder_runs.h"

namespace {

std::string Screen(const std::vector<std::pair<int, std::string>>& rows) {
  std::vector<std::string> lines(25);
  for (const auto& [row, text] : rows) lines[row - 1] = text;
  std::string screen;
  for (const std::string& line : lines) screen += line + "\n";
  return screen;
}

const std::string StartRow = "Progam: ZOLDEXP" + std::string(44, ' ') + "Version: 1.A";

TEST(Main, FewerThanThreeArgumentsOrHelpShowTheSyntax) {
  const std::string syntax = Screen({{1, StartRow},
                                     {8, "Basic syntax is:"},
                                     {10, "         ZOLDEXP  <infile>  <outfile>  <keyspec>  [-F=nnn]"},
                                     {14, "An example might be:"},
                                     {16, "         ZOLDEXP  CUSTFILE.TXT  CUSTFILE.ZOL  8-28,39-45,52-57"}});
  struct Case { std::vector<std::string> args; int exitCode; };
  const Case cases[] = {{{}, 1}, {{"data.txt", "out.zol"}, 1}, {{"-h"}, 0}, {{"--help", "b", "c"}, 0}};
  for (const auto& [args, exitCode] : cases) {
    SCOPED_TRACE(args.empty() ? "" : args[0]);
    TempDir dir;
    const ProgramResult run = RunZoldexp(dir, args);
    EXPECT_EQ(run.exitCode, exitCode);
    EXPECT_EQ(run.out, syntax);
    EXPECT_TRUE(FolderEntries(dir.path()).empty());
  }
}

TEST(Main, CompleteBuildScreen) {
  TempDir dir;
  dir.Write("demo.txt", DataFileBytes({DemoRecords[0], DemoRecords[1]}));
  const ProgramResult run = RunZoldexp(dir, {"demo.txt", "demo.zol", "7-24,26-51,53-68", "-F=70", "ignored"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, Screen({{1, StartRow},
                             {3, "Data file  : DEMO.TXT"},
                             {4, "Zol  file  : DEMO.ZOL"},
                             {6, "Key fields : 7-24,26-51,53-68"},
                             {9, "Total data records in file :          2"},
                             {10, "Data records read in so far:          2   100%"},
                             {12, "Triplets in work array      :         0"},
                             {13, "Writing work array to zoldex:         0"},
                             {22, "Zoldexing completed successfully."}}));
  EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"demo.txt", "demo.zol"}));
}

// The names are taken as written: the files opened and created are the ones
// named, the header records the data file's name as written, and only the
// screen shows them upper-cased. Letter case is ignored only for a name that
// does not exist as written and that one file alone matches.
TEST(Main, NamesAreTakenAsWritten) {
  const std::string name40 = "sub/" + std::string(32, 'n') + ".txt";
  struct Case {
    const char* what;
    std::vector<std::string> files;  // besides sub/
    std::vector<std::string> args;
    std::string indexed, built;  // the data file indexed, the zoldex made
  };
  const Case cases[] = {
      {"40 characters", {name40}, {name40, "Out.Zol", "1-6"}, name40, "Out.Zol"},
      {"the exact name wins", {"data.txt", "DATA.TXT"}, {"data.txt", "x.zol", "1-6"}, "data.txt", "x.zol"},
      {"... upper-cased too", {"data.txt", "DATA.TXT"}, {"DATA.TXT", "x.zol", "1-6"}, "DATA.TXT", "x.zol"},
      {"one match but for case", {"data.txt"}, {"DATA.TXT", "X.ZOL", "1-6"}, "data.txt", "X.ZOL"},
      {"an old zoldex but for case", {"data.txt", "x.zol"}, {"data.txt", "X.ZOL", "1-6"}, "data.txt", "x.zol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directory(dir.File("sub"));
    for (const std::string& file : c.files)
      dir.Write(file, file.ends_with(".zol") ? ZoldexHeadedText("old") : DataFileBytes({"QQQQQQ"}));
    dir.Write(c.indexed, DataFileBytes({"ABCDEF"}));
    const ProgramResult run = RunZoldexp(dir, c.args);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(dir.Read(c.built).substr(0, 40), c.args[0] + std::string(40 - c.args[0].size(), ' '));
    std::string upper = c.args[0];
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(run.Line(3), "Data file  : " + upper);
    // The zoldex indexes the file named, and a search through it opens that
    // very file: the record is found.
    const ProgramResult found = RunProgram(ProgramPath("ZOLFIND"), {"-c", c.built, "1ABCDEF"}, "", dir.path());
    EXPECT_EQ(found.out, "1\n") << found.err;
    for (const std::string& file : c.files) {
      if (file == c.indexed || file == c.built) continue;
      EXPECT_EQ(dir.Read(file), file.ends_with(".zol") ? ZoldexHeadedText("old") : DataFileBytes({"QQQQQQ"})) << file;
    }
  }
}

// A name that its 40-character field would cut, or that two files match but
// for letter case, is refused before any file is touched.
TEST(Main, NamesThatCouldMeanAnotherFileAreRefused) {
  const std::string name40 = "customer_records_for_the_year_2024_final";
  const std::string long41 = std::string(37, 'd') + ".txt";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"zoldex name of 44", {"data.txt", name40 + ".zol", "1-6"}, 110,
       "CUSTOMER_RECORDS_FOR_THE_YEAR_2024_FINAL.ZOL - longer than the 40 characters a file name may have"},
      {"data name of 41", {long41, "x.zol", "1-6"}, 71,
       std::string(37, 'D') + ".TXT - longer than the 40 characters a file name may have"},
      {"two data files but for case", {"twice.txt", "x.zol", "1-6"}, 71,
       "TWICE.TXT - two or more files have this name but for letter case"},
      {"two zoldex files but for case", {"data.txt", "twice.zol", "1-6"}, 110,
       "TWICE.ZOL - two or more files have this name but for letter case"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::set<std::string> files = {"data.txt", name40, long41, "Twice.txt", "TWICE.TXT", "Twice.zol", "TWICE.ZOL"};
    for (const std::string& file : files) dir.Write(file, DataFileBytes({"ABCDEF"}));
    const ProgramResult run = RunZoldexp(dir, c.args);
    EXPECT_EQ(run.exitCode, 1);
    std::string report;  // rows 22 on, as the text wraps
    for (int row = 22; row <= 25; ++row) report += run.Line(row) + std::string(80 - run.Line(row).size(), ' ');
    EXPECT_EQ(report.substr(0, report.find_last_not_of(' ') + 1), CrashLine(c.code, c.text));
    EXPECT_EQ(FolderEntries(dir.path()), files);
    for (const std::string& file : files) EXPECT_EQ(dir.Read(file), DataFileBytes({"ABCDEF"})) << file;
  }
}

// The builder only reads the data file, so a data file its user may not
// write is indexed all the same. Run as root, the build runs as an
// unprivileged user, for whom the mode bits hold.
TEST(Main, ADataFileThatMayOnlyBeReadIsIndexed) {
  TempDir dir;
  dir.Write("data.txt", DataFileBytes({"ABCDEF", "GHIJKL"}));
  std::filesystem::permissions(dir.File("data.txt"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
  std::vector<std::string> command = {ProgramPath("ZOLDEXP"), "data.txt", "x.zol", "1-6"};
  std::string program = command.front();
  if (::geteuid() == 0) {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    program = "/usr/bin/setpriv";
    command.insert(command.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "no setpriv to run as another user";
  } else {
    command.erase(command.begin());
  }
  const ProgramResult run = RunProgram(program, command, "", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"data.txt", "x.zol"}));
}

}  // namespace
