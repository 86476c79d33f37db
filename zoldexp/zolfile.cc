// The new zoldex file's life: created as a temporary file beside the target,
// pre-sized with zeros and given its header, opened again for the bits,
// closed, and only then renamed over the target.
//
// Until that rename an exit procedure removes the temporary file, so a build
// that fails or is interrupted leaves an existing zoldex of the target's name
// untouched and leaves nothing behind.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/files.h"
#include "console/program.h"
#include "zoldexp/builder.h"
#include "zoldexp/progress.h"

namespace {

// Zero-fill reserves this many 32000-byte chunks at a time, showing the
// figure after each step.
constexpr std::int64_t ZeroChunksPerStep = 128;

void RemoveTemporaryZoldex() {
  if (State.TempName.empty()) return;
  State.Zol.IndexFile.Close();
  DeleteFile(State.TempName);
  State.TempName.clear();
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
  State.TempName = CreateFileBeside(target);
  if (State.TempName.empty()) Crash(110, zol.IndexName);
  AddExitProcedure(RemoveTemporaryZoldex);
  if (!zol.IndexFile.Open(State.TempName)) Crash(110, zol.IndexName);
}

void ZeroFill() {
  constexpr std::int64_t step = ZeroChunksPerStep * DataBufferSize;
  std::int64_t written = 0;
  while (written < State.FileBytes) {
    const std::int64_t bytes = std::min(step, State.FileBytes - written);
    if (!AppendZeros(State.Zol.IndexFile, written, bytes)) Crash(41, State.Zol.IndexName);
    written += bytes;
    ShowBytesWritten(written);
  }
}

}  // namespace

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
  State.TempName.clear();
}
