// The text file writer: its texts gathered and written in blocks, every step
// checked.
#include <cerrno>

#include "console/files.h"
#include "console/program.h"

namespace console {

void TextFile::Create(std::string_view name) {
  // Text left from an earlier file must not lead the new one.
  pending_.clear();
  if (!file_.Create(name)) RuntimeError(errno, "TextFile.Create");
}

void TextFile::Write(std::string_view text) {
  if (!file_.IsOpen()) RuntimeError(103, "TextFile.Write");
  pending_ += text;
  // The whole text is added first, so 4090 bytes waiting plus 10 go out as 4100.
  if (pending_.size() >= 4096) Flush();
}

void TextFile::WriteLineEnd() { Write("\r\n"); }

void TextFile::WriteChar(char c) { Write(std::string_view(&c, 1)); }

void TextFile::Close() {
  if (!file_.IsOpen()) RuntimeError(103, "TextFile.Close");
  // Without this the tail that never reached 4096 bytes would be lost.
  Flush();
  file_.Close();
}

void TextFile::Flush() {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size());
  // A partly written block counts as a failure too.
  if (file_.WriteBlock(bytes) != static_cast<std::int64_t>(bytes.size())) RuntimeError(101, "TextFile.Write");
  pending_.clear();
}

}  // namespace console
