// zoldexp on a collection's manifest, on real processes: a collection of
// three shards made by zolconv (the shard limit lowered to 5,000 records)
// is built with its lines in the manifest's order even when the first shard
// ends last; --append indexes the rows added to the last shard across a
// group boundary and builds the zoldex of a shard added to the manifest;
// --records takes numbers across the collection; an --append killed with -9
// leaves every search answering from the indexed records, and the next one
// completes it; the batches hold the collection lock, so that a zolconv run
// waits for them, and in a loop beside zolconv's runs and appends they
// neither hang nor lose a record. Every answer is checked against a plain
// scan of the shards' rows, concatenated in order.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/datagen.h"
#include "testing/lock_holds.h"
#include "testing/run_program.h"
#include "testing/started_program.h"

namespace {

constexpr std::int32_t Rows = 12000;
constexpr std::int32_t ShardLimit = 5000;
const char* const Manifest = "c/orders.zolc";

std::string Zoldex(int shard) { return "c/orders." + std::to_string(shard) + ".zol"; }
std::string DataOf(int shard) { return "c/orders." + std::to_string(shard) + ".txt"; }

// Records from..to (from 1) of the generated rows, as data file bytes
// without the Ctrl-Z.
std::string Rows_(const std::string& all, std::int32_t from, std::int32_t to) {
  return all.substr(std::size_t(from - 1) * GenRecLen, std::size_t(to - from + 1) * GenRecLen);
}

ProgramResult Zoldexp(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(ProgramPath("ZOLDEXP"), args, {}, dir.path());
}

class CollectionTest : public testing::Test {
 protected:
  void SetUp() override {
    all_ = GenerateData(16000, 7);
    std::filesystem::create_directory(dir_.File("c"));
    std::string lines;
    for (std::int32_t r = 1; r <= Rows; ++r) lines += Rows_(all_, r, r).substr(0, GenRecLen - 2) + "\n";
    dir_.Write("orders.txt", lines);
    ::setenv("ZOL_SHARD_RECORDS", std::to_string(ShardLimit).c_str(), 1);
    const ProgramResult converted = RunProgram(
        ProgramPath("ZOLCONV"), {"-w", std::to_string(GenRecLen - 2), "orders.txt", Manifest}, {}, dir_.path());
    ::unsetenv("ZOL_SHARD_RECORDS");
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
  }

  void Build() {
    const ProgramResult built = Zoldexp(dir_, {Manifest, GenKeySpec});
    ASSERT_EQ(built.exitCode, 0) << built.err;
  }

  // Appends generated rows from..to to a shard's data file.
  void AppendRows(int shard, std::int32_t from, std::int32_t to) {
    std::string bytes = dir_.Read(DataOf(shard));
    bytes.pop_back();
    dir_.Write(DataOf(shard), bytes + Rows_(all_, from, to) + '\x1a');
  }

  // The shards' rows concatenated, each shard cut to `most` records.
  std::string Concatenated(int shards, std::int32_t most = GenMaxRecords) {
    std::string rows;
    for (int s = 1; s <= shards; ++s) {
      std::string bytes = dir_.Read(DataOf(s));
      bytes.pop_back();
      rows += bytes.substr(0, std::size_t(most) * GenRecLen);
    }
    return rows + '\x1a';
  }

  // zolfind -n over the manifest, and what a plain scan of `rows` lists.
  std::string Found(const std::string& key) {
    return RunProgram(ProgramPath("ZOLFIND"), {"-n", Manifest, key}, {}, dir_.path()).out;
  }
  static std::string Scanned(const std::string& rows, const FieldText& wanted) {
    std::string out;
    for (const std::int32_t r : ScanMatches(rows, {wanted}))
      out += std::to_string(r) + ":" + Rows_(rows, r, r).substr(0, GenRecLen - 2) + "\n";
    return out;
  }
  void ExpectSearchesEqualAScanOf(const std::string& rows) {
    for (const FieldText& wanted : {FieldText{3, "FLORI"}, FieldText{1, "SMITH"}, FieldText{2, "FEATH"}}) {
      const std::string found = Found(std::to_string(wanted.field) + wanted.text);
      EXPECT_TRUE(found == Scanned(rows, wanted)) << wanted.text << "\n" << found.substr(0, 300);
    }
  }

  // The shards the manifest names, as named from the test's folder.
  struct Shard {
    std::string data, zoldex;
  };
  std::vector<Shard> Shards() {
    std::vector<Shard> shards;
    std::istringstream manifest(dir_.Read(Manifest));
    for (std::string line; std::getline(manifest, line);) {
      if (!line.starts_with("shard\t")) continue;
      const std::size_t tab = line.find('\t', 6);
      shards.push_back({"c/" + line.substr(6, tab - 6), "c/" + line.substr(tab + 1)});
    }
    return shards;
  }
  // zolconv's arguments that write the collection again from the same rows.
  static std::vector<std::string> Rerun() {
    return {"--shard-records", std::to_string(ShardLimit), "-w", std::to_string(GenRecLen - 2), "orders.txt", Manifest};
  }

  TempDir dir_;
  std::string all_;
};

// The first shard's build is held (its build byte locked, as another build
// would) until the others are in place: no line comes out before its own.
TEST_F(CollectionTest, ABuildSaysItsShardsInTheManifestsOrder) {
  Build();
  std::vector<ino_t> before;
  for (int s = 1; s <= 3; ++s) before.push_back(InodeAt(dir_.File(Zoldex(s))));
  auto hold = std::make_unique<ByteHold>(dir_.File(Zoldex(1)), 0);
  StartedProgram build(ProgramPath("ZOLDEXP"), {Manifest}, dir_.path());
  const auto replaced = [&](int s) { return InodeAt(dir_.File(Zoldex(s))) != before[std::size_t(s - 1)]; };
  while (!(replaced(2) && replaced(3) && SomeoneWaitsToLock(before[0])) && !build.HasEnded()) ::usleep(1000);
  ASSERT_FALSE(build.HasEnded());
  EXPECT_FALSE(build.OutputReady(100)) << build.ReadLine();
  hold.reset();
  for (int s = 1; s <= 3; ++s) EXPECT_EQ(build.ReadLine(), Zoldex(s) + ": built");
  EXPECT_EQ(build.Wait(), 0);
}

// Rows added to the last shard, past its first group, and a fourth shard
// listed with no zoldex yet; then records changed in three shards, named by
// their numbers across the collection.
TEST_F(CollectionTest, AppendAndRecordsWorkOnEveryShard) {
  Build();
  AppendRows(3, Rows + 1, 15000);
  dir_.Write(DataOf(4), Rows_(all_, 15001, 16000) + '\x1a');
  dir_.Write(Manifest, dir_.Read(Manifest) + "shard\torders.4.txt\torders.4.zol\n");
  const ProgramResult appended = Zoldexp(dir_, {"--append", Manifest});
  ASSERT_EQ(appended.exitCode, 0) << appended.err;
  EXPECT_EQ(appended.err, "");
  EXPECT_EQ(appended.out, Zoldex(1) + ": no records to index\n" + Zoldex(2) + ": no records to index\n" +
                              Zoldex(3) + ": 3000 records indexed\n" + Zoldex(4) + ": built\n");
  EXPECT_EQ(dir_.Read(Zoldex(4)).substr(0, 40), "orders.4.txt" + std::string(28, ' '));
  ExpectSearchesEqualAScanOf(Concatenated(4));
  EXPECT_EQ(RunProgram(ProgramPath("ZOLCHECK"), {Manifest}, {}, dir_.path()).exitCode, 0);

  // Records 3 (shard 1), 7000 (shard 2, its 2000th) and 12500-12501 (shard 3)
  // take the texts of records 15001-15004.
  const struct {
    int shard;
    std::int32_t local, from;
  } changes[] = {{1, 3, 15001}, {2, 2000, 15002}, {3, 2500, 15003}, {3, 2501, 15004}};
  for (const auto& c : changes) {
    std::string bytes = dir_.Read(DataOf(c.shard));
    bytes.replace(std::size_t(c.local - 1) * GenRecLen, GenRecLen, Rows_(all_, c.from, c.from));
    dir_.Write(DataOf(c.shard), bytes);
  }
  const ProgramResult changed = Zoldexp(dir_, {"--records", "3,7000,12500-12501", Manifest});
  ASSERT_EQ(changed.exitCode, 0) << changed.err;
  EXPECT_EQ(changed.out, Zoldex(1) + ": 1 record indexed again\n" + Zoldex(2) + ": 1 record indexed again\n" +
                             Zoldex(3) + ": 2 records indexed again\n");
  ExpectSearchesEqualAScanOf(Concatenated(4));

  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"--records", "16001", Manifest},
       "zoldexp: c/orders.zolc: the collection holds no record 16001 (it holds 16000 records)\n"},
      {{"--records", "5,,6", Manifest}, "zoldexp: 5,,6: not a list of record numbers and ranges such as 5,17-20\n"},
  };
  for (const auto& r : refused) {
    const ProgramResult run = Zoldexp(dir_, r.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, r.err);
    EXPECT_EQ(run.out, "");
  }
}

// Shard 3 grows past its first group, and its append is killed with -9 (its
// whole program) while it waits to write the grown header; shard 2's append
// has completed by then.
TEST_F(CollectionTest, AnAppendKilledByKill9IsCompletedByTheNext) {
  Build();
  AppendRows(2, Rows + 1, Rows + 500);
  AppendRows(3, Rows + 501, 15000);
  const std::string third = dir_.File(Zoldex(3));
  const std::string groups = dir_.Read(Zoldex(3)).substr(40, 6);
  {
    const ByteHold hold(third, 1);
    StartedProgram append(ProgramPath("ZOLDEXP"), {"--append", Manifest}, dir_.path());
    const auto secondCovered = [&] { return dir_.Read(Zoldex(2)).substr(108, 8) == "    5500"; };
    while (!(secondCovered() && SomeoneWaitsToLock(InodeAt(third))) && !append.HasEnded()) ::usleep(1000);
    ASSERT_FALSE(append.HasEnded());
    ::kill(append.Pid(), SIGKILL);
    EXPECT_EQ(append.Wait(), 128 + SIGKILL);
    // Its shard's process dies with it.
    for (int tries = 0; SomeoneWaitsToLock(InodeAt(third)) && tries < 10000; ++tries) ::usleep(1000);
    EXPECT_FALSE(SomeoneWaitsToLock(InodeAt(third)));
  }
  EXPECT_EQ(dir_.Read(Zoldex(3)).substr(40, 6), groups);
  // Shard 3's new records, whatever of their bits are in place, wait for
  // the coverage count that the append writes last.
  ExpectSearchesEqualAScanOf(Concatenated(3, 5500).substr(0, std::size_t(5000 + 5500 + 2000) * GenRecLen) + '\x1a');

  const ProgramResult again = Zoldexp(dir_, {"--append", Manifest});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, Zoldex(1) + ": no records to index\n" + Zoldex(2) + ": no records to index\n" +
                           Zoldex(3) + ": 2500 records indexed\n");
  ExpectSearchesEqualAScanOf(Concatenated(3));
}

// A batch held in its work on a shard (its zoldex's build byte locked, as a
// build would) holds the collection lock meanwhile: a zolconv run over the
// collection waits for it, and writes the collection once the batch is
// done, on shards the batch has left whole.
TEST_F(CollectionTest, ARerunWaitsForABatchOnTheCollection) {
  const struct {
    std::vector<std::string> args;
    std::size_t held;  // the shard (from 0) whose work is held
    std::vector<std::string> said;  // after each shard's zoldex
  } cases[] = {
      {{"--append", Manifest}, 2, {": no records to index", ": no records to index", ": no records to index"}},
      {{"--records", "3,5001", Manifest}, 0, {": 1 record indexed again", ": 1 record indexed again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    Build();
    const std::vector<Shard> shards = Shards();
    const std::string held = dir_.File(shards[c.held].zoldex);
    auto hold = std::make_unique<ByteHold>(held, 0);
    StartedProgram batch(ProgramPath("ZOLDEXP"), c.args, dir_.path());
    while (!SomeoneWaitsToLock(InodeAt(held)) && !batch.HasEnded()) ::usleep(1000);
    ASSERT_FALSE(batch.HasEnded());
    StartedProgram rerun(ProgramPath("ZOLCONV"), Rerun(), dir_.path());
    const ino_t folder = InodeAt(dir_.File("c"));
    while (!SomeoneWaitsToLock(folder) && !rerun.HasEnded()) ::usleep(1000);
    EXPECT_FALSE(rerun.HasEnded()) << "the collection was written again under the batch";
    hold.reset();
    EXPECT_EQ(batch.WaitAtMost(120), 0);
    for (std::size_t s = 0; s < c.said.size(); ++s) EXPECT_EQ(batch.ReadLine(), shards[s].zoldex + c.said[s]);
    EXPECT_EQ(rerun.WaitAtMost(120), 0);
    EXPECT_NE(Shards().front().zoldex, shards.front().zoldex);  // the next generation's
  }
}

// The lines of a file of the test's folder, "" when there is none.
std::vector<std::string> LinesOf(const TempDir& dir, const std::string& name) {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(dir.File(name))) return lines;
  std::istringstream text(dir.Read(name));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// zoldexp --append MANIFEST in a loop while zolconv writes the collection
// again and again (each time built by zoldexp MANIFEST) and zolconv
// --append adds rows in a loop: every form holds the collection lock, so
// none waits for ever, no batch meets a shard that a re-run removed, and the
// collection at the end is whole and indexed: its rows the input's, then
// whole copies of the rows added, every search equal to a scan of them.
// The only failures are those of a collection written and not built yet,
// which a batch or an append finds when it gets the lock first.
TEST_F(CollectionTest, BatchesTakeTurnsWithRerunsAndAppends) {
  Build();
  std::string added;
  for (std::int32_t r = Rows + 1; r <= Rows + 700; ++r) added += Rows_(all_, r, r).substr(0, GenRecLen - 2) + "\n";
  dir_.Write("more.txt", added);
  std::string rerun;
  for (const std::string& arg : Rerun()) rerun += " " + arg;
  const std::string loop = "for i in 1 2 3 4 5 6 7 8; do ";
  StartedProgram reruns("/bin/sh", {"-c", "for i in 1 2 3 4; do \"$ZOLCONV\"" + rerun + " >/dev/null && \"$ZOLDEXP\" " +
                                              Manifest + " " + GenKeySpec + " >/dev/null || exit 1; done"},
                        dir_.path());
  StartedProgram appends("/bin/sh", {"-c", loop + "\"$ZOLCONV\" --append more.txt " + Manifest +
                                                " 2>>append.err; [ $? -le 2 ] || exit 1; done"},
                         dir_.path());
  StartedProgram batches("/bin/sh", {"-c", loop + loop + "\"$ZOLDEXP\" --append " + Manifest +
                                                " >/dev/null 2>>batch.err; [ $? -le 1 ] || exit 1; done; done"},
                         dir_.path());
  EXPECT_EQ(reruns.WaitAtMost(600), 0);
  EXPECT_EQ(appends.WaitAtMost(600), 0);
  EXPECT_EQ(batches.WaitAtMost(600), 0);
  for (const std::string& line : LinesOf(dir_, "batch.err"))
    EXPECT_NE(line.find("(a first build needs a key spec"), std::string::npos) << line;
  for (const std::string& line : LinesOf(dir_, "append.err"))
    EXPECT_NE(line.find("(zoldexp builds it, before an append)"), std::string::npos) << line;

  std::string rows;
  for (const Shard& shard : Shards()) {
    std::string bytes = dir_.Read(shard.data);
    bytes.pop_back();
    rows += bytes;
  }
  const std::string input = Rows_(all_, 1, Rows), more = Rows_(all_, Rows + 1, Rows + 700);
  ASSERT_EQ(rows.substr(0, input.size()), input);
  for (std::size_t at = input.size(); at < rows.size(); at += more.size())
    ASSERT_EQ(rows.substr(at, more.size()), more) << "at byte " << at;
  ExpectSearchesEqualAScanOf(rows + '\x1a');
  EXPECT_EQ(RunProgram(ProgramPath("ZOLCHECK"), {Manifest}, {}, dir_.path()).exitCode, 0);
}

}  // namespace
