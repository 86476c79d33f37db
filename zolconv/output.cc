// Writing the output file safely: see output.h.
#include "zolconv/output.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zolconv/rows.h"

namespace {

constexpr std::size_t BufferSize = 1 << 20;

std::string ErrorText(const std::string& name) { return name + ": " + std::strerror(errno); }

// The file a target name stands for: a symbolic link's destination.
std::string ResolvedTarget(const std::string& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
  char* real = ::realpath(target.c_str(), nullptr);
  if (real == nullptr) throw Failure(ErrorText(target));
  std::string resolved(real);
  ::free(real);
  return resolved;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives the new file what the target has: its mode and, as far as we may,
// its owner and group; a new target gets a new file's mode.
void TakeOnTarget(int fd, const std::string& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) throw Failure(ErrorText(target));
    return;
  }
  if (::fchown(fd, info.st_uid, info.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) {
    // Another's file is replaced by one of ours: the mode still carries over.
  }
  if (::fchmod(fd, info.st_mode & 07777) != 0) throw Failure(ErrorText(target));
}

// An existing target must be a regular file: a folder, device or pipe is
// not replaced by a data file.
void RefuseOtherKinds(const std::string& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) throw Failure(target + ": not a regular file");
}

// Whether Ctrl-C or a termination signal came while they were held back.
bool InterruptionHeldBack() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    if (sigismember(&pending, number) == 1) return true;
  return false;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target) : target_(ResolvedTarget(target)) {
  console::IgnoreFileSizeSignal();
  RefuseOtherKinds(target_);
  const std::size_t slash = target_.rfind('/');
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string pattern = FolderOf(target_) + "/." + name + ".XXXXXX";
  fd_ = ::open(FolderOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd_ < 0) fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);  // no unnamed files here
  else unnamed_ = true;
  if (fd_ < 0) throw Failure(ErrorText(target));
  temporary_ = pattern;
  try {
    TakeOnTarget(fd_, target_);
  } catch (const Failure&) {
    Fail(target_);
  }
  buffer_.reserve(BufferSize);
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty() && !unnamed_) ::unlink(temporary_.c_str());
}

void ReplacingFile::Fail(const std::string& what) {
  const std::string error = ErrorText(what);
  ::close(fd_);
  fd_ = -1;
  if (!unnamed_) ::unlink(temporary_.c_str());
  temporary_.clear();
  throw Failure(error);
}

void ReplacingFile::Write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= BufferSize) Flush();
}

void ReplacingFile::Flush() {
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(target_);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  buffer_.clear();
}

void ReplacingFile::Commit() {
  Flush();
  if (::fsync(fd_) != 0) Fail(target_);
  // A signal held back while the file was written and synced (Ctrl-C in a
  // long run) stops the run here, before the target is replaced: the file
  // is given up, and the signal acts once it is no longer held.
  if (InterruptionHeldBack()) {
    errno = EINTR;
    Fail(target_);
  }
  // An unnamed file gets its temporary name only now, to be renamed at once.
  if (unnamed_) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const int reserved = ::mkostemp(temporary_.data(), O_CLOEXEC);  // a free name ...
    if (reserved < 0) Fail(target_);
    ::close(reserved);
    ::unlink(temporary_.c_str());  // ... for the link
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) != 0) Fail(target_);
    unnamed_ = false;
  }
  if (::close(fd_) != 0) {
    fd_ = -1;
    Fail(target_);
  }
  fd_ = -1;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(target_);
  temporary_.clear();
  const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);  // the rename itself made durable; the file is in place either way
    ::close(folder);
  }
}
