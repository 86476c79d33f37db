// The new zoldex file's life, from its making beside the target to its taking
// the target's place, through the console's whole-file replacement
// (console/replacement.h) with the builder's rules.
//
// The target is the file that IndexName leads to, symbolic links followed
// (in a folder that others may write, only links of its owner or of the
// caller): a link stays a link and the file it points at is replaced.
// Anything there that is not a regular file is refused, and so are the data
// file itself and an existing file that is not a zoldex (its header does not
// read as one): a mistyped name does not destroy a document.
//
// The new file is unnamed where the file system allows, else named
// "<target>.tmpXXXXXX". It is pre-sized with zeros, given its bits, and
// given its coverage count and its header last: until then its header block is zeros, which no
// search takes for a zoldex (a damaged group count). Then it takes the
// mode, owner and group of the file it replaces, goes to disk and is renamed
// over the target in one step.
//
// Until the rename the build removes the file when it fails
// (AbandonNewZoldex), an exit procedure when the program ends first (a
// run-time error stop, Ctrl-C, a failure sent to Crash), and a termination
// signal a named one. Only kill -9 (or a crash of the machine) can still
// leave a named one behind; the next build of the same target removes every
// such name that no builder holds and whose size a new zoldex has at some
// step.
//
// An existing zoldex of the target's name is held (its build lock, see
// zolunit/locks.h) from before the data is read until just after the rename,
// so that IndexRecord in other programs waits and then follows the name to
// the new file; searches go on reading the old file meanwhile. A target that
// does not exist then is created only if it still does not exist at the
// rename: one that another build made meanwhile, which IndexRecord may since
// have changed, is not replaced unheld.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <cerrno>
#include <string_view>

#include "console/console.h"
#include "console/files.h"
#include "console/program.h"
#include "console/replacement.h"
#include "zolunit/builder.h"
#include "zolunit/format.h"
#include "zolunit/locks.h"

using console::AddExitProcedure;
using console::File;
using console::OpenFailure;
using console::ReplacementFailure;
using console::ResolveName;
using console::RuntimeError;
using zolunit::GroupBytes;
using zolunit::WriteHeader;
using zolunit::ZolHandle;

namespace {

// Zero-fill reserves this many 32000-byte chunks at a time, showing the
// figure after each step.
constexpr std::int64_t ZeroChunksPerStep = 128;

// Why a new zoldex does not take a name that another program gave a file
// while it was being built.
constexpr std::string_view MadeMeanwhile = "another program created it during this build";

// Fails 110 with the target's name and, if there is one, the reason; the
// system's reason, if any, goes with the failure for a report that has room
// for it (not the screen's).
[[noreturn]] void CannotCreate(std::string_view reason = {}, std::string_view systemReason = {}) {
  Fail(110, ShownNameAndReason(State.Zol.IndexName, reason), systemReason);
}

// The refusals of the rules are shown; the system's reasons go with the
// failure.
[[noreturn]] void CannotCreate(const ReplacementFailure& failure) {
  if (failure.madeMeanwhile) CannotCreate(MadeMeanwhile);
  if (failure.error == 0) CannotCreate(failure.reason);
  CannotCreate({}, failure.reason);
}

// Why the file open as `fd` may not be replaced by a zoldex: its header
// does not read as one.
std::string WhyNotAZoldex(int fd) {
  std::array<char, zolunit::HeaderBuffSize> header{};
  const bool read = ::pread(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
  if (read && zolunit::ParseHeader(header).damageCode == 0) return "";
  return "an existing file that is not a zoldex";
}

// Whether a new zoldex file can have this size at some step: pre-sized
// whole (a number of groups) or zero-filled so far (a number of chunks).
bool IsSizeOfANewZoldex(std::int64_t bytes) { return bytes % GroupBytes == 0 || bytes % DataBufferSize == 0; }

// Ctrl-C during the sync, the longest step without a screen write, stops
// the build before the rename.
bool ActOnBreak() {
  console::ActOnBreak();
  return false;
}

void RemoveTemporaryZoldex() {
  if (State.Zol.IndexFile.IsOpen()) State.Zol.IndexFile.Close();
  State.NewZoldex.Abandon();
}

void CreateTemporaryZoldex() {
  const console::ResolvedName name = ResolveName(State.Zol.IndexName);
  if (name.ambiguous) CannotCreate(console::Describe(OpenFailure::Ambiguous));
  console::ReplacementRules rules;
  rules.whyKept = WhyNotAZoldex;
  rules.protectedFile = State.Zol.DataFile.Descriptor();
  rules.isLeftover = IsSizeOfANewZoldex;
  rules.unnamed = UnnamedTemporaries;
  rules.absentBefore = State.TargetIsNew;
  rules.giveUp = ActOnBreak;
  if (!State.NewZoldex.Begin(name.path, std::move(rules))) CannotCreate(State.NewZoldex.Failure());
  AddExitProcedure(RemoveTemporaryZoldex);
  if (!State.Zol.IndexFile.Open(State.NewZoldex.Path())) CannotCreate();
}

// Extends the file by `bytes` zero bytes at `offset`, its end, reserving the
// disk space; 0, or the error when the disk is full (ENOSPC, EFBIG, EDQUOT).
int AppendZeros(File& file, std::int64_t offset, std::int64_t bytes) {
  int error = 0;
  while ((error = ::posix_fallocate(file.Descriptor(), offset, bytes)) == EINTR) {
  }
  if (error == ENOSPC || error == EFBIG || error == EDQUOT) return error;
  if (error != 0) RuntimeError(101, "PresizeZoldex");
  return 0;
}

// Zeros to FileBytes, reserved many chunks at a time; the figure on row 10
// still follows every 32000-byte chunk. When a step meets a full disk the
// rest goes chunk by chunk, so the figure shown is the bytes written before
// the chunk that did not fit.
void ZeroFill() {
  std::int64_t step = ZeroChunksPerStep * DataBufferSize;
  std::int64_t written = 0;
  while (written < State.FileBytes) {
    const std::int64_t bytes = std::min(step, State.FileBytes - written);
    if (const int full = AppendZeros(State.Zol.IndexFile, written, bytes)) {
      if (step == DataBufferSize) Fail(41, ShownName(State.Zol.IndexName), std::strerror(full));
      step = DataBufferSize;
      continue;
    }
    for (const std::int64_t end = written + bytes; written < end;) {
      written = std::min(written + DataBufferSize, end);
      Tell().BytesWritten(written);
    }
  }
}

// Whether no file has the zoldex's name (symbolic links followed).
bool NothingAtTarget() {
  const console::ResolvedName name = ResolveName(State.Zol.IndexName);
  struct stat info {};
  return !name.ambiguous && ::stat(name.path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace

void HoldZoldex() {
  if (!zolunit::HoldForRebuild(State.TargetHold, State.Zol.IndexName)) CannotCreate();
  State.TargetIsNew = !State.TargetHold.IsOpen() && NothingAtTarget();
}

// The smallest number of groups that holds the records and at least 1009
// more: (Records + 1009) / 4096, rounded up. The header comes last
// (WriteZoldexHeader).
void PresizeZoldex() {
  ZolHandle& zol = State.Zol;
  CreateTemporaryZoldex();
  zol.Groups = (State.Records / 8 + 126) / 512 + 1;
  State.FileBytes = std::int64_t{zol.Groups} * GroupBytes;
  Tell().PresizeStarted(State.FileBytes);
  ZeroFill();
  zol.IndexFile.Close();
  Tell().PresizeDone();
}

void ReopenZoldex() {
  if (!State.Zol.IndexFile.Open(State.NewZoldex.Path())) Fail(51, ShownName(State.Zol.IndexName));
}

// The coverage count first, then the header: a build covers every record
// it indexed, so the first append starts right after them.
void WriteZoldexHeader() {
  const auto count = zolunit::FormatCoverage(State.Indexed);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(count.data()), count.size());
  if (State.Zol.IndexFile.WriteTo(zolunit::CoverageOffset, bytes) != zolunit::CoverageWidth)
    Fail(41, ShownName(State.Zol.IndexName), std::strerror(errno));
  WriteHeader(State.Zol);
}

void CloseBuilderFiles() {
  State.Zol.DataFile.Close();
  State.Zol.IndexFile.Close();
}

// A sync or close that fails is a failed write of the new file; the old
// zoldex stays. Once the new one is in place, the hold on the old one ends
// without a word: a close of a file only read can lose nothing.
void InstallZoldex() {
  if (!State.NewZoldex.Install()) {
    if (State.NewZoldex.Failure().step == ReplacementFailure::Step::Sync) RuntimeError(101, "InstallZoldex");
    CannotCreate(State.NewZoldex.Failure());
  }
  State.TargetHold = File{};
}

void AbandonNewZoldex() {
  RemoveTemporaryZoldex();
  if (State.Zol.DataFile.IsOpen()) State.Zol.DataFile.Close();
  State.TargetHold = File{};
}
