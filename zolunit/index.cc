// IndexRecord: adds a changed or appended data record to the zoldex, so that
// the search finds it by its current text. Bits are only ever set: the bits
// of a record's old text stay, and the search's confirming read hides them.
// A record beyond the last group first grows the zoldex by one empty group
// at a time (ExpandZoldex), each growth recorded in the header at once.
//
// Programs may index records into one zoldex at the same time, and a rebuild
// may replace it meanwhile: from the reading of the record to the header
// written at the end, IndexRecord holds the update lock (locks.h), which
// waits for the others, follows the zoldex's name to a rebuilt file, and
// takes Groups from the file as it is now.
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "console/console.h"
#include "console/conunit.h"
#include "zolunit/format.h"
#include "zolunit/locks.h"
#include "zolunit/storage.h"
#include "zolunit/zolunit.h"

namespace zolunit {

using console::ClearWindow;
using console::CursorOff;
using console::CursorOn;
using console::DrawBox;
using console::RestoreScreen;
using console::SaveScreen;
using console::SetWindow;
using console::ShowNumber;
using console::WriteAt;

namespace {

// Ends a growth that could not be completed: the zoldex is cut back to the
// groups its header counts, so that it is the zoldex it was, and the failure
// goes to Crash 40: with IndexName for a short write (a full disk), and with
// the system's reason too for a write the system refused (`written` < 0).
[[noreturn]] void GrowthFailed(ZolHandle& h, std::int64_t written) {
  const int error = errno;
  h.IndexFile.Truncate(std::int64_t{h.Groups} * GroupBytes);
  if (written >= 0) Crash(40, h.IndexName);
  Crash(40, std::string(console::WithoutTrailingBlanks(h.IndexName)) + ": " + std::strerror(error));
}

// Appends one group of 1010 zero blocks at Groups * 517120 and counts it in
// the header, showing a box with a counter meanwhile; the screen, the text
// window and a visible cursor come back afterwards. The growth is whole or
// not at all: a block or the header that cannot be written leaves the
// zoldex as it was (GrowthFailed).
void ExpandZoldex(ZolHandle& h) {
  SaveScreen();
  CursorOff();
  SetWindow(1, 9, 70, 14);
  ClearWindow();
  SetWindow(1, 1, 80, 25);
  DrawBox(1, 9, 70, 14, 0);
  WriteAt("Please wait a moment while I expand the zoldex file...", 3, 11, 0);
  WriteAt("(I'm counting to 1009)", 19, 12, 0);
  Storage().BlockBuffer.fill(0);
  const std::int64_t groupStart = std::int64_t{h.Groups} * GroupBytes;
  for (int k = 1; k <= GroupBlocks; ++k) {
    const std::int64_t offset = groupStart + std::int64_t{k - 1} * ZolBlockSize;
    const std::int64_t written = h.IndexFile.TryWriteTo(offset, Storage().BlockBuffer);
    if (written != ZolBlockSize) GrowthFailed(h, written);
    ShowNumber(k - 1, 56, 11, 0, 7, 0);
  }
  ++h.Groups;
  const auto header = FormatHeader(h);
  const std::int64_t written =
      h.IndexFile.TryWriteTo(0, std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
  if (written != HeaderBuffSize) {
    --h.Groups;
    GrowthFailed(h, written);
  }
  CursorOn();
  RestoreScreen();
}

// Reads the record at RecPos back into RecordBuffer: it must be RecLen bytes
// (Crash 11) ending in LF (Crash 12).
void ReadRecordBack(ZolHandle& h) {
  const std::span<std::uint8_t> record(Storage().RecordBuffer.data(),
                                       static_cast<std::size_t>(h.RecLen));
  if (h.RecPos < 0 || h.DataFile.ReadFrom(h.RecPos, record) != h.RecLen) Crash(11, h.DataName);
  if (record.back() != LineFeed) Crash(12, h.DataName);
}

}  // namespace

void IndexRecord(ZolHandle& h) {
  if (h.OpenState != "Y") Crash(83, h.IndexName);
  // A handle opened for searching only holds read-only channels, and its data
  // file may have been found beside the zoldex, where a reopen by the names
  // would not look: it is refused before anything is read or written.
  if (!h.IndexFile.Writable()) Crash(40, h.IndexName);
  // A record at or past the end-of-file byte as the handle's channel has
  // seen it was appended through the caller's own channel; the handle is
  // opened afresh to see it (keys and query buckets are emptied).
  if (h.RecPos >= h.DataFile.SeenSize() - 1) {
    CloseFiles(h);
    OpenFiles(h);
  }
  const UpdateLock lock(h);
  ReloadGroups(h);
  ReadRecordBack(h);
  const RecordAddress at = AddressOfRecord(static_cast<std::int32_t>(h.RecPos / h.RecLen + 1));
  h.CurGroup = at.Group;
  h.CurByte = at.Byte;
  while (h.CurGroup > h.Groups) ExpandZoldex(h);
  WorkingStorage& work = Storage();
  ForEachTripletBucket(h.FieldStart, h.FieldEnd, work.RecordBuffer.data(), [&](std::int32_t bucket) {
    ReadBucketBlock(h, h.CurGroup, bucket);
    work.BlockBuffer[h.CurByte - 1] |= at.Mask;
    if (h.IndexFile.WriteTo(BucketBlockOffset(h.CurGroup, bucket), work.BlockBuffer) != ZolBlockSize) {
      Crash(40, h.IndexName);
    }
  });
  WriteHeader(h);
  // The record right after the ones the zoldex covers extends the coverage.
  const std::int32_t record = static_cast<std::int32_t>(h.RecPos / h.RecLen + 1);
  if (ReadCoverage(h) == record - 1) WriteCoverageCount(h, record);
}

}  // namespace zolunit
