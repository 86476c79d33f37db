// A group's plan on blocks of made-up bits from a source of the test's own:
// whatever the order, the map is the AND of every query bucket's block, each
// distinct bucket is read once at most and none after the map came out
// empty; a source that holds a block back leaves the plan part-built on a
// map that still holds every candidate, and the plan goes on to the same map
// once the source has the block.
#include "zolunit/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zolunit {

namespace {

constexpr std::int32_t Group = 7;

// One block of random bits a bucket, each bit set with a chance of one in
// `rarity`, and the buckets read, in order.
class MadeUpBlocks final : public BlockSource {
 public:
  MadeUpBlocks(std::mt19937& random, int rarity) : random_(random), rarity_(rarity) {}

  const CandidateMap* Block(std::int32_t group, std::int32_t bucket) override {
    EXPECT_EQ(group, Group);
    if (heldBack.count(bucket)) return nullptr;
    reads.push_back(bucket);
    return &BlockOf(bucket);
  }

  const CandidateMap& BlockOf(std::int32_t bucket) {
    auto [at, added] = blocks_.try_emplace(bucket);
    if (added) {
      for (std::uint8_t& byte : at->second) {
        for (int bit = 0; bit < 8; ++bit) byte = static_cast<std::uint8_t>(byte << 1 | (random_() % rarity_ == 0));
      }
    }
    return at->second;
  }

  std::vector<std::int32_t> reads;
  std::set<std::int32_t> heldBack;

 private:
  std::mt19937& random_;
  int rarity_;
  std::map<std::int32_t, CandidateMap> blocks_;
};

CandidateMap AndOf(MadeUpBlocks& blocks, const std::vector<std::int32_t>& buckets) {
  CandidateMap map;
  map.fill(0xFF);
  for (const std::int32_t bucket : buckets) {
    for (int n = 0; n < ZolBlockSize; ++n) map[n] &= blocks.BlockOf(bucket)[n];
  }
  return map;
}

bool Empty(const CandidateMap& map) { return FirstSetBit(map, 0) < 0; }

TEST(GroupPlan, MapIsTheAndOfTheQueryBlocksReadOnceEach) {
  std::mt19937 random(20261225);
  for (int trial = 0; trial < 300; ++trial) {
    std::array<console::Text<30>, ZolFields> keys;
    std::string shown;
    for (int k = 0, count = 1 + static_cast<int>(random() % 3); k < count; ++k) {
      std::string text;  // of few letters, so that triplets and buckets repeat
      for (int n = 0, length = 3 + static_cast<int>(random() % 10); n < length; ++n) text += "ABN"[random() % 3];
      std::string key = std::to_string(1 + random() % 3);
      key += text;
      keys[static_cast<std::size_t>(k)] = key;
      shown += ' ';
      shown += key;
    }
    const int rarity = std::array{2, 3, 64}[static_cast<std::size_t>(trial % 3)];
    SCOPED_TRACE(shown + ", a bit set in 1 of " + std::to_string(rarity));
    const Query q = ParseQuery(keys);
    ASSERT_GT(q.bucketCount, 0);
    const std::vector<std::int32_t> buckets(q.buckets.begin(), q.buckets.begin() + q.bucketCount);
    const std::set<std::int32_t> distinct(buckets.begin(), buckets.end());
    MadeUpBlocks blocks(random, rarity);
    const CandidateMap expected = AndOf(blocks, buckets);

    GroupPlan plan(q, Group);
    const std::int32_t heldBack = buckets[random() % buckets.size()];
    blocks.heldBack.insert(heldBack);
    if (!plan.Build(blocks)) {
      EXPECT_FALSE(plan.Complete());
      EXPECT_EQ(plan.Wanted(1).front(), heldBack);
      EXPECT_EQ(plan.Map(), blocks.reads.empty() ? CandidateMap{} : AndOf(blocks, blocks.reads));
      blocks.heldBack.clear();
      ASSERT_TRUE(plan.Build(blocks));
    }
    EXPECT_TRUE(plan.Complete());
    EXPECT_EQ(plan.Map(), expected);
    const std::set<std::int32_t> read(blocks.reads.begin(), blocks.reads.end());
    EXPECT_EQ(read.size(), blocks.reads.size()) << "a bucket read twice";
    EXPECT_TRUE(std::includes(distinct.begin(), distinct.end(), read.begin(), read.end()));
    if (Empty(expected)) {
      const std::vector<std::int32_t> beforeLast(blocks.reads.begin(), blocks.reads.end() - 1);
      EXPECT_FALSE(Empty(AndOf(blocks, beforeLast))) << "a block read after the map came out empty";
    } else {
      EXPECT_EQ(read, distinct);
    }
  }
}

TEST(GroupPlan, WithoutQueryBucketsEveryRecordIsACandidate) {
  std::mt19937 random(1);
  MadeUpBlocks blocks(random, 2);
  GroupPlan plan(Query{}, Group);
  ASSERT_TRUE(plan.Build(blocks));
  CandidateMap all;
  all.fill(0xFF);
  EXPECT_EQ(plan.Map(), all);
  EXPECT_TRUE(blocks.reads.empty());
}

}  // namespace

}  // namespace zolunit
