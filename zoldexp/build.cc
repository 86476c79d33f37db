// Setting the bits of every record in the new zoldex file.
//
// The records are read once, in file order, in chunks of whole records of at
// most 32000 bytes; each record slot is checked for its CR LF, and a slot that
// begins with Ctrl-Z ends the data. Because record numbers only grow, the
// records of one group come one after another: the group's bucket blocks
// 1..1009 are kept in memory while its records are indexed, each triplet
// setting the record's bit there (the shared triplet rule), and are written
// once when the records move on to the next group and at the end. Groups that
// no record reaches keep the zeros of the pre-sized file, and block 0 (the
// header) is never written here.
//
// Nothing is collected or sorted: each triplet sets its bit in the group
// image at once. The file's bytes still equal those of the builder's screen
// procedure (collect entries bucket * 1000000 + record in a work array, sort
// it, OR each entry into its block), because setting a bit is an OR and ORs
// give the same bits in any order.
#include <algorithm>

#include "console/heap.h"
#include "zolunit/format.h"
#include "zoldexp/builder.h"
#include "zoldexp/progress.h"

using console::Allocate;
using console::HeapMarker;
using console::MarkHeap;
using console::ReleaseHeap;
using zolunit::AddressOfRecord;
using zolunit::BucketBlockOffset;
using zolunit::CarriageReturn;
using zolunit::Crash;
using zolunit::CtrlZ;
using zolunit::ForEachTripletBucket;
using zolunit::LineFeed;
using zolunit::RecordAddress;
using zolunit::ZolBlockSize;
using zolunit::ZolBuckets;
using zolunit::ZolHandle;

namespace {

// The data file's record slots, chunk by chunk. The end byte counts as a slot
// of its own.
class RecordReader {
 public:
  RecordReader() : chunkBytes_(DataBufferSize / State.Zol.RecLen * State.Zol.RecLen) {}

  // The next record's RecLen bytes, or nullptr at the slot that begins with
  // Ctrl-Z.
  const std::uint8_t* Next() {
    if (nextSlot_ > slotsLoaded_) LoadChunk();
    const std::int32_t recLen = State.Zol.RecLen;
    const std::int64_t start = std::int64_t{chunkSlot_ - 1} * recLen;
    const std::uint8_t* slot = State.DataBuffer.data() + start;
    if (slot[0] == CtrlZ) return nullptr;
    if (start + recLen > chunkFill_ || slot[recLen - 1] != LineFeed) Crash(16, ShownName(State.Zol.DataName));
    if (slot[recLen - 2] != CarriageReturn) Crash(17, ShownName(State.Zol.DataName));
    ++chunkSlot_;
    ++nextSlot_;
    return slot;
  }

 private:
  // A full chunk holds whole records; a short one (the last) whole records
  // and the end byte.
  void LoadChunk() {
    const std::int32_t recLen = State.Zol.RecLen;
    const std::span<std::uint8_t> chunk(State.DataBuffer.data(), static_cast<std::size_t>(chunkBytes_));
    chunkFill_ = State.Zol.DataFile.ReadFrom(readPos_, chunk);
    if (chunkFill_ == 0) Crash(14, "");
    if (chunkFill_ < chunkBytes_ && (chunkFill_ - 1) % recLen != 0) Crash(15, ShownName(State.Zol.DataName));
    slotsLoaded_ += static_cast<std::int32_t>(chunkFill_ == chunkBytes_ ? chunkBytes_ / recLen
                                                                         : (chunkFill_ - 1) / recLen + 1);
    ShowRecordsRead(slotsLoaded_ - 1, State.Records);
    readPos_ += chunkFill_;
    chunkSlot_ = 1;
  }

  const std::int64_t chunkBytes_;
  std::int64_t chunkFill_ = 0;  // bytes of the current chunk
  std::int64_t readPos_ = 0;
  std::int32_t slotsLoaded_ = 0;
  std::int32_t nextSlot_ = 1;  // over the whole file, from 1
  std::int32_t chunkSlot_ = 1;  // within the chunk, from 1
};

// Bucket blocks 1..1009 of one group, in a block of the run-time heap.
class GroupImage {
 public:
  GroupImage() : blocks_(Allocate(std::size_t{ZolBuckets} * ZolBlockSize)) {}

  // The record's byte in bucket block 1; bucket b's byte lies (b - 1) blocks
  // further on. Moving to a new group writes the finished one first.
  std::uint8_t* RecordColumn(const RecordAddress& address) {
    if (address.Group != group_) StartGroup(address.Group);
    return blocks_.data() + (address.Byte - 1);
  }

  void WriteOut() {
    if (group_ == 0) return;
    const std::int64_t written = State.Zol.IndexFile.WriteTo(BucketBlockOffset(group_, 1), blocks_);
    if (written != static_cast<std::int64_t>(blocks_.size())) Crash(41, ShownName(State.Zol.IndexName));
  }

 private:
  void StartGroup(std::int32_t group) {
    WriteOut();
    std::fill(blocks_.begin(), blocks_.end(), 0);
    group_ = group;
  }

  std::span<std::uint8_t> blocks_;
  std::int32_t group_ = 0;
};

}  // namespace

void BuildZoldex() {
  const ZolHandle& zol = State.Zol;
  ShowBuildRows(State.Records);
  const HeapMarker heap = MarkHeap();
  RecordReader records;
  GroupImage image;
  BatchDisplay batches;
  std::int64_t entries = 0;
  std::int32_t recordNo = 0;
  while (const std::uint8_t* record = records.Next()) {
    const RecordAddress address = AddressOfRecord(++recordNo);
    std::uint8_t* column = image.RecordColumn(address);
    ForEachTripletBucket(zol.FieldStart, zol.FieldEnd, record, [&](std::int32_t bucket) {
      column[std::size_t(bucket - 1) * ZolBlockSize] |= address.Mask;
      ++entries;
    });
    batches.Update(entries);
  }
  image.WriteOut();
  batches.Finish(entries);
  ReleaseHeap(heap);
}
