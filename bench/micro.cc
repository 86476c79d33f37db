// Micro-benchmarks of the steps that make up the figures of bench/run:
// hashing triplets, taking a record's triplets, ANDing bucket blocks over the
// 245 groups of a 999990-record zoldex, the single reads a search makes (a
// 512-byte bucket block, a 72-byte candidate record), and the builder's work
// per million entries (bucket * 1000000 + record number): sorted in batches
// and set block by block (the way of a builder with a work array), set
// straight into the group's blocks in memory, or gathered by the builder's
// GroupBits (the way of this one).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/datagen.h"
#include "zolunit/group_bits.h"
#include "zolunit/format.h"

using zolunit::AddressOfRecord;
using zolunit::BucketBlockOffset;
using zolunit::ForEachTripletBucket;
using zolunit::GroupBlocks;
using zolunit::GroupRecords;
using zolunit::RecordAddress;
using zolunit::TripletBucket;
using zolunit::ZolBlockSize;
using zolunit::ZolFields;

namespace {

constexpr int Groups245 = 245;  // groups of a zoldex for 999990 records
constexpr int MillionEntries = 1000000;

std::array<std::int16_t, ZolFields> Starts() { return {7, 26, 53, 0, 0, 0, 0}; }
std::array<std::int16_t, ZolFields> Ends() { return {24, 51, 68, 0, 0, 0, 0}; }

const std::string& Data() {
  static const std::string data = GenerateData(40000);
  return data;
}

// The builder's work entries for the generated records, in record order.
const std::vector<std::int32_t>& Entries() {
  static const std::vector<std::int32_t> entries = [] {
    std::vector<std::int32_t> e;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(Data().data());
    for (std::int32_t r = 1; e.size() < MillionEntries; ++r)
      ForEachTripletBucket(Starts(), Ends(), bytes + std::size_t(r - 1) * GenRecLen,
                           [&](std::int32_t b) { e.push_back(b * 1000000 + r); });
    e.resize(MillionEntries);
    return e;
  }();
  return entries;
}

void BM_TripletBucket(benchmark::State& state) {
  const std::string& data = Data();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TripletBucket(std::string_view(data).substr(i, 3)));
    i = (i + 1) % (data.size() - 3);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TripletBucket);

void BM_ForEachTripletBucketPerRecord(benchmark::State& state) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(Data().data());
  const auto starts = Starts(), ends = Ends();
  std::int32_t r = 0;
  for (auto _ : state) {
    std::int32_t sum = 0;
    ForEachTripletBucket(starts, ends, bytes + std::size_t(r) * GenRecLen, [&](std::int32_t b) { sum += b; });
    benchmark::DoNotOptimize(sum);
    r = (r + 1) % 40000;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ForEachTripletBucketPerRecord);

// The same buckets through the bulk form of the triplet rule, a field's run
// at a time, as the builder takes them.
void BM_TripletBucketsOfRunPerRecord(benchmark::State& state) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(Data().data());
  const auto starts = Starts(), ends = Ends();
  std::array<std::uint16_t, 64> row{};
  std::int32_t r = 0;
  for (auto _ : state) {
    std::int32_t sum = 0;
    for (int j = 0; j < 3; ++j) {
      const int count = ends[j] - starts[j] - 1;
      zolunit::TripletBucketsOfRun(bytes + std::size_t(r) * GenRecLen + starts[j] - 1, count, row.data());
      for (int k = 0; k < count; ++k) sum += row[k];
    }
    benchmark::DoNotOptimize(sum);
    r = (r + 1) % 40000;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TripletBucketsOfRunPerRecord);

// The candidate maps of all 245 groups for a query of `range(0)` buckets,
// the blocks already in memory: the cost of a plain byte-by-byte AND alone
// (the search's own AND, eight bytes at a time, counts the records as well).
void BM_AndBlocksOver245Groups(benchmark::State& state) {
  const int buckets = int(state.range(0));
  std::vector<std::uint8_t> blocks(std::size_t(Groups245) * buckets * ZolBlockSize);
  for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = std::uint8_t(i * 2654435761u >> 24);
  std::array<std::uint8_t, ZolBlockSize> candidates;
  for (auto _ : state) {
    const std::uint8_t* block = blocks.data();
    for (int g = 0; g < Groups245; ++g) {
      candidates.fill(0xFF);
      for (int b = 0; b < buckets; ++b, block += ZolBlockSize)
        for (int n = 0; n < ZolBlockSize; ++n) candidates[n] &= block[n];
      benchmark::DoNotOptimize(candidates);
    }
  }
}
BENCHMARK(BM_AndBlocksOver245Groups)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);

// One positioned read of `range(0)` bytes from a file in the page cache, at
// offsets spread over 64 MB: a bucket block (512) or a candidate record (72).
void BM_PositionedRead(benchmark::State& state) {
  constexpr std::int64_t FileBytes = 64 << 20;
  char name[] = "/tmp/zolbench-XXXXXX";
  const int fd = ::mkstemp(name);
  ::unlink(name);
  std::vector<char> chunk(1 << 20, 'x');
  for (std::int64_t done = 0; done < FileBytes; done += std::int64_t(chunk.size()))
    if (::write(fd, chunk.data(), chunk.size()) != ::ssize_t(chunk.size())) state.SkipWithError("write");
  const std::size_t length = std::size_t(state.range(0));
  std::vector<char> buffer(length);
  std::int64_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(::pread(fd, buffer.data(), length, offset));
    offset = (offset + 7919 * 72) % (FileBytes - std::int64_t(length));
  }
  ::close(fd);
}
BENCHMARK(BM_PositionedRead)->Arg(72)->Arg(512);

void SortInBatches(std::vector<std::int32_t>& e, std::size_t batch) {
  for (std::size_t i = 0; i < e.size(); i += batch)
    std::sort(e.begin() + std::ptrdiff_t(i), e.begin() + std::ptrdiff_t(std::min(e.size(), i + batch)));
}

// A million entries sorted in batches of `range(0)`: the builder that
// collects entries in a work array sorts 16383 at a time (the builder here
// sorts nothing: BM_GroupBitsMillionEntries); one batch of a million shows
// what a larger array would do.
void BM_SortMillionEntries(benchmark::State& state) {
  const std::size_t batch = std::size_t(state.range(0));
  for (auto _ : state) {
    std::vector<std::int32_t> e = Entries();
    SortInBatches(e, batch);
    benchmark::DoNotOptimize(e.data());
  }
}
BENCHMARK(BM_SortMillionEntries)->Arg(16383)->Arg(MillionEntries)->Unit(benchmark::kMillisecond);

// Sorted batches to bits, in memory: each entry's bucket and record give its
// block and bit, and a block is handed on whenever the next entry belongs to
// another. The counter BlockVisits is the number of block changes per million
// entries: each costs the builder one block read and one block write.
void BM_SetBitsMillionEntries(benchmark::State& state) {
  const std::size_t batch = std::size_t(state.range(0));
  std::vector<std::int32_t> sorted = Entries();
  SortInBatches(sorted, batch);
  std::array<std::uint8_t, ZolBlockSize> block{};
  std::int64_t visits = 0;
  for (auto _ : state) {
    visits = 0;
    for (std::size_t i = 0; i < sorted.size(); i += batch) {
      std::int64_t current = -1;
      for (std::size_t k = i; k < std::min(sorted.size(), i + batch); ++k) {
        const std::int32_t bucket = sorted[k] / 1000000, record = sorted[k] % 1000000;
        const RecordAddress a = AddressOfRecord(record);
        const std::int64_t offset = BucketBlockOffset(a.Group, bucket);
        if (offset != current) {
          benchmark::DoNotOptimize(block);
          current = offset;
          ++visits;
        }
        block[std::size_t(a.Byte - 1)] |= a.Mask;
      }
    }
  }
  state.counters["BlockVisits"] = double(visits);
}
BENCHMARK(BM_SetBitsMillionEntries)->Arg(16383)->Arg(MillionEntries)->Unit(benchmark::kMillisecond);

// The builder's way without a sort: the bucket blocks of the group in memory,
// each triplet of each record setting the record's bit as it is taken, for
// the records that yield a million entries.
void BM_GroupImageMillionEntries(benchmark::State& state) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(Data().data());
  const auto starts = Starts(), ends = Ends();
  std::vector<std::uint8_t> image(std::size_t(GroupBlocks) * ZolBlockSize);
  for (auto _ : state) {
    std::int64_t entries = 0;
    for (std::int32_t r = 1; entries < MillionEntries; ++r) {
      const RecordAddress a = AddressOfRecord((r - 1) % GroupRecords + 1);
      ForEachTripletBucket(starts, ends, bytes + std::size_t(r - 1) * GenRecLen, [&](std::int32_t b) {
        image[std::size_t(b) * ZolBlockSize + std::size_t(a.Byte - 1)] |= a.Mask;
        ++entries;
      });
    }
    benchmark::DoNotOptimize(image.data());
  }
}
BENCHMARK(BM_GroupImageMillionEntries)->Unit(benchmark::kMillisecond);

// The builder's way: the same records through GroupBits, group after group
// in one image.
void BM_GroupBitsMillionEntries(benchmark::State& state) {
  const std::string& data = Data();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  std::vector<std::uint8_t> image(std::size_t(zolunit::ZolBuckets) * ZolBlockSize);
  GroupBits bits(image, Starts(), Ends(), GenRecLen);
  for (auto _ : state) {
    std::int64_t entries = 0;
    for (std::int32_t r = 0; entries < MillionEntries; ++r) {
      if (r % GroupRecords == 0) bits.Finish();
      const std::size_t at = std::size_t(r) * GenRecLen;
      entries += bits.Add(r % GroupRecords, bytes + at, data.size() - at);
    }
    bits.Finish();
    benchmark::DoNotOptimize(image.data());
  }
}
BENCHMARK(BM_GroupBitsMillionEntries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
