// Field names run as a user runs them: a CSV with a header row made into a
// collection of three shards by zolconv --header, built by zoldexp and
// searched by zolfind with name=text keys, which give what the same keys by
// zol field digit give and what a plain scan of the CSV's rows finds, in
// every form a key takes; --json, --csv and --fields by the names; the
// errors that name an unknown name; a name that begins with a digit taken as
// a name; and zolcheck's report listing the names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/datagen.h"
#include "testing/run_program.h"

namespace {

// Cut into shards of 4000 records by SetUpTestSuite, 9000 rows make shards of 4000, 4000 and 1000.
// The shard arithmetic in the tests below counts on these sizes, so the two numbers must change
// together.
constexpr std::int32_t Rows = 9000;
const char* const Header = "Id,Name,Company,State";
// Columns count from 1 and both ends are included, in the order of Header's names. One column
// separates each field from the next, and the first three ranges are also the columns the tests
// expect in the converted collection.
const GenField Columns[] = {{1, 5}, {7, 24}, {26, 51}, {53, 68}};

// Strips blanks only. Text that is all blanks gives "", and that early answer is also what keeps
// find_last_not_of from finding nothing.
std::string Trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Each generated record's four columns, trimmed: the CSV's rows.
std::vector<std::vector<std::string>> RowsOf(const std::string& data) {
  std::vector<std::vector<std::string>> rows;
  // Steps by whole records, so bytes at the end that are fewer than a record make no row.
  for (std::size_t at = 0; at + GenRecLen <= data.size(); at += GenRecLen) {
    auto& row = rows.emplace_back();
    // A first column counted from 1 becomes an offset from 0: {7, 24} reads 18 bytes starting 6
    // bytes into the record.
    for (const GenField& c : Columns) row.push_back(Trimmed(data.substr(at + std::size_t(c.first - 1), std::size_t(c.last - c.first + 1))));
  }
  return rows;
}

std::string CsvOf(const std::vector<std::vector<std::string>>& rows) {
  std::string csv = std::string(Header) + "\n";
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Every value is quoted, so a comma within one does not split it into two fields.
      csv += i ? ",\"" : "\"";
      csv += row[i];
      csv += '"';
    }
    csv += '\n';
  }
  return csv;
}

// The collection is built once for the suite and shared through the two static members: work_
// holds the files, and rows_ the same rows in memory as the independent answer to compare with.
// Tests may add files to work_ but must leave people.zolc and its shards as they are, since the
// other tests search them too.
class NamesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = std::make_unique<TempDir>();
    rows_ = std::make_unique<std::vector<std::vector<std::string>>>(RowsOf(GenerateData(Rows, 3)));
    std::filesystem::create_directory(work_->File("c"));
    work_->Write("people.csv", CsvOf(*rows_));
    ::setenv("ZOL_SHARD_RECORDS", "4000", 1);
    // ZOL_SHARD_RECORDS is in the environment only around this run, so the programs run afterwards
    // do not inherit it.
    const ProgramResult converted =
        RunProgram(ProgramPath("ZOLCONV"), {"-d", ",", "--header", "people.csv", "c/people.zolc"}, {}, work_->path());
    ::unsetenv("ZOL_SHARD_RECORDS");
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    // The first line zolconv prints is passed on as zoldexp's field argument, so the zol fields
    // get the columns the converter really chose.
    const std::string keySpec = converted.out.substr(0, converted.out.find('\n'));
    const ProgramResult built = RunProgram(ProgramPath("ZOLDEXP"), {"c/people.zolc", keySpec}, {}, work_->path());
    ASSERT_EQ(built.exitCode, 0) << built.err;
  }
  static void TearDownTestSuite() {
    work_.reset();
    rows_.reset();
  }

  static ProgramResult Find(std::vector<std::string> args) {
    // With -d naming the collection, every operand a test passes is a key; otherwise the first
    // would be taken for the zoldex.
    args.insert(args.begin(), {"-d", "c/people.zolc"});
    return RunProgram(ProgramPath("ZOLFIND"), args, {}, work_->path());
  }

  // "N:ID" for each row in which every (column from 1, upper-case text)
  // holds, as zolfind -n --fields 1 lists them.
  static std::string Scan(const std::vector<std::pair<int, std::string>>& wanted) {
    std::string out;
    for (std::size_t r = 0; r < rows_->size(); ++r) {
      const auto& row = (*rows_)[r];
      // Both the column and the record number count from 1, and the record number runs on across
      // shards: row 4000 of the vector is record 4001, the first of the second shard. The match is
      // case-sensitive, so the text wanted must be in the data's upper case.
      if (std::all_of(wanted.begin(), wanted.end(), [&](const auto& w) { return row[std::size_t(w.first - 1)].find(w.second) != std::string::npos; }))
        out += std::to_string(r + 1) + ":" + row[0] + "\n";
    }
    return out;
  }

  static std::unique_ptr<TempDir> work_;
  static std::unique_ptr<std::vector<std::vector<std::string>>> rows_;
};

std::unique_ptr<TempDir> NamesTest::work_;
std::unique_ptr<std::vector<std::vector<std::string>>> NamesTest::rows_;

// Each case gives the same search three ways: by name, by digit, and as column and text pairs for
// Scan. The cases cover one key, two keys that must both match with the names in other letter
// cases, and keys given with -e.
TEST_F(NamesTest, NameKeysFindWhatDigitKeysAndAScanFind) {
  const struct {
    std::vector<std::string> named, numbered;
    std::vector<std::pair<int, std::string>> wanted;
  } cases[] = {
      {{"State=texas"}, {"4texas"}, {{4, "TEXAS"}}},
      {{"name=smith", "STATE=ohio"}, {"2smith", "4ohio"}, {{2, "SMITH"}, {4, "OHIO"}}},
      {{"-e", "company=inc", "-e", "id=12"}, {"-e", "3inc", "-e", "112"}, {{3, "INC"}, {1, "12"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> named = {"-n", "--fields", "1"}, numbered = named;
    named.insert(named.end(), c.named.begin(), c.named.end());
    numbered.insert(numbered.end(), c.numbered.begin(), c.numbered.end());
    const ProgramResult byName = Find(named), byNumber = Find(numbered);
    const std::string expected = Scan(c.wanted);
    // Without this check a text that occurs nowhere would let three empty results agree and prove
    // nothing.
    ASSERT_FALSE(expected.empty()) << c.named[0];
    // Compared inside EXPECT_TRUE so that a mismatch prints the first 200 bytes and not two
    // listings of thousands of lines.
    EXPECT_TRUE(byName.out == expected) << c.named[0] << ": " << byName.err << byName.out.substr(0, 200);
    EXPECT_TRUE(byNumber.out == expected) << c.numbered[0] << ": " << byNumber.err;
  }
}

TEST_F(NamesTest, EveryFormOfAKeyTakesAName) {
  // Each line of a key file is an alternative of its own, so these two files ask for Texas or
  // Smith, not for both at once.
  work_->Write("named.keys", "state=texas\nName=smith\n");
  work_->Write("numbered.keys", "4texas\n2smith\n");
  const struct {
    std::vector<std::string> named, numbered;
  } cases[] = {
      {{"state=texas", "--or", "name=jones"}, {"4texas", "--or", "2jones"}},
      {{"name=smith", "--not", "state=texas"}, {"2smith", "--not", "4texas"}},
      {{"-f", "named.keys"}, {"-f", "numbered.keys"}},
      {{"-E", "name=^(john|mary) "}, {"-E", "2^(john|mary) "}},
      {{"-w", "name=smith"}, {"-w", "2smith"}},
      {{"-x", "state=ohio"}, {"-x", "4ohio"}},
      {{"-c", "-v", "state=a"}, {"-c", "-v", "4a"}},
  };
  for (const auto& c : cases) {
    // Record numbers in the output keep two different records with equal text from passing for the
    // same result.
    std::vector<std::string> named = {"-n"}, numbered = {"-n"};
    named.insert(named.end(), c.named.begin(), c.named.end());
    numbered.insert(numbered.end(), c.numbered.begin(), c.numbered.end());
    const ProgramResult byName = Find(named), byNumber = Find(numbered);
    // Needed beside the comparison: two runs that both failed, or both found nothing, would print
    // equal output.
    EXPECT_EQ(byName.exitCode, 0) << c.named.back() << ": " << byName.err;
    EXPECT_TRUE(byName.out == byNumber.out) << c.named.back() << "\n" << byName.out.substr(0, 200) << "\nby number\n"
                                            << byNumber.out.substr(0, 200);
  }
}

TEST_F(NamesTest, JsonCsvAndFieldsUseTheNames) {
  const std::string first = Scan({{2, "SMITH"}});
  // Scan's text begins "N:ID", and stoul stops at the colon, which leaves the number of the first
  // matching record.
  const std::size_t record = std::stoul(first);
  const auto& row = (*rows_)[record - 1];
  // Taking 1 off before dividing keeps a shard's last record in that shard: record 4000 gives 3999
  // / 4000 + 1 = 1, and record 4001 gives 2.
  const std::string shard = "c/people." + std::to_string((record - 1) / 4000 + 1) + ".zol";
  const ProgramResult json = Find({"--json", "-m", "1", "name=smith"});
  EXPECT_EQ(json.out, "{\"zoldex\":\"" + shard + "\",\"record\":" + std::to_string(record) + ",\"Id\":\"" + row[0] +
                          "\",\"Name\":\"" + row[1] + "\",\"Company\":\"" + row[2] + "\",\"State\":\"" + row[3] + "\"}\n");
  // The list mixes a name, a zol field digit and columns, and all three come out under the header
  // row's spelling in the order asked. The key is a digit key, so the names in the output do not
  // depend on a name key being used.
  const ProgramResult csv = Find({"--csv", "-m", "1", "--fields", "state,1,7-24", "2smith"});
  EXPECT_EQ(csv.out, "zoldex,record,State,Id,Name\r\n" + shard + "," + std::to_string(record) + "," + row[3] + "," +
                         row[0] + "," + row[1] + "\r\n");
  const ProgramResult lines = Find({"-m", "1", "--fields", "STATE,company", "name=smith"});
  EXPECT_EQ(lines.out, row[3] + "\t" + row[2] + "\n");
}

TEST_F(NamesTest, UnknownNamesAreRefusedNamingTheNames) {
  // Adds a named field over columns 2-3, which lie inside Id's 1-5 and are no zol field's columns.
  // The new manifest is put in c/ beside the shards it lists.
  work_->Write("c/odd.zolc", work_->Read("c/people.zolc") + "field\tcode\t2-3\n");
  const std::string names = "(the field names: Id, Name, Company, State)";
  // The cases run through a misspelt name, an unknown name under --not, a name with no text, an
  // unknown --fields item, a named field that is no zol field, a shard searched without its
  // manifest, a collection searched together with such a shard, and a digit out of range.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-d", "c/people.zolc", "sate=texas"}, "key \"sate=texas\": no field is named \"sate\" " + names},
      {{"-d", "c/people.zolc", "1x", "--not", "zip=1"}, "key \"zip=1\": no field is named \"zip\" " + names},
      {{"-d", "c/people.zolc", "state="}, "key \"state=\": no text after the field's name"},
      {{"-d", "c/people.zolc", "--fields", "zip", "1x"},
       "--fields zip: neither a zol field digit 1 to 7 nor columns FROM-TO (such as 7-24), and no field is named "
       "\"zip\" " + names},
      {{"-d", "c/odd.zolc", "code=12"},
       "key \"code=12\": the field code (columns 2-3) is not a zol field of c/people.1.zol (its zol fields: 1 Id, 2 "
       "Name, 3 Company, 4 State)"},
      {{"-d", "c/people.1.zol", "state=texas"},
       "key \"state=texas\": c/people.1.zol has no field names (zolconv --header keeps a CSV's)"},
      {{"-d", "c/people.zolc", "-d", "c/people.1.zol", "state=texas"},
       "key \"state=texas\": c/people.1.zol has no field named \"state\" (it has no field names)"},
      {{"-d", "c/people.zolc", "8x"}, "key \"8x\": a key is a zol field digit 1 to 7 and the text sought, or a "
                                      "field's name, \"=\" and the text"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = RunProgram(ProgramPath("ZOLFIND"), c.args, {}, work_->path());
    // Exit status 2 tells a refusal from a search that found nothing, which would give 1.
    EXPECT_EQ(r.exitCode, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "zolfind: " + c.err);
  }
}

// -S lists each shard as locate -S lists its databases: records, and each
// zol field's columns with its name; a named field that is no zol field
// says so.
TEST_F(NamesTest, StatisticsListEachShardsFieldsWithTheirNames) {
  // Written here again, so that this test also passes when it runs alone or before the one above.
  work_->Write("c/odd.zolc", work_->Read("c/people.zolc") + "field\tcode\t2-3\n");
  const ProgramResult listed = RunProgram(ProgramPath("ZOLFIND"), {"-S", "c/odd.zolc"}, {}, work_->path());
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  std::size_t stateWidth = 3;
  for (const auto& row : *rows_) stateWidth = std::max(stateWidth, row[3].size());
  // State begins at column 53, so a widest value of 14 letters would end it at 52 + 14 = 66. The
  // record length expected below is two bytes more than that last column, 68 in the example.
  const std::string lastColumn = std::to_string(52 + stateWidth);
  const std::string zolFields = "\tzol field 1, columns 1-5: Id\n\tzol field 2, columns 7-24: Name\n"
                                "\tzol field 3, columns 26-51: Company\n\tzol field 4, columns 53-" + lastColumn +
                                ": State\n\tfield code, columns 2-3: not a zol field\n";
  std::string expected;
  for (const int shard : {1, 2, 3}) {
    expected += "Zoldex c/people." + std::to_string(shard) + ".zol:\n\t" + (shard < 3 ? "4000" : "1000") +
                " records of " + std::to_string(54 + stateWidth) + " bytes\n" + zolFields;
  }
  // The groups are the builder's to choose: each line's ", N groups" is left out.
  std::string shown = listed.out;
  // Cuts from the comma to the line's end: "68 bytes, 1 group" becomes "68 bytes". The text
  // searched for includes the comma, so a line already cut is not found again and the loop ends.
  for (std::size_t at; (at = shown.find(" bytes, ")) != std::string::npos;)
    shown.erase(at + 6, shown.find('\n', at) - at - 6);
  EXPECT_EQ(shown, expected);
  // The key has to come through -e, because under -S a bare operand would be taken as one more
  // zoldex.
  const ProgramResult keyed = RunProgram(ProgramPath("ZOLFIND"), {"-S", "-d", "c/odd.zolc", "-e", "1x"}, {}, work_->path());
  EXPECT_EQ(keyed.exitCode, 2);
  EXPECT_EQ(keyed.Line(1), "");
  EXPECT_EQ(keyed.err.substr(0, keyed.err.find('\n')), "zolfind: --statistics lists zoldexes and takes no keys");
}

// A name that begins with a zol field digit is a name, in keys and in
// --fields; without names the same key is a digit key.
TEST(Names, ADigitPrefixedNameComesFirst) {
  // The two names are chosen to clash with digit keys: field "1a" takes columns 1-3 and field "2"
  // columns 5-7, which are also zol fields 1 and 2.
  TempDir dir;
  dir.Write("in.csv", "1a,2\nabc,q1x\nzzz,q2y\n");
  const ProgramResult converted = RunProgram(ProgramPath("ZOLCONV"), {"-d", ",", "--header", "in.csv", "s.zolc"}, {}, dir.path());
  ASSERT_EQ(converted.exitCode, 0) << converted.err;
  ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"s.zolc", "1-3,5-7"}, {}, dir.path()).exitCode, 0);
  const auto find = [&](std::vector<std::string> args) { return RunProgram(ProgramPath("ZOLFIND"), args, {}, dir.path()); };
  EXPECT_EQ(find({"s.zolc", "1a=b"}).out, "abc q1x\n");
  EXPECT_EQ(find({"-d", "s.1.zol", "1a=b"}).exitCode, 1);  // zol field 1 holds no "a=b"
  // With no "=" the key cannot be a name key, so it seeks "y" in zol field 2.
  EXPECT_EQ(find({"s.zolc", "2y"}).out, "zzz q2y\n");
  EXPECT_EQ(find({"--fields", "2", "s.zolc", "1z"}).out, "q2y\n");  // the field named 2
  EXPECT_EQ(find({"--json", "s.zolc", "1z"}).out, "{\"zoldex\":\"s.1.zol\",\"record\":2,\"1a\":\"zzz\",\"2\":\"q2y\"}\n");
  const ProgramResult checked = RunProgram(ProgramPath("ZOLCHECK"), {"s.zolc"}, {}, dir.path());
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  EXPECT_EQ(checked.Line(1), "collection s.zolc: fields 1a 1-3, 2 5-7");
  const ProgramResult json = RunProgram(ProgramPath("ZOLCHECK"), {"--json", "s.zolc"}, {}, dir.path());
  EXPECT_NE(json.out.find("\"field_names\": [{\"name\": \"1a\", \"from\": 1, \"to\": 3}, {\"name\": \"2\", "
                          "\"from\": 5, \"to\": 7}], \"repaired\": null}\n"),
            std::string::npos)
      << json.out;
}

}  // namespace
