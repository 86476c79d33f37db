// The five programs' shared command line, run as a user runs them: one
// version, the project's, in every --version; help and version answered
// before the rest of the command line is looked at; a refused option worded
// alike, with the hint; help or version that cannot be written is an error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_program.h"

namespace {

struct Program {
  const char* name;
  const char* variable;  // the environment variable that names the built program
};

constexpr Program Programs[] = {
    {"zoldexp", "ZOLDEXP"}, {"zoldemo", "ZOLDEMO"}, {"zolfind", "ZOLFIND"},
    {"zolcheck", "ZOLCHECK"}, {"zolconv", "ZOLCONV"},
};
// The programs that take options (zoldexp's arguments are the words of its
// command tail).
constexpr Program WithOptions[] = {Programs[1], Programs[2], Programs[3], Programs[4]};

ProgramResult RunIn(const Program& p, const std::vector<std::string>& args) {
  TempDir dir;  // nothing may be written, and nothing is there to be read
  return RunProgram(ProgramPath(p.variable), args, {}, dir.path());
}

TEST(CommandLine, EveryProgramReportsTheProjectsVersion) {
  for (const Program& p : Programs) {
    const ProgramResult r = RunIn(p, {"--version"});
    EXPECT_EQ(r.exitCode, 0) << p.name;
    EXPECT_EQ(r.out, std::string(p.name) + " " ZOL_VERSION "\n");
    EXPECT_EQ(r.err, "") << p.name;
  }
}

TEST(CommandLine, HelpAndVersionThatCannotBeWrittenAreAnError) {
  for (const Program& p : Programs) {
    for (const char* option : {"--help", "--version"}) {
      if (std::string(p.name) == "zoldexp" && std::string(option) == "--help") continue;  // a screen
      const ProgramResult r =
          RunProgram("/bin/sh", {"-c", "exec \"$0\" " + std::string(option) + " >/dev/full", ProgramPath(p.variable)});
      EXPECT_EQ(r.exitCode, 2) << p.name << ' ' << option;
      EXPECT_EQ(r.err, std::string(p.name) + ": cannot write: No space left on device\n") << p.name << ' ' << option;
    }
  }
}

TEST(CommandLine, HelpAndVersionAreAnsweredBeforeTheRestIsLookedAt) {
  for (const Program& p : WithOptions) {
    const ProgramResult help = RunIn(p, {"--help", "--no-such-option", "a", "b", "c"});
    EXPECT_EQ(help.exitCode, 0) << p.name << ": " << help.err;
    EXPECT_EQ(help.out.substr(0, 7 + std::string(p.name).size()), "Usage: " + std::string(p.name)) << p.name;
    const ProgramResult version = RunIn(p, {"-h", "--version"});
    EXPECT_EQ(version.out.substr(0, 6), "Usage:") << p.name;  // the first asked is answered
  }
  const ProgramResult zoldexp = RunIn(Programs[0], {"--version", "NO.TXT", "NO.ZOL", "1-3"});
  EXPECT_EQ(zoldexp.exitCode, 0);
  EXPECT_EQ(zoldexp.out, "zoldexp " ZOL_VERSION "\n");
}

TEST(CommandLine, ARefusedOptionIsWordedAlikeWithTheHint) {
  for (const Program& p : WithOptions) {
    const std::string hint = "Try '" + std::string(p.name) + " --help' for more information.\n";
    const struct {
      std::vector<std::string> args;
      std::string message;
    } cases[] = {
        {{"--no-such-option"}, "unknown option --no-such-option"},
        {{"-Q"}, "unknown option -Q"},
        {{"--version=2"}, "option --version takes no argument"},
    };
    for (const auto& c : cases) {
      const ProgramResult r = RunIn(p, c.args);
      EXPECT_EQ(r.exitCode, 2) << p.name;
      EXPECT_EQ(r.err, std::string(p.name) + ": " + c.message + "\n" + hint);
      EXPECT_EQ(r.out, "") << p.name;
    }
  }
}

}  // namespace
