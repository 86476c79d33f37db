// The example program run as its reader would run it, from another folder
// than its zoldex's, and the README showing the very same code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/datagen.h"
#include "testing/refused_call.h"
#include "testing/run_program.h"

namespace {

std::string SourceFile(const std::string& name) {
  const char* root = std::getenv("ZOL_SOURCE_DIR");
  EXPECT_NE(root, nullptr);
  std::ifstream in(std::string(root ? root : ".") + "/" + name);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ExampleTest, PrintsWhatAPlainScanFindsForAZoldexElsewhere) {
  TempDir dir;
  const std::string data = GenerateData(5000);
  std::filesystem::create_directory(dir.File("data"));
  dir.Write("data/DATA.TXT", data);
  ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"DATA.TXT", "DATA.ZOL", GenKeySpec}, {}, dir.File("data"))
                .exitCode,
            0);
  std::string expected;
  for (std::int32_t r : ScanMatches(data, {{3, "FLORI"}}))
    expected += data.substr(std::size_t(r - 1) * GenRecLen, GenRecLen - 2) + "\n";
  ASSERT_FALSE(expected.empty());

  const ProgramResult found = RunProgram(ProgramPath("ZOLSEARCH"), {"data/DATA.ZOL", "3Flori"}, {}, dir.path());
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_TRUE(found.out == expected);
  EXPECT_EQ(found.err, "");

  struct Failure {
    std::string zoldex;
    std::string err;
  };
  std::string damaged = dir.Read("data/DATA.ZOL");
  dir.Write("data/BAD.ZOL", damaged.replace(40, 6, "2     "));  // a group count left-aligned
  const Failure failures[] = {
      {"NONE.ZOL", "search: cannot open zoldex file NONE.ZOL: No such file or directory\n"},
      {"data/BAD.ZOL", "search: There appears to be damage to the zoldex file: data/BAD.ZOL\n"},
  };
  for (const Failure& f : failures) {
    const ProgramResult r = RunProgram(ProgramPath("ZOLSEARCH"), {f.zoldex, "3Flori"}, {}, dir.path());
    EXPECT_EQ(r.exitCode, 2) << f.zoldex;
    EXPECT_EQ(r.out, "") << f.zoldex;
    EXPECT_EQ(r.err, f.err);
  }

  // A read that the system refuses reaches the program's failure sink too:
  // its line once, after the records printed before it, and its exit code.
  for (const char* when : {"1", "3", "5+"}) {
    SCOPED_TRACE(std::string("read ") + when);
    const ProgramResult r =
        RunFailingCall("pread64@/data/DATA.ZOL", "EIO", when, ProgramPath("ZOLSEARCH"), {"data/DATA.ZOL", "3Flori"}, {}, dir.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, expected.substr(0, r.out.size()));
    EXPECT_EQ(r.err, "search: There appears to be damage to the zoldex file: data/DATA.ZOL: Input/output error\n");
  }
}

TEST(ExampleTest, TheReadmeShowsTheProgramAsItIs) {
  std::string code = SourceFile("examples/search.cc");
  code.erase(0, code.find("#include"));  // the README says in prose what the opening comment says
  ASSERT_FALSE(code.empty());
  EXPECT_NE(SourceFile("README.md").find(code), std::string::npos)
      << "README.md no longer holds the code of examples/search.cc";
}

}  // namespace
