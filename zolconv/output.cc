// Writing the output file safely: see output.h.
#include "zolconv/output.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "console/files.h"
#include "zolconv/rows.h"
#include "zolunit/zolunit.h"

namespace {

// Write flushes once the buffer reaches this size, so it is a threshold and not a cap: the last
// bytes appended may take the buffer past it.
constexpr std::size_t BufferSize = 1 << 20;

// A short read counts as failure, and pread leaves the descriptor's own position alone.
bool ReadAt(int fd, std::int64_t offset, std::span<char> into) {
  return ::pread(fd, into.data(), into.size(), offset) == static_cast<ssize_t>(into.size());
}

}  // namespace

// Only blocked signals stay pending, so this works while a TerminationBlock is in force. Looking
// does not consume the signal. When the pending set cannot be read, the answer is no.
bool InterruptionHeldBack() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    if (sigismember(&pending, number) == 1) return true;
  return false;
}

// A data file ends in one Ctrl-Z after whole records, the first record's LF
// giving their length; its first and its last record end in CR LF.
std::string WhyNotADataFile(int fd) {
  const std::string notOne = "not a data file (whole records, each ending in CR LF, then one Ctrl-Z); --force replaces it";
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::strerror(errno);
  const std::int64_t size = info.st_size;
  std::array<char, zolunit::MaxRecLen + 1> start{};
  const std::size_t head = static_cast<std::size_t>(std::min<std::int64_t>(size, start.size()));
  if (size < 1 || !ReadAt(fd, 0, std::span(start.data(), head))) return notOne;
  std::array<char, 1> last{};
  if (!ReadAt(fd, size - 1, last) || static_cast<unsigned char>(last[0]) != zolunit::CtrlZ) return notOne;
  // A lone Ctrl-Z is a data file without records.
  if (size == 1) return "";
  const std::string_view first(start.data(), head);
  const std::size_t lf = first.find('\n');
  // Testing for lf == 0 first keeps lf - 1 from wrapping around.
  if (lf == std::string_view::npos || lf == 0 || first[lf - 1] != '\r') return notOne;
  const std::int64_t recLen = static_cast<std::int64_t>(lf) + 1;
  std::array<char, 2> end{};
  // Three records of 10 characters have their first LF at 11, so recLen is 12 and the size 37: 36
  // divides by 12, and the last CR LF is at 34 and 35. Records in between are not looked at.
  if ((size - 1) % recLen != 0 || !ReadAt(fd, size - 3, end) || end[0] != '\r' || end[1] != '\n') return notOne;
  return "";
}

ReplacingFile::ReplacingFile(const std::string& target, const OutputRules& rules) : shown_(target) {
  console::IgnoreFileSizeSignal();
  console::ReplacementRules replacing;
  if (!rules.force) replacing.whyKept = WhyNotADataFile;
  replacing.protectedFile = rules.input;
  replacing.protectedReason = "the input file itself, which the output would replace";
  replacing.giveUp = InterruptionHeldBack;
  if (!file_.Begin(target, std::move(replacing))) Fail();
  buffer_.reserve(BufferSize);
}

void ReplacingFile::Fail() {
  file_.Abandon();
  throw Failure(shown_ + ": " + file_.Failure().reason);
}

void ReplacingFile::Write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= BufferSize) Flush();
}

void ReplacingFile::Flush() {
  // Testing before each write means that an interrupted run gives up within about one buffer of
  // output.
  if (InterruptionHeldBack()) {
    file_.Abandon();
    throw Failure(shown_ + ": interrupted");
  }
  if (!console::WriteAll(file_.Descriptor(), buffer_)) {
    // errno is saved first, since Abandon may make system calls that change it.
    const int error = errno;
    file_.Abandon();
    throw Failure(shown_ + ": " + std::strerror(error));
  }
  buffer_.clear();
}

void ReplacingFile::Commit() {
  // Bytes below the threshold are still in the buffer and must reach the file before it is
  // installed. Even with an empty buffer, this makes one more check for an interruption.
  Flush();
  if (!file_.Install()) Fail();
}

// The count comes from an earlier reading, so lines added to the input since then are left unread.
// The closing Ctrl-Z and the Commit are left to the caller.
void WriteRows(RowReader& rows, const Layout& layout, const Options& o, std::int64_t count, ReplacingFile& out) {
  Row row;
  std::string record;
  for (std::int64_t written = 0; written < count; ++written) {
    if (!rows.Next(row)) throw Failure(o.in + ": changed while it was read, it has fewer lines than at first");
    // The check comes before formatting, so a row that no longer fits throws before any of its
    // bytes reach the output.
    CheckFits(row, layout, o);
    FormatRecord(row, layout, record);
    out.Write(record);
  }
}
