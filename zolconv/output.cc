// Writing the output file safely: see output.h.
#include "zolconv/output.h"

#include <fcntl.h>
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

// The mode the output gets: an existing target's, else a new file's.
mode_t ModeFor(const std::string& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) throw Failure(target + ": is a folder");
    return info.st_mode & 07777;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target) : target_(ResolvedTarget(target)) {
  const mode_t mode = ModeFor(target_);
  const std::size_t slash = target_.rfind('/');
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string pattern = FolderOf(target_) + "/." + name + ".XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) throw Failure(ErrorText(target));
  temporary_ = pattern;
  if (::fchmod(fd_, mode) != 0) Fail(temporary_);
  buffer_.reserve(BufferSize);
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void ReplacingFile::Fail(const std::string& what) {
  const std::string error = ErrorText(what);
  ::close(fd_);
  fd_ = -1;
  ::unlink(temporary_.c_str());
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
