// The new zoldex file's life: created as a temporary file beside the target,
// pre-sized with zeros and given its header, opened again for the bits,
// closed, and only then renamed over the target.
//
// Until that rename an exit procedure removes the temporary file, so a build
// that fails or is interrupted leaves an existing zoldex of the target's name
// untouched and leaves nothing behind. A termination signal (SIGTERM, SIGHUP,
// SIGQUIT) runs no exit procedure, so a termination step removes the file.
//
// An existing zoldex of the target's name is held (its build lock, see
// zolunit/locks.h) from before the data is read until just after the rename,
// so that IndexRecord in other programs waits and then follows the name to
// the new file; searches go on reading the old file meanwhile.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "console/files.h"
#include "console/program.h"
#include "console/signals.h"
#include "zoldexp/builder.h"
#include "zoldexp/progress.h"
#include "zolunit/locks.h"

using console::AddExitProcedure;
using console::AddTerminationStep;
using console::DeleteFile;
using console::File;
using console::RenameFile;
using console::ResolveName;
using console::RuntimeError;
using zolunit::Crash;
using zolunit::GroupBytes;
using zolunit::WriteHeader;
using zolunit::ZolHandle;

namespace {

// Zero-fill reserves this many 32000-byte chunks at a time, showing the
// figure after each step.
constexpr std::int64_t ZeroChunksPerStep = 128;

// The temporary file's path as the termination step sees it: empty ("")
// when there is nothing to remove.
std::array<char, 4096> SignalTempPath{};

void RemoveTemporaryOnSignal() {
  if (SignalTempPath[0] != '\0') ::unlink(SignalTempPath.data());
  SignalTempPath[0] = '\0';
}

void RemoveTemporaryOnTermination(const std::string& path) {
  if (path.size() >= SignalTempPath.size()) return;
  std::copy(path.begin(), path.end(), SignalTempPath.begin());
  SignalTempPath[path.size()] = '\0';
  AddTerminationStep(RemoveTemporaryOnSignal);
}

void ForgetTemporaryZoldex() {
  SignalTempPath[0] = '\0';
  State.TempName.clear();
}

void RemoveTemporaryZoldex() {
  if (State.TempName.empty()) return;
  if (State.Zol.IndexFile.IsOpen()) State.Zol.IndexFile.Close();
  DeleteFile(State.TempName);
  ForgetTemporaryZoldex();
}

// True when `name` exists and is the file open as the data file: building
// over it would replace the data with its own index.
bool IsTheDataFile(const std::string& name) {
  struct stat target {}, data {};
  return ::stat(name.c_str(), &target) == 0 && ::fstat(State.Zol.DataFile.Descriptor(), &data) == 0 &&
         target.st_dev == data.st_dev && target.st_ino == data.st_ino;
}

// A new, empty file beside `target`, with the mode a newly created file gets;
// "" when it cannot be made.
std::string CreateFileBeside(const std::string& target) {
  std::string name = target + ".tmpXXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return {};
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  return name;
}

// Extends the file by `bytes` zero bytes at `offset`, its end, reserving the
// disk space; false when the disk is full.
bool AppendZeros(File& file, std::int64_t offset, std::int64_t bytes) {
  const int error = ::posix_fallocate(file.Descriptor(), offset, bytes);
  if (error == ENOSPC || error == EFBIG || error == EDQUOT) return false;
  if (error != 0) RuntimeError(101, "PresizeZoldex");
  return true;
}

void CreateTemporaryZoldex() {
  ZolHandle& zol = State.Zol;
  const std::string target = ResolveName(zol.IndexName);
  if (IsTheDataFile(target)) Crash(110, zol.IndexName);
  {
    // The file and its removal on a termination signal come into being
    // together: no signal between them.
    const console::TerminationBlock block;
    State.TempName = CreateFileBeside(target);
    if (!State.TempName.empty()) RemoveTemporaryOnTermination(State.TempName);
  }
  if (State.TempName.empty()) Crash(110, zol.IndexName);
  AddExitProcedure(RemoveTemporaryZoldex);
  if (!zol.IndexFile.Open(State.TempName)) Crash(110, zol.IndexName);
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
    if (!AppendZeros(State.Zol.IndexFile, written, bytes)) {
      if (step == DataBufferSize) Crash(41, State.Zol.IndexName);
      step = DataBufferSize;
      continue;
    }
    for (const std::int64_t end = written + bytes; written < end;) {
      written = std::min(written + DataBufferSize, end);
      ShowBytesWritten(written);
    }
  }
}

}  // namespace

void HoldZoldex() {
  if (!zolunit::HoldForRebuild(State.TargetHold, State.Zol.IndexName)) Crash(110, State.Zol.IndexName);
}

// The smallest number of groups that holds the records and at least 1009
// more: (Records + 1009) / 4096, rounded up.
void PresizeZoldex() {
  ZolHandle& zol = State.Zol;
  CreateTemporaryZoldex();
  zol.Groups = (State.Records / 8 + 126) / 512 + 1;
  State.FileBytes = std::int64_t{zol.Groups} * GroupBytes;
  ShowPresizeRows(State.FileBytes);
  ZeroFill();
  WriteHeader(zol);
  zol.IndexFile.Close();
  ClearPresizeRows();
}

void ReopenZoldex() {
  if (!State.Zol.IndexFile.Open(State.TempName)) Crash(51, State.Zol.IndexName);
}

void CloseBuilderFiles() {
  State.Zol.DataFile.Close();
  State.Zol.IndexFile.Close();
}

void InstallZoldex() {
  if (!RenameFile(State.TempName, State.Zol.IndexName)) Crash(110, State.Zol.IndexName);
  ForgetTemporaryZoldex();
  if (State.TargetHold.IsOpen()) State.TargetHold.Close();
}
