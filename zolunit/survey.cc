// The survey of the data file: open it, find the record length (from the
// option or from the first LF) and count the records from the file size.
//
// Record lengths are kept to 1..4096, CR LF included, whatever the option
// says, since a record must fit the record area and the count divides by it.
// Sizes are 64-bit, so files above 2 GiB are counted correctly.
#include <algorithm>
#include <cstring>

#include "console/files.h"
#include "console/number.h"
#include "zolunit/builder.h"

using console::Text;
using console::TextToInt32;
using zolunit::LineFeed;
using zolunit::MaxRecLen;
using zolunit::ZolHandle;

namespace {

constexpr std::size_t OptionPrefix = 3;  // "-F=", never examined

}  // namespace

// A data file that is not a regular file, or a name that two files match
// but for letter case, is refused with the reason after the name.
void OpenDataFile() {
  ZolHandle& zol = State.Zol;
  // Read only: the builder never writes the data file.
  if (!zol.DataFile.Open(zol.DataName, console::Access::ReadOnly)) {
    const console::OpenFailure failure = zol.DataFile.LastOpenFailure();
    const std::string system = failure == console::OpenFailure::System ? std::strerror(errno) : "";
    Fail(71, ShownNameAndReason(zol.DataName, console::Describe(failure)), system);
  }
}

// "-F=nnn": the characters from the fourth on are the record text's length,
// without the CR LF.
void FindRecordLength() {
  ZolHandle& zol = State.Zol;
  if (State.LengthOption.empty()) {
    ScanRecordLength();
    if (zol.RecLen < 1) Fail(120, "");
    return;
  }
  const std::string_view option = State.LengthOption;
  const Text<4> number = option.substr(std::min(option.size(), OptionPrefix));
  const auto length = TextToInt32(number);
  if (!length || *length + 2 < 1 || *length + 2 > MaxRecLen) Fail(100, number);
  zol.RecLen = *length + 2;
}

// The record length is the position of the first LF within the first 4096
// bytes; 0 for a file of fewer than 2 bytes.
void ScanRecordLength() {
  ZolHandle& zol = State.Zol;
  const std::span<std::uint8_t> head(State.DataBuffer.data(), MaxRecLen);
  const std::int64_t count = zol.DataFile.ReadFrom(0, head);
  if (count < 2) {
    zol.RecLen = 0;
    return;
  }
  const auto read = head.first(static_cast<std::size_t>(count));
  const auto lf = std::find(read.begin(), read.end(), LineFeed);
  if (lf == read.end()) Fail(90, "");
  zol.RecLen = static_cast<std::int32_t>(lf - read.begin()) + 1;
}

// The last byte is the Ctrl-Z end marker; the rest must be whole records.
void CountRecords() {
  ZolHandle& zol = State.Zol;
  const std::int64_t size = zol.DataFile.Size();
  if ((size - 1) % zol.RecLen != 0) Fail(13, ShownName(zol.DataName));
  const std::int64_t records = (size - 1) / zol.RecLen;
  if (records > MaxRecords) Fail(140, "");
  State.Records = static_cast<std::int32_t>(records);
}
