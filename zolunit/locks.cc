// The zoldex locks (the protocol is described in locks.h): waiting for a
// byte range, and checking that a locked channel is still the named file.
#include "zolunit/locks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>


namespace zolunit {

using console::Access;
using console::File;
using console::ResolveName;

namespace {

constexpr off_t BuildByte = 0;
constexpr off_t UpdateByte = 1;

// Waits for a lock of `type` (F_RDLCK, F_WRLCK) on `length` bytes from
// `start`, or takes it off (F_UNLCK); 0, or fcntl's error.
int SetLock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Whether the channel `fd` is the file that `name` means now. A name that
// means no file (the zoldex was removed) leaves the channel the one to use.
bool IsTheFileNamed(int fd, std::string_view name) {
  struct stat open {}, named {};
  if (::fstat(fd, &open) != 0 || ::stat(ResolveName(name).path.c_str(), &named) != 0) return true;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Waits for `length` bytes from the build byte, exclusively, on the
// handle's zoldex, opening the handle afresh while its channel is no longer
// the file at IndexName; the locked descriptor, or -1 for a read-only
// channel, which takes none.
int LockTheNamedFile(ZolHandle& h, off_t length) {
  for (;;) {
    const int fd = h.IndexFile.Descriptor();
    const int error = SetLock(fd, F_WRLCK, BuildByte, length);
    if (error == EBADF) return -1;  // a read-only channel
    if (error != 0) Crash(40, std::string(console::WithoutTrailingBlanks(h.IndexName)) + ": " + std::strerror(error));
    if (IsTheFileNamed(fd, h.IndexName)) return fd;
    SetLock(fd, F_UNLCK, BuildByte, length);
    CloseFiles(h);
    OpenFiles(h);
    if (h.OpenState == "A") Crash(51, h.IndexName);
    if (h.OpenState == "D") Crash(71, h.DataName);
  }
}

}  // namespace

UpdateLock::UpdateLock(ZolHandle& h) : fd_(LockTheNamedFile(h, 2)) {}

UpdateLock::~UpdateLock() {
  if (fd_ >= 0) SetLock(fd_, F_UNLCK, BuildByte, 2);
}

BatchLock::BatchLock(ZolHandle& h) : fd_(LockTheNamedFile(h, 1)) {}

BatchLock::~BatchLock() {
  if (fd_ >= 0) SetLock(fd_, F_UNLCK, BuildByte, 1);
}

HeaderWriteLock::HeaderWriteLock(const File& zoldex, std::string_view name) {
  if (SetLock(zoldex.Descriptor(), F_WRLCK, UpdateByte, 1) != 0) Crash(40, name);
  fd_ = zoldex.Descriptor();
}

HeaderWriteLock::~HeaderWriteLock() { SetLock(fd_, F_UNLCK, UpdateByte, 1); }

HeaderReadLock::HeaderReadLock(const File& zoldex) {
  if (SetLock(zoldex.Descriptor(), F_RDLCK, UpdateByte, 1) == 0) fd_ = zoldex.Descriptor();
}

HeaderReadLock::~HeaderReadLock() {
  if (fd_ >= 0) SetLock(fd_, F_UNLCK, UpdateByte, 1);
}

bool HoldForRebuild(File& holder, std::string_view name) {
  for (;;) {
    const std::string path = ResolveName(name).path;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
    const bool writable = holder.Open(path, Access::ReadWrite);
    if (!writable && !holder.Open(path, Access::ReadOnly)) return true;
    if (SetLock(holder.Descriptor(), writable ? F_WRLCK : F_RDLCK, BuildByte, 1) != 0) {
      holder.Close();
      return false;
    }
    if (IsTheFileNamed(holder.Descriptor(), name)) return true;
    holder.Close();
  }
}

}  // namespace zolunit
