// The survey and the key spec, run through the built program: every way a
// data file, an option or a key spec is refused, and the boundary cases that
// pass. A refusal leaves nothing but the data file in the folder.
#include <filesystem>

#include <gtest/gtest.h>

#include "testing/builder_runs.h"

namespace {

// Numbers the texts from 1 so that no two are alike, then pads each with x to exactly `width`
// columns; a smaller width would cut the number. DataFileBytes adds the line ends and the end
// byte.
std::string Records(int count, int width) {
  std::vector<std::string> texts;
  for (int i = 1; i <= count; ++i) {
    std::string text = "REC " + std::to_string(i) + " ";
    text.resize(width, 'x');
    texts.push_back(text);
  }
  return DataFileBytes(texts);
}

// A file of `size` bytes that begins with `head` and reads as zeros after it,
// without writing them.
void WriteSparse(const TempDir& dir, const std::string& name, const std::string& head, std::uintmax_t size) {
  // The head must be written first, since the resize only extends what is there. The last byte
  // therefore reads as zero, not Ctrl-Z, and the large files below are counted all the same. A
  // size below the head's length would cut the head.
  dir.Write(name, head);
  std::filesystem::resize_file(dir.File(name), size);
}

// One refused run. The code and text make up the report expected on the screen; standard error is
// expected to repeat that report after "zoldexp: " unless `err` gives the whole line.
struct Refusal {
  const char* what;
  // An empty string alone means a data file of 0 bytes, which is refused with 120, while a missing
  // file gives 71.
  std::string data;  // "" with noData: no data file at all
  std::vector<std::string> args;
  int code;
  std::string text;
  bool noData = false;
  std::string err = "";  // standard error's line where it says more than the report
};

// Standard error's line for a data file that is not one.
std::string NotADataFile(const std::string& reason) {
  return "zoldexp: data.txt is not a data file: " + reason +
         " (a data file holds records of one length, each ending in CR LF, then one Ctrl-Z; zolconv makes one from"
         " ordinary text)\n";
}
const std::string NoLineFeed = NotADataFile("no line feed in its first 4096 bytes");
const std::string TooLong = "zoldexp: " + CrashLine(27, "- key is too long") + " (a zol field is at most 256 columns wide)\n";

// Each record is 80 columns plus CR LF, and the end byte follows the last: 100 * 82 + 1 = 8201.
const std::string Hundred80 = Records(100, 80);  // RecLen 82, 8201 bytes

TEST(Survey, RefusesBadFilesOptionsAndKeySpecs) {
  // An option's number excludes the CR LF, so -2 gives length 0, and 4095 or $FFF gives 4097, one
  // past the limit. Dropping the first byte shortens only the first record, which sets the length
  // to 81, and the remaining bytes no longer divide evenly. Numbers in a key spec are cut to four
  // characters: 12345-20000 is read as 1234-2000, 767 columns, and 28-30 after the first dash is
  // reported as 28-3. The range 0-1 breaks two rules and shows which is tested first.
  const std::vector<Refusal> cases = {
      {"data file missing", "", {"nosuch.txt", "out.zol", "1-3"}, 71, "NOSUCH.TXT", true,
       "zoldexp: " + CrashLine(71, "nosuch.txt") + " - No such file or directory\n"},
      {"option not a number", Hundred80, {"data.txt", "out.zol", "1-3", "-F=8O"}, 100, "8O"},
      {"option without number", Hundred80, {"data.txt", "out.zol", "1-3", "-F="}, 100, ""},
      {"option giving length 0", Hundred80, {"data.txt", "out.zol", "1-3", "-F=-2"}, 100, "-2"},
      {"option giving length below 0", Hundred80, {"data.txt", "out.zol", "1-3", "-F=-9"}, 100, "-9"},
      {"option giving length 4097", Hundred80, {"data.txt", "out.zol", "1-3", "-F=4095"}, 100, "4095"},
      {"hex option giving length 4097", Hundred80, {"data.txt", "out.zol", "1-3", "/L:$FFF"}, 100, "$FFF"},
      {"empty file", "", {"data.txt", "out.zol", "1-3"}, 120, ""},
      {"one-byte file", "\x1a", {"data.txt", "out.zol", "1-3"}, 120, ""},
      {"no LF in the first 4096 bytes", std::string(5000, 'A'), {"data.txt", "out.zol", "1-3"}, 90, "", false, NoLineFeed},
      {"first LF at byte 4097", std::string(4096, 'A') + "\n\x1a", {"data.txt", "out.zol", "1-3"}, 90, "", false, NoLineFeed},
      {"short file without LF", "ABCDEFG", {"data.txt", "out.zol", "1-3"}, 90, "", false, NoLineFeed},
      {"one byte more", Hundred80 + "x", {"data.txt", "out.zol", "1-3"}, 13, "DATA.TXT", false,
       NotADataFile("its length is not whole records of 82 bytes and one Ctrl-Z")},
      {"one byte less", Hundred80.substr(1), {"data.txt", "out.zol", "1-3"}, 13, "DATA.TXT", false,
       NotADataFile("its length is not whole records of 81 bytes and one Ctrl-Z")},
      {"nine pieces", Hundred80, {"data.txt", "out.zol", "1-3,1-3,1-3,1-3,1-3,1-3,1-3,1-3,1-3"}, 150, ""},
      {"eight pieces", Hundred80, {"data.txt", "out.zol", "1-3,1-3,1-3,1-3,1-3,1-3,1-3,1-3"}, 151, ""},
      {"from not a number", Hundred80, {"data.txt", "out.zol", "a-28,1-3"}, 20, "a"},
      {"to not a number", Hundred80, {"data.txt", "out.zol", "1-x,1-3"}, 21, "x"},
      {"leading comma", Hundred80, {"data.txt", "out.zol", ",8-28"}, 22, ""},
      {"two commas in a row", Hundred80, {"data.txt", "out.zol", "8-28,,39-45"}, 22, ""},
      {"piece without dash", Hundred80, {"data.txt", "out.zol", "8,1-3"}, 22, "8"},
      {"last from not a number", Hundred80, {"data.txt", "out.zol", "a-28"}, 23, "a"},
      {"split at the first dash", Hundred80, {"data.txt", "out.zol", "8-28-30"}, 24, "28-3"},
      {"trailing comma", Hundred80, {"data.txt", "out.zol", "8-28,"}, 25, ""},
      {"last piece without dash", Hundred80, {"data.txt", "out.zol", "8"}, 25, "8"},
      {"two columns", Hundred80, {"data.txt", "out.zol", "1-3,8-9"}, 26, "- they must be at least 3 chars"},
      {"width tested first", Hundred80, {"data.txt", "out.zol", "0-1"}, 26, "- they must be at least 3 chars"},
      {"257 columns", Hundred80, {"data.txt", "out.zol", "1-257"}, 27, "- key is too long", false, TooLong},
      {"numbers cut to 4 digits", Hundred80, {"data.txt", "out.zol", "12345-20000"}, 27, "- key is too long", false,
       TooLong},
      {"into the CR LF", Hundred80, {"data.txt", "out.zol", "60-80,60-81"}, 28,
       "- key is bigger than datafile record", false,
       "zoldexp: " + CrashLine(28, "- key is bigger than datafile record") +
           " (its records hold 80 columns before their CR LF)\n"},
      {"column 0", Hundred80, {"data.txt", "out.zol", "0-5"}, 29, "- key is less than 1"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Written even when the data is empty, so that the empty file exists.
    if (!c.noData) dir.Write("data.txt", c.data);
    const ProgramResult run = RunZoldexp(dir, c.args);
    EXPECT_EQ(run.exitCode, 1);
    // The banner on row 20 and the report on row 22 must carry the same code.
    EXPECT_EQ(run.Line(20), CrashBanner(c.code));
    EXPECT_EQ(run.Line(22), CrashLine(c.code, c.text));
    EXPECT_EQ(run.err, c.err.empty() ? "zoldexp: " + CrashLine(c.code, c.text) + "\n" : c.err);
    // Compares the whole folder, so a leftover temporary file fails the test as surely as an
    // out.zol would.
    EXPECT_EQ(FolderEntries(dir.path()), c.noData ? std::set<std::string>{} : std::set<std::string>{"data.txt"});
  }
}

// Sparse files, counted from their size alone. 999990 records pass the
// survey (the key spec then stops the run), one record more is too many, and
// a file above 2 GiB is counted exactly.
TEST(Survey, CountsLargeFilesExactly) {
  struct Large {
    std::uintmax_t records;
    int recLen;
    const char* keySpec;
    int code;
    std::string text;
  };
  // The key specs reach past the record on purpose: length 5 holds 3 columns and length 4096 holds
  // 4094. Code 28 thus shows that the count was accepted, without building a large index. The
  // third file has 600000 * 4096 + 1 = 2457600001 bytes, more than a signed 32-bit number holds.
  const std::vector<Large> cases = {
      {999990, 5, "1-4", 28, "- key is bigger than datafile record"},
      {999991, 5, "1-4", 140, ""},
      {600000, 4096, "4000-4095", 28, "- key is bigger than datafile record"},
  };
  for (const Large& c : cases) {
    SCOPED_TRACE(c.records);
    TempDir dir;
    // One real record is enough, because its line feed gives the record length; the rest of the
    // file stays unwritten.
    const std::string record = std::string(c.recLen - 2, 'A') + "\r\n";
    // The added 1 stands for the end byte. The product is computed in the wide type of `records`,
    // so it does not overflow an int.
    WriteSparse(dir, "data.txt", record, c.records * c.recLen + 1);
    const ProgramResult run = RunZoldexp(dir, {"data.txt", "out.zol", c.keySpec});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.Line(20), CrashBanner(c.code));
    EXPECT_EQ(run.Line(22), CrashLine(c.code, c.text));
    // Only the refusal for a key past the record adds the column limit, which is the record length
    // less CR LF.
    const std::string limit =
        c.code == 28 ? " (its records hold " + std::to_string(c.recLen - 2) + " columns before their CR LF)" : "";
    EXPECT_EQ(run.err, "zoldexp: " + CrashLine(c.code, c.text) + limit + "\n");
  }
}

// One run that must succeed, with the header text it must leave. Numbers are right-aligned: six
// characters for the record length, then seven from-to pairs of four characters each, 56 in all.
struct Accepted {
  const char* what;
  std::string data;
  std::vector<std::string> args;
  std::string recLenField;  // header bytes 46..51
  std::string fieldsText;   // header bytes 52..107
  bool noRecords = false;
};

TEST(Survey, AcceptsTheBoundaries) {
  // A pair that the key spec does not use is stored as two zeros, so every case spells out all
  // seven pairs.
  const std::string unused = "   0   0";
  // These sit just inside the limits refused above: 4094 letters plus CR LF put the first line
  // feed at byte 4096, and seven ranges fill the header. A file with only the end byte has no line
  // feed to measure, so its length comes from the option, 80 + 2 = 82.
  const std::vector<Accepted> cases = {
      {"first LF at byte 4096", std::string(4094, 'A') + "\r\n\x1a", {"data.txt", "out.zol", "1-3"}, "  4096",
       "   1   3" + unused + unused + unused + unused + unused + unused},
      {"option giving 4096", std::string(4094, 'A') + "\r\n\x1a", {"data.txt", "out.zol", "4092-4094", "-F=4094"},
       "  4096", "40924094" + unused + unused + unused + unused + unused + unused},
      {"only the end byte, with option", "\x1a", {"data.txt", "out.zol", "60-80", "-F=80"}, "    82",
       "  60  80" + unused + unused + unused + unused + unused + unused, true},
      {"letters before the number", Hundred80, {"data.txt", "out.zol", "1-80", "XYZ80"}, "    82",
       "   1  80" + unused + unused + unused + unused + unused + unused},
      {"seven ranges", Hundred80, {"data.txt", "out.zol", "1-3,4-6,7-9,10-12,13-15,16-18,78-80"}, "    82",
       "   1   3   4   6   7   9  10  12  13  15  16  18  78  80"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("data.txt", c.data);
    const ProgramResult run = RunZoldexp(dir, c.args);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::string zoldex = dir.Read("out.zol");
    // All these files are small enough for one group of 517120 bytes. The size is asserted before
    // the substr calls, which would throw on a file that is too short.
    ASSERT_EQ(zoldex.size(), 517120u);
    EXPECT_EQ(zoldex.substr(46, 6), c.recLenField);
    EXPECT_EQ(zoldex.substr(52, 56), c.fieldsText);
    // With no records no bit may be set, so everything after the count, from byte 116 to the end,
    // must still be the zeros of the pre-sizing.
    if (c.noRecords) {
      EXPECT_EQ(zoldex.substr(108, 8), "       0");
      EXPECT_EQ(zoldex.find_first_not_of('\0', 116), std::string::npos);
    }
  }
}

}  // namespace
