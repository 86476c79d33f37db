// Opening and closing a handle's two files, and writing the zoldex header.
//
// OpenFiles reads the header (layout in format.h) through the thread's one
// header buffer, which WriteHeader shares. Its outcome is OpenState:
//   "A"  the zoldex file would not open; nothing else but BucketCount changed.
//   "D"  zoldex open, header loaded, Keys emptied; the data file would not open.
//   "Y"  both open, header loaded, Keys emptied.
// A damaged header ends the program through Crash (60 to 64). CloseFiles acts
// on "Y" only. OpenFilesForSearch opens both files for reading only, for a
// program that searches and never writes. A channel that OpenFiles binds afresh is closed first, so a
// handle reopened without CloseFiles holds no stale channel.
#include <array>
#include <cstdint>
#include <span>

#include "zolunit/format.h"
#include "zolunit/zolunit.h"

namespace zolunit {

using console::Access;

namespace {

thread_local std::array<char, HeaderBuffSize> HeaderBuffer;

std::span<std::uint8_t> HeaderBytes() {
  return {reinterpret_cast<std::uint8_t*>(HeaderBuffer.data()), HeaderBuffer.size()};
}

// Takes the header's values into the handle in header order, emptying each
// key as its zol field is reached; stops through Crash at a damaged field.
void LoadHeader(ZolHandle& h, const HeaderReading& reading) {
  const HeaderValues& v = reading.values;
  h.DataName = v.DataName;
  if (reading.damageCode == 61) Crash(61, h.IndexName);
  h.Groups = v.Groups;
  if (reading.damageCode == 62) Crash(62, h.IndexName);
  h.RecLen = v.RecLen;
  for (int j = 1; j <= ZolFields; ++j) {
    h.Keys[j - 1] = "";
    if (reading.damagedField == j) Crash(reading.damageCode, h.IndexName);
    h.FieldStart[j - 1] = v.FieldStart[j - 1];
    h.FieldEnd[j - 1] = v.FieldEnd[j - 1];
  }
}

}  // namespace

void WriteHeader(ZolHandle& h) {
  HeaderBuffer = FormatHeader(h);
  h.IndexFile.Seek(0);
  h.IndexFile.WriteBlock(HeaderBytes());
}

namespace {

void OpenBoth(ZolHandle& h, Access access) {
  h.BucketCount = 0;
  h.OpenState = "N";
  if (!h.IndexFile.Open(h.IndexName, access)) {
    h.OpenState = "A";
    return;
  }
  h.IndexFile.Seek(0);
  if (h.IndexFile.ReadBlock(HeaderBytes()) < HeaderBuffSize) Crash(60, h.IndexName);
  LoadHeader(h, ParseHeader(HeaderBuffer));
  h.OpenState = h.DataFile.Open(h.DataName, access) ? "Y" : "D";
}

}  // namespace

void OpenFiles(ZolHandle& h) { OpenBoth(h, Access::ReadWrite); }
void OpenFilesForSearch(ZolHandle& h) { OpenBoth(h, Access::ReadOnly); }

void CloseFiles(ZolHandle& h) {
  if (h.OpenState != "Y") return;
  h.IndexFile.Close();
  h.DataFile.Close();
  h.OpenState = "N";
}

}  // namespace zolunit
