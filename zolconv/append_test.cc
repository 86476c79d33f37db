// zolconv --append over a collection of small shards, by the programs as a
// user runs them: rows appended across a shard boundary are found as a
// plain conversion of all the rows finds them; a row that does not fit
// changes nothing; an append killed with -9 leaves every search answering
// from whole, indexed records, and the next append completes it; searches
// during an append lose no record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/started_program.h"

namespace {

std::string Zolconv() { return ProgramPath("ZOLCONV"); }

// CSV rows "N,NAME,TOWN": names and towns from small vocabularies.
std::string Rows(int first, int count) {
  const char* names[] = {"Smith", "Jones", "Li", "Smithers", "Ng", "Garcia"};
  const char* towns[] = {"Paris", "Rome", "Oakland", "Oak Park"};
  std::string text;
  for (int i = first; i < first + count; ++i)
    text += std::to_string(i) + "," + names[i % 6] + "," + towns[(i / 3) % 4] + "\n";
  return text;
}

const std::vector<std::string> Keys = {"2smith", "3oak", "2ng", "1" "12", "3rome"};
const std::string Widths = "5,8,8";  // every row's, old and new
const std::string KeySpec = "1-5,7-14,16-23";

class CollectionAppend : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZOL_SHARD_RECORDS", "3", 1);
    Make(dir_, Rows(1, 7));
  }
  void TearDown() override { ::unsetenv("ZOL_SHARD_RECORDS"); }

  // The collection c.zolc of `rows`, built; `options` may give its shards'
  // size.
  static void Make(const TempDir& dir, const std::string& rows, std::vector<std::string> options = {}) {
    dir.Write("rows.csv", rows);
    options.insert(options.end(), {"-d", ",", "-c", Widths, "rows.csv", "c.zolc"});
    ASSERT_EQ(RunProgram(Zolconv(), options, {}, dir.path()).out, KeySpec + "\n");
    ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"c.zolc", KeySpec}, {}, dir.path()).exitCode, 0);
  }
  ProgramResult Append(const std::string& rows) {
    dir_.Write("new.csv", rows);
    return RunProgram(Zolconv(), {"--append", "-d", ",", "new.csv", "c.zolc"}, {}, dir_.path());
  }
  static std::string Find(const TempDir& dir, const std::string& key) {
    return RunProgram(ProgramPath("ZOLFIND"), {"-n", "c.zolc", key}, {}, dir.path()).out;
  }
  // What a plain conversion of `rows` finds for each key.
  static std::map<std::string, std::string> Expected(const std::string& rows) {
    TempDir all;
    Make(all, rows);
    std::map<std::string, std::string> found;
    for (const std::string& key : Keys) found[key] = Find(all, key);
    return found;
  }
  // The records of the collection's shards, in order.
  std::string Records() {
    std::istringstream manifest(dir_.Read("c.zolc"));
    std::string records;
    for (std::string line; std::getline(manifest, line);) {
      if (!line.starts_with("shard\t")) continue;
      std::string data = dir_.Read(line.substr(6, line.find('\t', 6) - 6));
      data.pop_back();
      records += data;
    }
    return records;
  }

  TempDir dir_;
};

TEST_F(CollectionAppend, RowsAcrossAShardBoundaryAreFoundAsInOneConversion) {
  const ProgramResult r = Append(Rows(8, 6));  // 1 fills shard 3, then shards 4 and 5
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir_.Read("c.zolc"),
            "zol collection 1\nshard-records\t3\nshard\tc.1.txt\tc.1.zol\nshard\tc.2.txt\tc.2.zol\nshard\tc.3.txt\tc.3.zol\n"
            "shard\tc.4.txt\tc.4.zol\nshard\tc.5.txt\tc.5.zol\n");
  const auto expected = Expected(Rows(1, 13));
  for (const std::string& key : Keys) EXPECT_EQ(Find(dir_, key), expected.at(key)) << key;
  EXPECT_EQ(RunProgram(ProgramPath("ZOLCHECK"), {"c.zolc"}, {}, dir_.path()).exitCode, 0);
  // An empty input appends nothing and leaves the collection as it is.
  ASSERT_EQ(Append("").exitCode, 0);
  for (const std::string& key : Keys) EXPECT_EQ(Find(dir_, key), expected.at(key)) << key;
}

TEST_F(CollectionAppend, ARowThatDoesNotFitChangesNothing) {
  const std::string before = Records() + dir_.Read("c.zolc") + dir_.Read("c.3.zol");
  const struct {
    std::string rows, err;
  } cases[] = {
      {"8,Smith,Rome\n9,Smithereens,Rome\n", "zolconv: new.csv: line 2: value 2 is 11 characters long, more than the width 8 (-t cuts it)\n"},
      {"8,Smith,Rome,Italy\n", "zolconv: new.csv: line 1: 4 values, but the layout has 3 columns\n"},
      {"8,\"Smith\n", "zolconv: new.csv: line 1: a value holds a line break (CR or LF), which a record cannot hold\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = Append(c.rows);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Records() + dir_.Read("c.zolc") + dir_.Read("c.3.zol"), before);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("c.4.txt")));
  }
  // A new shard's zoldex that cannot be written (a file size limit): the
  // line names it and the system's reason, and nothing changes.
  dir_.Write("new.csv", Rows(8, 6));
  const ProgramResult limited = RunProgram(
      "/bin/sh", {"-c", "ulimit -f 100; exec \"$0\" --append -d , new.csv c.zolc", Zolconv()}, {}, dir_.path());
  EXPECT_EQ(limited.exitCode, 2);
  EXPECT_EQ(limited.err, "zolconv: c.4.zol: I had a problem writing to the zoldex file: C.4.ZOL - File too large\n");
  EXPECT_EQ(Records() + dir_.Read("c.zolc") + dir_.Read("c.3.zol"), before);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("c.4.txt")));
}

// Named columns came from delimited rows: plain lines are refused for them.
TEST_F(CollectionAppend, NamedColumnsTakeDelimitedRowsOnly) {
  TempDir named;
  named.Write("rows.csv", "id,name,town\n" + Rows(1, 4));
  ASSERT_EQ(RunProgram(Zolconv(), {"-d", ",", "--header", "-c", Widths, "rows.csv", "n.zolc"}, {}, named.path()).exitCode, 0);
  ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"n.zolc", KeySpec}, {}, named.path()).exitCode, 0);
  const std::string before = named.Read("n.zolc") + named.Read("n.1.txt");
  named.Write("new.csv", Rows(5, 2));
  const ProgramResult r = RunProgram(Zolconv(), {"--append", "new.csv", "n.zolc"}, {}, named.path());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "zolconv: n.zolc: its records hold named columns of delimited rows: -d gives the delimiter of the rows "
                   "to append\n");
  EXPECT_EQ(named.Read("n.zolc") + named.Read("n.1.txt"), before);
}

// The records of each shard of the collection in `dir`, in order.
std::vector<std::size_t> ShardSizes(const TempDir& dir) {
  std::istringstream manifest(dir.Read("c.zolc"));
  std::vector<std::size_t> sizes;
  for (std::string line; std::getline(manifest, line);) {
    if (!line.starts_with("shard\t")) continue;
    const std::string data = dir.Read(line.substr(6, line.find('\t', 6) - 6));
    sizes.push_back(static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n')));
  }
  return sizes;
}

// An append fills the shards to the size the collection was written with,
// which its manifest keeps, whatever the lowered size at the append; a
// manifest that says none (as written before sizes were kept) takes the
// append's; a run written again keeps the size it is given.
TEST(ShardSize, AppendsFillShardsToTheSizeTheCollectionWasWrittenWith) {
  const struct {
    const char* what;
    std::vector<std::string> options;  // of the conversion
    const char* lowered[2];            // ZOL_SHARD_RECORDS at the conversion, at the append
    bool forgotten;                    // the manifest's shard-records line taken out before the append
    std::string line;                  // the manifest's, "" for none
    std::vector<std::size_t> sizes;    // 7 rows, then 6 more
  } cases[] = {
      {"--shard-records 2", {"--shard-records", "2"}, {"5", "999990"}, false, "shard-records\t2\n", {2, 2, 2, 2, 2, 2, 1}},
      {"the lowered size", {}, {"3", "999990"}, false, "shard-records\t3\n", {3, 3, 3, 3, 1}},
      {"a manifest that says none", {}, {"3", "7"}, true, "shard-records\t3\n", {3, 3, 7}},
      {"full shards", {"--shard-records", "999990"}, {nullptr, nullptr}, false, "", {13}},
  };
  const auto lower = [](const char* size) {
    if (size) ::setenv("ZOL_SHARD_RECORDS", size, 1);
    else ::unsetenv("ZOL_SHARD_RECORDS");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("rows.csv", Rows(1, 7));
    dir.Write("new.csv", Rows(8, 6));
    std::vector<std::string> convert = c.options;
    convert.insert(convert.end(), {"-d", ",", "-c", Widths, "rows.csv", "c.zolc"});
    lower(c.lowered[0]);
    ASSERT_EQ(RunProgram(Zolconv(), convert, {}, dir.path()).exitCode, 0);
    ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"c.zolc", KeySpec}, {}, dir.path()).exitCode, 0);
    std::string manifest = dir.Read("c.zolc");
    EXPECT_EQ(manifest.substr(17, c.line.size() + 6), c.line + "shard\t");  // after "zol collection 1\n"
    if (c.forgotten) dir.Write("c.zolc", manifest.erase(17, c.line.size()));
    lower(c.lowered[1]);
    const ProgramResult r = RunProgram(Zolconv(), {"--append", "-d", ",", "new.csv", "c.zolc"}, {}, dir.path());
    lower(nullptr);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ShardSizes(dir), c.sizes);
    EXPECT_EQ(RunProgram(ProgramPath("ZOLCHECK"), {"c.zolc"}, {}, dir.path()).exitCode, 0);
  }
  // Written again over a collection, the size given is the one kept.
  TempDir dir;
  dir.Write("rows.csv", Rows(1, 7));
  for (const char* size : {"2", "4"})
    ASSERT_EQ(RunProgram(Zolconv(), {"--shard-records", size, "-d", ",", "-c", Widths, "rows.csv", "c.zolc"}, {},
                         dir.path()).exitCode, 0);
  EXPECT_EQ(dir.Read("c.zolc"), "zol collection 1\nshard-records\t4\nshard\tc.g2.1.txt\tc.g2.1.zol\n"
                                "shard\tc.g2.2.txt\tc.g2.2.zol\n");
  // Rows that would take the collection past the shards it may hold are
  // refused before anything is written: 1 fills the last shard's room, the
  // rest make 9999 shards more.
  ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"c.zolc", KeySpec}, {}, dir.path()).exitCode, 0);
  dir.Write("many.csv", Rows(8, 1 + 9999 * 4));
  const std::string before = dir.Read("c.zolc") + dir.Read("c.g2.2.txt") + dir.Read("c.g2.2.zol");
  const ProgramResult many = RunProgram(Zolconv(), {"--append", "-d", ",", "many.csv", "c.zolc"}, {}, dir.path());
  EXPECT_EQ(many.exitCode, 2);
  EXPECT_EQ(many.err,
            "zolconv: c.zolc: the rows would make 10001 shards of 4 records, more than the 9999 a collection holds\n");
  EXPECT_EQ(dir.Read("c.zolc") + dir.Read("c.g2.2.txt") + dir.Read("c.g2.2.zol"), before);
  EXPECT_FALSE(std::filesystem::exists(dir.File("c.g2.3.txt")));
}

// A data file alone, its zoldex beside it under its stem: the rows go to it
// and are indexed; more than a data file holds are refused, nothing written.
TEST_F(CollectionAppend, ADataFileAloneTakesRowsUpToWhatItHolds) {
  ::unsetenv("ZOL_SHARD_RECORDS");
  TempDir alone;
  alone.Write("rows.csv", Rows(1, 7));
  ASSERT_EQ(RunProgram(Zolconv(), {"-d", ",", "-c", Widths, "rows.csv", "d.txt"}, {}, alone.path()).exitCode, 0);
  ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"d.txt", "d.zol", KeySpec}, {}, alone.path()).exitCode, 0);
  alone.Write("new.csv", Rows(8, 6));
  const ProgramResult r = RunProgram(Zolconv(), {"--append", "-d", ",", "new.csv", "d.txt"}, {}, alone.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  TempDir all;
  all.Write("rows.csv", Rows(1, 13));
  ASSERT_EQ(RunProgram(Zolconv(), {"-d", ",", "-c", Widths, "rows.csv", "d.txt"}, {}, all.path()).exitCode, 0);
  EXPECT_EQ(alone.Read("d.txt"), all.Read("d.txt"));
  ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"d.txt", "d.zol", KeySpec}, {}, all.path()).exitCode, 0);
  for (const std::string& key : Keys)
    EXPECT_EQ(RunProgram(ProgramPath("ZOLFIND"), {"-n", "d.zol", key}, {}, alone.path()).out,
              RunProgram(ProgramPath("ZOLFIND"), {"-n", "d.zol", key}, {}, all.path()).out)
        << key;
  EXPECT_EQ(RunProgram(ProgramPath("ZOLCHECK"), {"d.zol"}, {}, alone.path()).exitCode, 0);
  const std::string data = alone.Read("d.txt");
  std::string many;
  for (int i = 0; i < 999980; ++i) many += "1,Smith,Rome\n";
  alone.Write("many.csv", many);
  const ProgramResult refused = RunProgram(Zolconv(), {"--append", "-d", ",", "many.csv", "d.txt"}, {}, alone.path());
  EXPECT_EQ(refused.err, "zolconv: d.txt: 999993 records, more than a data file holds: a collection (zolconv IN MANIFEST) "
                      "takes them\n");
  EXPECT_EQ(alone.Read("d.txt"), data);
}

// Killed with -9 at moments through an append of many shards: every search
// lists only records that the whole conversion lists, under their numbers;
// the collection holds the old rows, or all the new ones too (or, killed in
// the instant of the manifest's writing, those that filled the last shard);
// and the next append completes the index.
TEST_F(CollectionAppend, AnAppendKilledWithMinus9IsCompletedByTheNext) {
  const std::string added = Rows(8, 300);
  const auto expected = Expected(Rows(1, 307));
  // Killed in the instant between the last shard's commit and the manifest:
  // the rows that filled the last shard (33 beside its 7) are in.
  const std::string filled = Expected(Rows(1, 40)).at("2smith");
  for (const int delay : {0, 2000, 5000, 10000, 20000, 40000}) {
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
    TempDir fresh;
    Make(fresh, Rows(1, 7), {"--shard-records", "40"});
    fresh.Write("new.csv", added);
    StartedProgram run(Zolconv(), {"--append", "-d", ",", "new.csv", "c.zolc"}, fresh.path());
    ::usleep(static_cast<useconds_t>(delay));
    ::kill(run.Pid(), SIGKILL);
    run.Wait();
    for (const std::string& key : Keys) {
      std::istringstream lines(Find(fresh, key));
      for (std::string line; std::getline(lines, line);)
        EXPECT_NE(expected.at(key).find(line + "\n"), std::string::npos) << key << ": " << line;
    }
    fresh.Write("none.csv", "");
    const ProgramResult completed =
        RunProgram(Zolconv(), {"--append", "-d", ",", "none.csv", "c.zolc"}, {}, fresh.path());
    EXPECT_EQ(completed.exitCode, 0) << completed.err;
    EXPECT_EQ(RunProgram(ProgramPath("ZOLCHECK"), {"c.zolc"}, {}, fresh.path()).exitCode, 0);
    const std::string found = Find(fresh, "2smith");
    EXPECT_TRUE(found == expected.at("2smith") || found == Find(dir_, "2smith") || found == filled) << found;
  }
}

// Killed after the manifest that names the new shards and before the shard
// they followed had its new records counted: that shard, no longer the
// last, is indexed by the next append, even of no rows.
TEST_F(CollectionAppend, TheShardAKilledAppendFilledIsIndexedByTheNext) {
  TempDir grown;
  Make(grown, Rows(1, 12));
  for (const char* name : {"c.zolc", "c.3.txt", "c.4.txt", "c.4.zol"}) dir_.Write(name, grown.Read(name));
  const ProgramResult completed = Append("");
  EXPECT_EQ(completed.exitCode, 0) << completed.err;
  const auto expected = Expected(Rows(1, 12));
  for (const std::string& key : Keys) {
    const ProgramResult found = RunProgram(ProgramPath("ZOLFIND"), {"-n", "c.zolc", key}, {}, dir_.path());
    EXPECT_EQ(found.err, "") << key;
    EXPECT_EQ(found.out, expected.at(key)) << key;
  }
}

// A zoldex the append would have to write but may not: refused before
// anything is written. An earlier shard's zoldex, with nothing to index,
// need not be writable. (As root, the runs are another user's, for whom the
// modes hold.)
TEST_F(CollectionAppend, AZoldexItMayNotWriteIsRefusedBeforeAnyRowIsWritten) {
  const bool root = ::geteuid() == 0;
  if (root && !std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "as root, the modes need setpriv";
  if (root) {
    ASSERT_EQ(::chown(dir_.path().c_str(), 65534, 65534), 0);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
  }
  dir_.Write("new.csv", Rows(8, 2));  // the last shard takes them
  const auto append = [&] {
    const std::vector<std::string> args = {"--append", "-d", ",", "new.csv", "c.zolc"};
    std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups", Zolconv()};
    asNobody.insert(asNobody.end(), args.begin(), args.end());
    return root ? RunProgram("/usr/bin/setpriv", asNobody, "", dir_.path()) : RunProgram(Zolconv(), args, {}, dir_.path());
  };
  ASSERT_EQ(::chmod(dir_.File("c.3.zol").c_str(), 0444), 0);
  const std::string before = Records() + dir_.Read("c.zolc");
  const ProgramResult refused = append();
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, "zolconv: c.3.zol: Permission denied\n");
  EXPECT_EQ(Records() + dir_.Read("c.zolc"), before);
  ASSERT_EQ(::chmod(dir_.File("c.3.zol").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir_.File("c.1.zol").c_str(), 0444), 0);
  const ProgramResult appended = append();
  EXPECT_EQ(appended.exitCode, 0) << appended.err;
  const auto expected = Expected(Rows(1, 9));
  for (const std::string& key : Keys) EXPECT_EQ(Find(dir_, key), expected.at(key)) << key;
}

// A collection with field names takes rows under a header of the same
// names (--header, letter case aside), which is no record; a header that
// names other fields changes nothing.
TEST_F(CollectionAppend, AHeaderNamingTheCollectionsFieldsIsNoRecord) {
  dir_.Write("rows.csv", "id,name,town\n" + Rows(1, 7));
  ASSERT_EQ(RunProgram(Zolconv(), {"-d", ",", "-c", Widths, "--header", "rows.csv", "c.zolc"}, {}, dir_.path()).out,
            KeySpec + "\n");
  ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"c.zolc", KeySpec}, {}, dir_.path()).exitCode, 0);
  const auto appendWithHeader = [&](const std::string& rows) {
    dir_.Write("new.csv", rows);
    return RunProgram(Zolconv(), {"--append", "--header", "-d", ",", "new.csv", "c.zolc"}, {}, dir_.path());
  };
  const std::string before = Records() + dir_.Read("c.zolc");
  const ProgramResult other = appendWithHeader("id,surname,town\n" + Rows(8, 3));
  EXPECT_EQ(other.exitCode, 2);
  EXPECT_EQ(other.err, "zolconv: new.csv: line 1 (the header): column 2's name \"surname\": the collection's field 2 is "
                       "\"name\"\n");
  EXPECT_EQ(Records() + dir_.Read("c.zolc"), before);
  const ProgramResult appended = appendWithHeader(" ID , Name,TOWN\n" + Rows(8, 3));
  EXPECT_EQ(appended.exitCode, 0) << appended.err;
  const auto expected = Expected(Rows(1, 10));
  for (const std::string& key : Keys) EXPECT_EQ(Find(dir_, key), expected.at(key)) << key;
}

// Searches while an append runs: each finds at least the old records' matches
// and at most all of them, and says no error but the records not yet indexed.
TEST_F(CollectionAppend, SearchesDuringAnAppendLoseNothing) {
  ::setenv("ZOL_SHARD_RECORDS", "2000", 1);
  Make(dir_, Rows(1, 7));  // written again, kept in shards of 2000
  const std::string key = "2smith";
  const auto count = [&](const TempDir& dir) {
    return RunProgram(ProgramPath("ZOLFIND"), {"-c", "c.zolc", key}, {}, dir.path());
  };
  const int before = std::stoi(count(dir_).out);
  dir_.Write("new.csv", Rows(8, 20000));
  TempDir all;
  Make(all, Rows(1, 20007));
  const int after = std::stoi(count(all).out);
  StartedProgram run(Zolconv(), {"--append", "-d", ",", "new.csv", "c.zolc"}, dir_.path());
  int searches = 0;
  while (!run.HasEnded() || searches == 0) {
    const ProgramResult r = count(dir_);
    ++searches;
    ASSERT_TRUE(r.exitCode == 0 || (r.exitCode == 2 && r.err.find("--append") != std::string::npos)) << r.err;
    const int n = std::stoi(r.out.empty() ? "0" : r.out);
    EXPECT_GE(n, before);
    EXPECT_LE(n, after);
  }
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(std::stoi(count(dir_).out), after);
}

}  // namespace
