// The search plan: the query from the keys, the order of a group's blocks
// and the group's map built from them.
#include "zolunit/plan.h"

#include <tuple>

#include "console/conunit.h"
#include "zolunit/format.h"
#include "zolunit/keyrule.h"

namespace zolunit {

using console::Text;

namespace {

// The buckets of a key text's triplets. A key text is taken as a record of
// one zol field spanning it, so the triplets are the ones the index was
// built with.
void CollectQueryBuckets(Query& q, const Text<30>& text) {
  std::array<std::int16_t, ZolFields> start{1};
  std::array<std::int16_t, ZolFields> end{static_cast<std::int16_t>(text.size())};
  ForEachTripletBucket(start, end, reinterpret_cast<const std::uint8_t*>(text.data()),
                       [&q](std::int32_t bucket) { q.buckets[static_cast<std::size_t>(q.bucketCount++)] = bucket; });
}

// ANDs a bucket block into the map (or, for the first, takes it as the
// map), eight bytes at a time, and counts the block's bits by shifts and
// masks on the way (no instruction for it is taken for granted): the number
// of records the block has, and whether the map came out empty. The counts
// are summed in 16-bit quarters and added up once a block: 138 ns a block
// against 255 with std::popcount, a call into the run-time on the x86-64
// baseline (g++ 12 -O2, one core, 2 million ANDs of a random block).
struct AndOutcome {
  int blockRecords;
  bool empty;
};

AndOutcome AndBlock(CandidateMap& map, const CandidateMap& block, bool first) {
  std::uint64_t sums = 0;  // four sums of at most 16 * 64, in 16-bit quarters
  std::uint64_t any = 0;
  for (std::size_t n = 0; n < ZolBlockSize; n += 8) {
    std::uint64_t w, m;
    std::memcpy(&w, block.data() + n, sizeof w);
    std::memcpy(&m, map.data() + n, sizeof m);
    m = first ? w : m & w;
    std::memcpy(map.data() + n, &m, sizeof m);
    any |= m;
    w -= (w >> 1) & 0x5555555555555555u;
    w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    sums += (w & 0x00FF00FF00FF00FFu) + ((w >> 8) & 0x00FF00FF00FF00FFu);
  }
  return {static_cast<int>((sums * 0x0001000100010001u) >> 48), any == 0};
}

}  // namespace

Query ParseQuery(const std::array<Text<30>, ZolFields>& keys) {
  Query q;
  for (const Text<30>& key : keys) {
    if (!KeySkipReason(key).empty()) continue;
    Text<30> k = key;
    UpperStr(k);
    while (k.size() < 4) k += ' ';
    const auto i = static_cast<std::size_t>(q.keyCount++);
    q.keyField[i] = k.view().substr(0, 1);
    q.keyText[i] = k.view().substr(1);
    CollectQueryBuckets(q, q.keyText[i]);
  }
  return q;
}

Query QueryOf(const ZolHandle& h) {
  Query q;
  q.keyCount = h.KeyCount;
  q.keyField = h.KeyField;
  q.keyText = h.KeyText;
  q.bucketCount = h.BucketCount;
  q.buckets = h.Buckets;
  return q;
}

void StoreQuery(ZolHandle& h, const Query& q) {
  h.KeyCount = q.keyCount;
  std::copy_n(q.keyField.begin(), q.keyCount, h.KeyField.begin());
  std::copy_n(q.keyText.begin(), q.keyCount, h.KeyText.begin());
  h.BucketCount = q.bucketCount;
  std::copy_n(q.buckets.begin(), q.bucketCount, h.Buckets.begin());
}

BlockOrder::BlockOrder(const Query& q) {
  std::bitset<ZolBuckets + 1> listed;
  for (int i = 0; i < q.bucketCount; ++i) {
    const std::int32_t bucket = q.buckets[static_cast<std::size_t>(i)];
    if (listed[static_cast<std::size_t>(bucket)]) continue;
    listed[static_cast<std::size_t>(bucket)] = true;
    left_[static_cast<std::size_t>(leftCount_++)] = {bucket, i};
  }
}

std::int32_t BlockOrder::Next() {
  if (leftCount_ == 0) return 0;
  const auto& records = Storage().BucketRecords;
  const auto rank = [&](const Entry& e) {
    const bool near = near_[static_cast<std::size_t>(e.place)];
    return std::tuple(near, records[static_cast<std::size_t>(e.bucket)], e.place);
  };
  std::size_t best = 0;
  auto bestRank = rank(left_[0]);
  for (std::size_t i = 1; i < static_cast<std::size_t>(leftCount_); ++i) {
    if (const auto r = rank(left_[i]); r < bestRank) {
      best = i;
      bestRank = r;
    }
  }
  const Entry chosen = left_[best];
  left_[best] = left_[static_cast<std::size_t>(--leftCount_)];
  for (int p = std::max(chosen.place - 2, 0); p <= chosen.place + 2 && p < MaxBuckets; ++p) {
    near_[static_cast<std::size_t>(p)] = true;
  }
  return chosen.bucket;
}

GroupPlan::GroupPlan(const Query& q, std::int32_t group) : group_(group), order_(q) {}

bool GroupPlan::Build(BlockSource& blocks) {
  while (!complete_) {
    if (aheadCount_ == 0) {
      const std::int32_t bucket = order_.Next();
      if (bucket == 0) {
        if (!anyRead_) map_.fill(0xFF);
        complete_ = true;
        break;
      }
      ahead_[static_cast<std::size_t>(aheadCount_++)] = bucket;
    }
    const std::int32_t bucket = ahead_[0];
    const CandidateMap* block = blocks.Block(group_, bucket);
    if (!block) return false;
    std::copy(ahead_.begin() + 1, ahead_.begin() + aheadCount_, ahead_.begin());
    --aheadCount_;
    const AndOutcome anded = AndBlock(map_, *block, !anyRead_);
    anyRead_ = true;
    ++blocksRead_;
    Storage().BucketRecords[static_cast<std::size_t>(bucket)] = static_cast<std::uint16_t>(anded.blockRecords);
    complete_ = anded.empty;
  }
  return true;
}

std::span<const std::int32_t> GroupPlan::Wanted(int count) {
  count = std::min(count, MostWanted);
  while (aheadCount_ < count) {
    const std::int32_t bucket = order_.Next();
    if (bucket == 0) break;
    ahead_[static_cast<std::size_t>(aheadCount_++)] = bucket;
  }
  return {ahead_.data(), static_cast<std::size_t>(std::min(aheadCount_, count))};
}

}  // namespace zolunit
