// A collection made, built, checked and searched by the programs, as a user
// runs them: zolconv splits one text of 12,000 lines into three shards (the
// shard limit lowered to 5,000 records), zoldexp builds their zoldexes from
// the manifest, zolcheck finds each complete and sound, and every zolfind
// listing over the manifest, from another folder, equals a plain scan of
// the concatenated rows: record numbers across the collection, -H naming
// the shard, -c with -H counting per shard.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/datagen.h"
#include "testing/lock_holds.h"
#include "testing/run_program.h"
#include "testing/started_program.h"

namespace {

constexpr std::int32_t Rows = 12000;
constexpr std::int32_t ShardLimit = 5000;
const std::vector<std::string> ShardZoldexes = {"c/orders.1.zol", "c/orders.2.zol", "c/orders.3.zol"};

// The lines zolconv is given: the generated records' texts.
std::string TextLines(const std::string& data) {
  std::string lines;
  for (std::size_t at = 0; at + GenRecLen <= data.size(); at += GenRecLen)
    lines += data.substr(at, GenRecLen - 2) + "\n";
  return lines;
}

class CollectionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = std::make_unique<TempDir>();
    data_ = std::make_unique<std::string>(GenerateData(Rows, 7));
    std::filesystem::create_directory(work_->File("c"));
    work_->Write("orders.txt", TextLines(*data_));
    ::setenv("ZOL_SHARD_RECORDS", std::to_string(ShardLimit).c_str(), 1);
    const ProgramResult converted =
        RunProgram(ProgramPath("ZOLCONV"), {"-w", std::to_string(GenRecLen - 2), "orders.txt", "c/orders.zolc"}, {},
                   work_->path());
    ::unsetenv("ZOL_SHARD_RECORDS");
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    const ProgramResult built = RunProgram(ProgramPath("ZOLDEXP"), {"c/orders.zolc", GenKeySpec}, {}, work_->path());
    ASSERT_EQ(built.exitCode, 0) << built.err;
    EXPECT_EQ(built.err, "");
  }
  static void TearDownTestSuite() {
    work_.reset();
    data_.reset();
  }

  static ProgramResult Find(std::vector<std::string> args) {
    args.insert(args.begin() + std::ptrdiff_t(args.size() - 1), "c/orders.zolc");
    return RunProgram(ProgramPath("ZOLFIND"), args, {}, work_->path());
  }

  static std::unique_ptr<TempDir> work_;
  static std::unique_ptr<std::string> data_;
};

std::unique_ptr<TempDir> CollectionTest::work_;
std::unique_ptr<std::string> CollectionTest::data_;

TEST_F(CollectionTest, ShardsAreFilledInOrderAndNamedByTheManifest) {
  EXPECT_EQ(work_->Read("c/orders.zolc"),
            "zol collection 1\nshard-records\t5000\nshard\torders.1.txt\torders.1.zol\n"
            "shard\torders.2.txt\torders.2.zol\nshard\torders.3.txt\torders.3.zol\n");
  std::string rows;
  for (int shard = 1; shard <= 3; ++shard) {
    std::string bytes = work_->Read("c/orders." + std::to_string(shard) + ".txt");
    ASSERT_EQ(bytes.size(), std::size_t(shard < 3 ? ShardLimit : Rows - 2 * ShardLimit) * GenRecLen + 1);
    ASSERT_EQ(bytes.back(), '\x1a');
    bytes.pop_back();
    rows += bytes;
  }
  EXPECT_TRUE(rows + '\x1a' == *data_);
}

TEST_F(CollectionTest, ZolcheckChecksEveryShard) {
  const ProgramResult checked = RunProgram(ProgramPath("ZOLCHECK"), {"c/orders.zolc"}, {}, work_->path());
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  for (const std::string& zoldex : ShardZoldexes)
    EXPECT_NE(checked.out.find("zoldex " + zoldex + ":"), std::string::npos) << checked.out;
  // A shard whose zoldex is gone is an error of the whole check.
  work_->Write("c/orders.zolc.bad", "zol collection 1\nshard\torders.1.txt\tnone.zol\n");
  const ProgramResult missing = RunProgram(ProgramPath("ZOLCHECK"), {"c/orders.zolc.bad"}, {}, work_->path());
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("none.zol"), std::string::npos) << missing.err;
}

// zolcheck holds the collection lock (the folder's flock, as zolconv and
// zoldexp take it) while it checks: it waits for a run that holds it, and
// checks the collection once the lock is let go.
TEST_F(CollectionTest, ZolcheckWaitsForTheCollectionLock) {
  const std::string folder = work_->File("c");
  const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  StartedProgram check(ProgramPath("ZOLCHECK"), {"c/orders.zolc"}, work_->path());
  while (!SomeoneWaitsToLock(InodeAt(folder)) && !check.HasEnded()) ::usleep(1000);
  EXPECT_FALSE(check.HasEnded()) << "zolcheck checked the collection under another program's lock";
  ::close(held);
  const std::string first = check.ReadLine();
  EXPECT_TRUE(first.starts_with("zoldex " + ShardZoldexes.front() + ": ")) << first;
  EXPECT_EQ(check.WaitAtMost(120), 0);
}

// The listing a plain scan of the concatenated rows gives, with the shard's
// zoldex before a line for -H, and counts per shard for -c -H.
std::string Expected(const std::string& data, const std::vector<FieldText>& wanted, bool named, bool numbered,
                     bool count, bool reverse, std::int64_t most) {
  std::vector<std::int32_t> matches = ScanMatches(data, wanted);
  if (reverse) std::reverse(matches.begin(), matches.end());
  if (most >= 0) matches.resize(std::min(matches.size(), std::size_t(most)));
  std::string out;
  std::vector<std::int64_t> perShard(3, 0);
  for (const std::int32_t r : matches) {
    const std::size_t shard = std::size_t((r - 1) / ShardLimit);
    ++perShard[shard];
    if (count) continue;
    out += (named ? ShardZoldexes[shard] + ":" : "") + (numbered ? std::to_string(r) + ":" : "") +
           data.substr(std::size_t(r - 1) * GenRecLen, GenRecLen - 2) + "\n";
  }
  if (count && named)
    for (std::size_t s = 0; s < 3; ++s) out += ShardZoldexes[s] + ":" + std::to_string(perShard[s]) + "\n";
  if (count && !named) out = std::to_string(matches.size()) + "\n";
  return out;
}

TEST_F(CollectionTest, ZolfindListsWhatAPlainScanOfTheRowsFinds) {
  const struct {
    std::string key;
    FieldText wanted;
  } searches[] = {{"3flori", {3, "FLORI"}}, {"1SMITH", {1, "SMITH"}}, {"3ohiox", {3, "OHIOX"}}};
  const struct {
    std::vector<std::string> options;
    bool named, numbered, count, reverse;
    std::int64_t most;
  } cases[] = {
      {{}, false, false, false, false, -1},         {{"-n"}, false, true, false, false, -1},
      {{"-H", "-n"}, true, true, false, false, -1}, {{"-c"}, false, false, true, false, -1},
      {{"-cH"}, true, false, true, false, -1},      {{"-r", "-n", "-m", "7"}, false, true, false, true, 7},
  };
  for (const auto& s : searches) {
    for (const auto& c : cases) {
      std::vector<std::string> args = c.options;
      args.push_back(s.key);
      const ProgramResult found = Find(args);
      const std::string expected = Expected(*data_, {s.wanted}, c.named, c.numbered, c.count, c.reverse, c.most);
      const std::string what = s.key + (c.options.empty() ? "" : " " + c.options[0]);
      EXPECT_TRUE(found.out == expected) << what << "\n" << found.out.substr(0, 300) << "\nwanted\n"
                                         << expected.substr(0, 300);
      EXPECT_EQ(found.err, "") << what;
    }
  }
}

// A key the shards cannot take is refused in one line, not one a shard.
TEST_F(CollectionTest, AKeyNoShardTakesIsRefusedInOneLine) {
  const ProgramResult refused = Find({"5abc"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, "zolfind: key \"5abc\": c/orders.1.zol has no zol field 5 (its zol fields: 1, 2, 3)\n");
}

TEST_F(CollectionTest, ZoldexpRebuildsWithTheKeySpecEachShardHas) {
  const ProgramResult rebuilt = RunProgram(ProgramPath("ZOLDEXP"), {"c/orders.zolc"}, {}, work_->path());
  ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.err;
  for (const std::string& zoldex : ShardZoldexes)
    EXPECT_NE(rebuilt.out.find(zoldex + ": built"), std::string::npos) << rebuilt.out;
  EXPECT_TRUE(Find({"-n", "1SMITH"}).out == Expected(*data_, {{1, "SMITH"}}, false, true, false, false, -1));
  // The manifest written again after the builds keeps its field names.
  const std::string manifest = work_->Read("c/orders.zolc");
  const std::size_t shards = manifest.find("shard\t");
  const std::string named =
      manifest.substr(0, shards) + "field\tname\t7-24\nfield\tstate\t53-68\n" + manifest.substr(shards);
  work_->Write("c/named.zolc", named);
  const ProgramResult again = RunProgram(ProgramPath("ZOLDEXP"), {"c/named.zolc"}, {}, work_->path());
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(work_->Read("c/named.zolc"), named);
  // A shard without a zoldex yet needs the key spec of a first build.
  work_->Write("c/new.zolc", "zol collection 1\nshard\torders.3.txt\tnew.3.zol\n");
  const ProgramResult first = RunProgram(ProgramPath("ZOLDEXP"), {"c/new.zolc"}, {}, work_->path());
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_NE(first.err.find("a first build needs a key spec"), std::string::npos) << first.err;
}

}  // namespace
