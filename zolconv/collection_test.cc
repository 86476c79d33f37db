// A collection written again over one in place, by the programs as a user
// runs them, with the run failing part way: a write or a rename refused by
// the system at each of its calls in turn, SIGTERM or kill -9 as its shards
// appear, two runs at once. After each, the manifest names either the old
// collection whole (its shards' records and their built zoldexes as they
// were) or the new one whole (its records, and no zoldex that could belong
// to other records); after a failure that the program saw, nothing else is
// left beside them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/refused_call.h"
#include "testing/run_program.h"
#include "testing/started_program.h"

namespace {

std::string Zolconv() { return ProgramPath("ZOLCONV"); }

// Rows of 12 characters, each telling its input and its number.
std::string Rows(const std::string& tag, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += tag + "-" + std::to_string(100000 + i) + "\n";
  return text;
}

using Files = std::map<std::string, std::string>;  // name: bytes

Files Snapshot(const TempDir& dir) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    files[entry.path().filename().string()] = dir.Read(entry.path().filename().string());
  return files;
}

// The names of `files`, for a message.
std::string NamesOf(const Files& files) {
  std::string names;
  for (const auto& [name, bytes] : files) names += name + " ";
  return names;
}

void Restore(const TempDir& dir, const Files& files) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(entry.path());
  for (const auto& [name, bytes] : files) dir.Write(name, bytes);
}

// What the manifest's collection holds: its shards' records in order, and
// each zoldex it names ("absent" for one not there).
struct Collection {
  std::string records;
  std::vector<std::string> zoldexes;
  bool operator==(const Collection&) const = default;
};

Collection Read(const TempDir& dir) {
  Collection c;
  const std::string manifest = dir.Read("c.zolc");
  std::size_t at = manifest.find('\n') + 1;
  for (std::size_t end; (end = manifest.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = manifest.substr(at, end - at);
    if (!line.starts_with("shard\t")) continue;
    const std::size_t tab = line.find('\t', 6);
    std::string data = dir.Read(line.substr(6, tab - 6));
    EXPECT_EQ(data.back(), '\x1a') << line;
    data.pop_back();
    c.records += data;
    const std::string zoldex = line.substr(tab + 1);
    c.zoldexes.push_back(std::filesystem::exists(dir.File(zoldex)) ? dir.Read(zoldex) : "absent");
  }
  return c;
}

class CollectionRerun : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZOL_SHARD_RECORDS", "3", 1);
    dir_.Write("old.txt", Rows("old", 7));
    dir_.Write("new.txt", Rows("new", 10));
    ASSERT_EQ(RunProgram(Zolconv(), {"old.txt", "c.zolc"}, {}, dir_.path()).exitCode, 0);
    ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"c.zolc", "1-10"}, {}, dir_.path()).exitCode, 0);
    old_ = Read(dir_);
    before_ = Snapshot(dir_);
    ASSERT_EQ(RunProgram(Zolconv(), {"new.txt", "c.zolc"}, {}, dir_.path()).exitCode, 0);
    fresh_ = Read(dir_);
    after_ = Snapshot(dir_);
    Restore(dir_, before_);
  }
  void TearDown() override { ::unsetenv("ZOL_SHARD_RECORDS"); }

  // The collection in place is the old one whole or the new one whole.
  void ExpectOldOrNew(const std::string& what) {
    const Collection now = Read(dir_);
    EXPECT_TRUE(now == old_ || now == fresh_) << what << ": a mix, " << now.records.size() << " bytes of records";
  }
  std::set<std::string> Names(const Files& files) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : files) names.insert(name);
    return names;
  }

  TempDir dir_;
  Collection old_, fresh_;
  Files before_, after_;
};

TEST_F(CollectionRerun, TheNewCollectionReplacesTheOldWholeAndItsShardsGo) {
  EXPECT_EQ(old_.zoldexes.size(), 3u);
  std::string records;
  for (int i = 1; i <= 10; ++i) records += "new-" + std::to_string(100000 + i) + "\r\n";
  EXPECT_EQ(fresh_.records, records);
  EXPECT_EQ(fresh_.zoldexes, std::vector<std::string>(4, "absent"));  // none built yet, none stale
  EXPECT_EQ(after_.at("c.zolc"),
            "zol collection 1\nshard-records\t3\nshard\tc.g2.1.txt\tc.g2.1.zol\nshard\tc.g2.2.txt\tc.g2.2.zol\n"
            "shard\tc.g2.3.txt\tc.g2.3.zol\nshard\tc.g2.4.txt\tc.g2.4.zol\n");
  EXPECT_EQ(Names(after_), (std::set<std::string>{"c.zolc", "new.txt", "old.txt", "c.g2.1.txt", "c.g2.2.txt",
                                                  "c.g2.3.txt", "c.g2.4.txt"}));
  // The next generation replaces this one in turn; a shard of another name,
  // which the user put in the manifest, is not the run's to remove.
  dir_.Write("mine.txt", "abc\r\n\x1a");
  Restore(dir_, after_);
  dir_.Write("mine.txt", "abc\r\n\x1a");
  dir_.Write("c.zolc", after_.at("c.zolc") + "shard\tmine.txt\tmine.zol\n");
  ASSERT_EQ(RunProgram(Zolconv(), {"old.txt", "c.zolc"}, {}, dir_.path()).exitCode, 0);
  EXPECT_EQ(Names(Snapshot(dir_)), (std::set<std::string>{"c.zolc", "new.txt", "old.txt", "mine.txt", "c.g3.1.txt",
                                                           "c.g3.2.txt", "c.g3.3.txt"}));
  EXPECT_EQ(Read(dir_).records, old_.records);
}

// Every write, sync and rename of the run refused in turn, each in a fresh
// copy of the old collection: a run that fails leaves it exactly as it was;
// one that goes on despite the refusal ends with the new collection.
TEST_F(CollectionRerun, ARefusedCallAnywhereLeavesTheOldCollectionOrTheNew) {
  for (const char* call : {"write", "fsync", "linkat", "renameat2", "unlink"}) {
    bool completed = false;
    for (int nth = 1; nth <= 40 && !completed; ++nth) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(nth));
      Restore(dir_, before_);
      const ProgramResult r =
          RunFailingCall(call, std::string(call) == "write" ? "ENOSPC" : "EIO", std::to_string(nth), Zolconv(),
                         {"new.txt", "c.zolc"}, {}, dir_.path());
      ExpectOldOrNew(call);
      if (r.exitCode == 0) {
        completed = Read(dir_) == fresh_ && r.err.empty();
        continue;
      }
      EXPECT_EQ(r.exitCode, 2) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      if (r.err.find("cannot write the key spec") != std::string::npos) continue;  // after the collection is in place
      EXPECT_TRUE(Snapshot(dir_) == before_) << r.err << NamesOf(Snapshot(dir_));
    }
    EXPECT_TRUE(completed) << call << ": no run went through";
  }
}

// SIGTERM and kill -9 as the new shards appear one after another, in a
// collection of many shards: the old collection or the new one, and after
// SIGTERM nothing beside it; a run afterwards puts the new one in place,
// and after SIGTERM leaves nothing else.
TEST_F(CollectionRerun, ASignalAsTheShardsAppearLeavesTheOldCollectionOrTheNew) {
  ::setenv("ZOL_SHARD_RECORDS", "1", 1);  // one shard a row: ten shards to catch
  ASSERT_EQ(RunProgram(Zolconv(), {"new.txt", "c.zolc"}, {}, dir_.path()).exitCode, 0);
  fresh_ = Read(dir_);
  for (const int signal : {SIGTERM, SIGKILL}) {
    for (int shard = 1; shard <= 10; shard += 3) {
      SCOPED_TRACE(std::to_string(signal) + " at shard " + std::to_string(shard));
      Restore(dir_, before_);
      StartedProgram run(Zolconv(), {"new.txt", "c.zolc"}, dir_.path());
      const std::string appears = dir_.File("c.g2." + std::to_string(shard) + ".txt");
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!std::filesystem::exists(appears) && !run.HasEnded() && std::chrono::steady_clock::now() < deadline)
        ::usleep(50);
      ::kill(run.Pid(), signal);
      run.Wait();
      ExpectOldOrNew("killed");
      if (signal == SIGTERM && Read(dir_) == old_) {
        EXPECT_TRUE(Snapshot(dir_) == before_) << NamesOf(Snapshot(dir_));
      }
      ASSERT_EQ(RunProgram(Zolconv(), {"new.txt", "c.zolc"}, {}, dir_.path()).exitCode, 0);
      EXPECT_TRUE(Read(dir_) == fresh_);
      if (signal == SIGTERM) {  // kill -9 may leave shards no manifest names
        EXPECT_EQ(Snapshot(dir_).size(), 3 + fresh_.zoldexes.size()) << NamesOf(Snapshot(dir_));
      }
    }
  }
}

// Two runs at once over one collection take turns: the one in place at the
// end is whole, and the shards of neither old generation are left.
TEST_F(CollectionRerun, TwoRunsAtOnceTakeTurns) {
  StartedProgram first(Zolconv(), {"new.txt", "c.zolc"}, dir_.path());
  StartedProgram second(Zolconv(), {"old.txt", "c.zolc"}, dir_.path());
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  const Collection now = Read(dir_);
  EXPECT_TRUE(now.records == old_.records || now == fresh_);
  EXPECT_EQ(Snapshot(dir_).size(), 3 + now.zoldexes.size());  // the inputs, the manifest, its shards
}

// Searches in a loop while the collection is written again and again, from
// the old rows and the new in turn, each time built: every search answers
// with the exact count of the old collection or of the new, a search that
// read a manifest whose shards a run then removed reading it again; the only
// error is that of a collection written and not built yet.
TEST_F(CollectionRerun, ASearchDuringRerunsAnswersFromTheOldCollectionOrTheNew) {
  ::setenv("ZOL_SHARD_RECORDS", "1", 1);  // a shard a row: many to open, and to remove under a search
  dir_.Write("a.txt", Rows("old", 120));
  dir_.Write("b.txt", Rows("new", 80));
  ASSERT_EQ(RunProgram(Zolconv(), {"a.txt", "c.zolc"}, {}, dir_.path()).exitCode, 0);
  ASSERT_EQ(RunProgram(ProgramPath("ZOLDEXP"), {"c.zolc", "1-10"}, {}, dir_.path()).exitCode, 0);
  std::string rerun;
  for (const char* rows : {"b.txt", "a.txt"})
    rerun += std::string("\"$ZOLCONV\" ") + rows + " c.zolc >/dev/null && \"$ZOLDEXP\" c.zolc 1-10 >/dev/null"
             " || exit 1; ";
  StartedProgram reruns("/bin/sh", {"-c", "for i in 1 2 3 4 5 6 7 8 9 10; do " + rerun + "done"}, dir_.path());
  int answered = 0;
  while (!reruns.HasEnded()) {
    const ProgramResult r = RunProgram(ProgramPath("ZOLFIND"), {"-c", "c.zolc", "1-10"}, {}, dir_.path());
    if (r.exitCode == 2 && r.err.find("has no zoldex yet ('zoldexp c.zolc KEYSPEC' builds it)") != std::string::npos)
      continue;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == "120\n" || r.out == "80\n") << r.out;  // every row of the one, or of the other
    ++answered;
  }
  EXPECT_EQ(reruns.WaitAtMost(300), 0);
  EXPECT_GT(answered, 0);
}

}  // namespace

namespace {

// One run of zolconv with the first reading cut into parts of `partBytes`:
// what it printed and every file it left.
struct SurveyRun {
  int exitCode;
  std::string out, err;
  Files files;
  bool operator==(const SurveyRun&) const = default;
};

SurveyRun RunInParts(const std::string& input, const std::vector<std::string>& options, const char* partBytes) {
  TempDir dir;
  dir.Write("in.csv", input);
  ::setenv("ZOL_SURVEY_PART_BYTES", partBytes, 1);
  std::vector<std::string> args = options;
  args.insert(args.end(), {"in.csv", "c.zolc"});
  const ProgramResult run = RunProgram(Zolconv(), args, {}, dir.path());
  ::unsetenv("ZOL_SURVEY_PART_BYTES");
  return {run.exitCode, run.out, run.err, Snapshot(dir)};
}

// The first reading in many parts side by side (a part a line, or a few)
// finds the widths, the shards' starts and the first bad line as one part
// does: the collection, the key spec and the message are the same.
TEST(CollectionSurvey, InPartsAsInOne) {
  ::setenv("ZOL_SHARD_RECORDS", "3", 1);
  std::string good = "name,town,note\n";
  for (int i = 1; i <= 20; ++i)
    good += std::string(static_cast<std::size_t>(i % 7 + 1), 'a') + ",\"t,\"\"" + std::to_string(i * i) + "\"\"\"," +
            std::string(static_cast<std::size_t>(i % 4), 'n') + (i % 2 ? "\r\n" : "\n");
  const struct {
    const char* what;
    std::string input;
    std::vector<std::string> options;
    const char* message;  // in the error, "" for a run that succeeds
  } cases[] = {
      {"csv with a header", good, {"-d", ",", "--header"}, ""},
      {"csv, widths given", good, {"-d", ",", "-c", "8,12,4"}, ""},
      {"plain lines, no end at the last", good + "last", {}, ""},
      {"the first of two bad lines", good + "x,\"open\nb,c\"d\n", {"-d", ","}, "line 22:"},
      {"a value too wide, late", good + "abcdefghi,b\n", {"-d", ",", "-c", "8,12,4"}, "line 22:"},
      {"a Ctrl-Z early", "a\n\x1a" "b\n" + good, {}, "line 2:"},
  };
  for (const auto& c : cases) {
    const SurveyRun one = RunInParts(c.input, c.options, "1000000000");
    for (const char* partBytes : {"1", "40"}) {
      const SurveyRun parts = RunInParts(c.input, c.options, partBytes);
      EXPECT_TRUE(parts == one) << c.what << ", parts of " << partBytes << ": " << parts.err << " / " << one.err
                                << " files " << NamesOf(parts.files) << "/ " << NamesOf(one.files);
    }
    EXPECT_EQ(one.exitCode, *c.message ? 2 : 0) << c.what << ": " << one.err;
    EXPECT_NE(one.err.find(c.message), std::string::npos) << c.what << ": " << one.err;
  }
  ::unsetenv("ZOL_SHARD_RECORDS");
}

}  // namespace
