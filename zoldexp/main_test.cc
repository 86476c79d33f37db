// The builder as a user meets it: the final screen that a script reads from
// standard output after the syntax screen and after a complete build.
#include <cctype>
#include <filesystem>

#include <gtest/gtest.h>

#include "zoldexp/builder_testing.h"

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
  dir.Write("demo.txt", DataFileOf({"11111 JANE DOE           TIPPLE CORP                NEW YORK          ",
                                    "22222 BOB SMITH          WINGS & FEATHERS, INC      INDIANA           "}));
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
  EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"demo.txt", "DEMO.ZOL"}));
}

// The names are cut to 40 characters before they are upper-cased and used;
// the header records the data file's name as the builder took it.
TEST(Main, NamesAreCutTo40AndUpperCased) {
  const std::string name40 = "sub/" + std::string(32, 'n') + ".txt";
  TempDir dir;
  std::filesystem::create_directory(dir.File("sub"));
  dir.Write(name40, DataFileOf({"ABCDEF"}));
  const ProgramResult run = RunZoldexp(dir, {name40 + "extra", "out.zol", "1-6"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  std::string upper = name40;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(dir.Read("OUT.ZOL").substr(0, 40), upper);
  EXPECT_EQ(run.Line(3), "Data file  : " + upper);
}

}  // namespace
