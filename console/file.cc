// The run-time's file channel on a POSIX descriptor (File), and deleting and
// renaming by the name rules. Reading in place is in mapped_read.cc.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/files.h"
#include "console/program.h"

namespace console {

namespace {

// Blocks of a read or write loop: the count done, or -1 with errno set.
template <typename Step>
std::int64_t Transfer(std::int64_t total, Step step) {
  std::int64_t done = 0;
  while (done < total) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Whether all pages of [start, start + length) are in the page cache, as
// the system's cache statistics of the range tell (cachestat, Linux 6.5 and
// later: one call, no mapping); nothing where the system does not offer
// them. A mapping made only to ask mincore costs its unmapping, which stops
// every core the process's threads have run on (2FEATH, 1M records, warm,
// a search of 30 parts, each asking once: 4.95 ms to 3.53 a whole zolfind).
std::optional<bool> AllCached(int fd, std::int64_t start, std::int64_t length, std::int64_t page) {
#if defined(__linux__) && !defined(__alpha__)
  constexpr long CachestatCall = 451;  // in every architecture's table but Alpha's
  struct Range {
    std::uint64_t offset, length;
  } range{static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(length)};
  struct Statistics {
    std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
  } statistics{};
  if (::syscall(CachestatCall, fd, &range, &statistics, 0) == 0) {
    return statistics.cached >= static_cast<std::uint64_t>((length + page - 1) / page);
  }
#endif
  return std::nullopt;
}

// Takes O_NONBLOCK off the descriptor's flags, keeping the others as they
// are (flags that could not be read are not written); false on failure.
bool Blocking(int fd) {
  int flags;
  while ((flags = ::fcntl(fd, F_GETFL)) < 0 && errno == EINTR) {
  }
  if (flags < 0) return false;
  while (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

void File::Fail(FileOperation operation, int error, std::string_view place) const {
  if (onFailure_) onFailure_(operation, error);
  errno = error;
  RuntimeError(operation == FileOperation::Read || operation == FileOperation::Size ? 100 : 101, place);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      openFailure_(std::exchange(other.openFailure_, OpenFailure::None)),
      position_(std::exchange(other.position_, 0)),
      seenSize_(std::exchange(other.seenSize_, 0)),
      mapping_(std::move(other.mapping_)),
      mappedSize_(std::exchange(other.mappedSize_, 0)),
      onFailure_(std::move(other.onFailure_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    openFailure_ = std::exchange(other.openFailure_, OpenFailure::None);
    position_ = std::exchange(other.position_, 0);
    seenSize_ = std::exchange(other.seenSize_, 0);
    mapping_ = std::move(other.mapping_);
    mappedSize_ = std::exchange(other.mappedSize_, 0);
    onFailure_ = std::move(other.onFailure_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// Opens the file that `name` means with `flags`, without waiting (a FIFO
// with no writer would block an open for reading), and keeps it only when
// it is a regular file; then its reads and writes wait as usual.
bool File::OpenRegular(std::string_view name, int flags) {
  Unmap();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  position_ = 0;
  seenSize_ = 0;
  const ResolvedName resolved = ResolveName(name);
  if (resolved.ambiguous) {
    openFailure_ = OpenFailure::Ambiguous;
    return false;
  }
  const int fd = ::open(resolved.path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    openFailure_ = errno == EISDIR ? OpenFailure::NotRegular : OpenFailure::System;
    return false;
  }
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  if (!known || !S_ISREG(status.st_mode) || !Blocking(fd)) {
    const bool notRegular = known && !S_ISREG(status.st_mode);
    const int error = notRegular ? (S_ISDIR(status.st_mode) ? EISDIR : EINVAL) : errno;
    ::close(fd);
    errno = error;  // for a caller that reports the system's number
    openFailure_ = notRegular ? OpenFailure::NotRegular : OpenFailure::System;
    return false;
  }
  fd_ = fd;
  openFailure_ = OpenFailure::None;
  seenSize_ = status.st_size;
  return true;
}

bool File::Writable() const {
  if (fd_ < 0) return false;
  const int flags = ::fcntl(fd_, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

bool File::Open(std::string_view name, Access access) {
  return OpenRegular(name, access == Access::ReadOnly ? O_RDONLY : O_RDWR);
}

// A new open through the system's link to the open file reaches that very
// file, whatever has become of its name, with an open file of its own; a
// duplicate descriptor, the fallback, shares the other's.
bool File::OpenSame(const File& other) {
  Unmap();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  position_ = 0;
  seenSize_ = 0;
  openFailure_ = OpenFailure::System;
  struct stat theirs {}, ours {};
  if (other.fd_ < 0 || ::fstat(other.fd_, &theirs) != 0) {
    if (other.fd_ < 0) errno = EBADF;
    return false;
  }
  const int access = ::fcntl(other.fd_, F_GETFL) & O_ACCMODE;
  const std::string link = "/proc/self/fd/" + std::to_string(other.fd_);
  fd_ = ::open(link.c_str(), access | O_CLOEXEC);
  if (fd_ >= 0 && (::fstat(fd_, &ours) != 0 || ours.st_dev != theirs.st_dev || ours.st_ino != theirs.st_ino)) {
    ::close(std::exchange(fd_, -1));
  }
  if (fd_ < 0) fd_ = ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return false;
  openFailure_ = OpenFailure::None;
  seenSize_ = theirs.st_size;
  return true;
}

// The file is emptied only once it is known to be a regular file.
bool File::Create(std::string_view name) {
  if (!OpenRegular(name, O_RDWR | O_CREAT)) return false;
  if (::ftruncate(fd_, 0) != 0) {
    const int error = errno;
    ::close(std::exchange(fd_, -1));
    errno = error;
    openFailure_ = OpenFailure::System;
    return false;
  }
  seenSize_ = 0;
  return true;
}

void File::Seek(std::int64_t offset) {
  if (fd_ < 0) RuntimeError(103, "Seek");
  position_ = offset;
}

std::int64_t File::ReadBlock(std::span<std::uint8_t> buffer) {
  if (fd_ < 0) RuntimeError(103, "ReadBlock");
  const std::int64_t n = ReadFrom(position_, buffer);
  position_ += n;
  return n;
}

std::int64_t File::WriteBlock(std::span<const std::uint8_t> buffer) {
  if (fd_ < 0) RuntimeError(103, "WriteBlock");
  const std::int64_t n = WriteTo(position_, buffer);
  position_ += n;
  return n;
}

bool File::InMemory(std::int64_t offset, std::int64_t count) {
  if (fd_ < 0) RuntimeError(103, "InMemory");
  // Never a read: a read that may not wait (RWF_NOWAIT) starts reading in
  // the pages it finds missing, so that asking would make them come in.
  const std::int64_t page = ::sysconf(_SC_PAGESIZE);
  const std::int64_t start = offset / page * page;
  const auto length = static_cast<std::size_t>(offset + std::max<std::int64_t>(count, 1) - start);
  if (const std::optional<bool> cached = AllCached(fd_, start, static_cast<std::int64_t>(length), page)) {
    return *cached;
  }
  void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, start);
  if (mapping == MAP_FAILED) return true;
  std::vector<unsigned char> resident((length + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page));
  const bool told = ::mincore(mapping, length, resident.data()) == 0;
  ::munmap(mapping, length);
  return !told || std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
}

void File::ReadAhead(std::int64_t offset, std::int64_t count) {
  if (fd_ < 0) RuntimeError(103, "ReadAhead");
  ::posix_fadvise(fd_, offset, count, POSIX_FADV_WILLNEED);
}

void File::ReadsScattered() {
  if (fd_ < 0) RuntimeError(103, "ReadsScattered");
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
}

std::int64_t File::ReadFrom(std::int64_t offset, std::span<std::uint8_t> buffer) {
  if (fd_ < 0) RuntimeError(103, "ReadFrom");
  const auto total = static_cast<std::int64_t>(buffer.size());
  const std::int64_t n = Transfer(total, [&](std::int64_t done) {
    return ::pread(fd_, buffer.data() + done, static_cast<std::size_t>(total - done), offset + done);
  });
  if (n < 0) Fail(FileOperation::Read, errno, "ReadBlock");
  return n;
}

std::int64_t File::WriteTo(std::int64_t offset, std::span<const std::uint8_t> buffer) {
  const std::int64_t n = TryWriteTo(offset, buffer);
  if (n < 0) Fail(FileOperation::Write, errno, "WriteBlock");
  return n;
}

std::int64_t File::TryWriteTo(std::int64_t offset, std::span<const std::uint8_t> buffer) {
  if (fd_ < 0) RuntimeError(103, "WriteTo");
  const auto total = static_cast<std::int64_t>(buffer.size());
  const std::int64_t n = Transfer(total, [&](std::int64_t done) {
    return ::pwrite(fd_, buffer.data() + done, static_cast<std::size_t>(total - done), offset + done);
  });
  // A full disk (or file size limit) before anything was written is a short
  // write of nothing, which the caller tests; anything else is a failure.
  if (n < 0 && (errno == ENOSPC || errno == EFBIG)) return 0;
  if (n < 0) return -1;
  seenSize_ = std::max(seenSize_, offset + n);
  return n;
}

bool File::Truncate(std::int64_t size) {
  if (fd_ < 0) RuntimeError(103, "Truncate");
  while (::ftruncate(fd_, size) != 0) {
    if (errno != EINTR) return false;
  }
  Unmap();
  seenSize_ = size;
  return true;
}

std::int64_t File::SeenSize() const {
  if (fd_ < 0) RuntimeError(103, "SeenSize");
  return seenSize_;
}

std::int64_t File::Size() {
  if (fd_ < 0) RuntimeError(103, "Size");
  struct stat info;
  if (::fstat(fd_, &info) != 0) Fail(FileOperation::Size, errno, "Size");
  return info.st_size;
}

void File::Close() {
  if (fd_ < 0) RuntimeError(103, "Close");
  Unmap();
  const int fd = std::exchange(fd_, -1);
  position_ = 0;
  if (::close(fd) != 0 && errno == EIO) Fail(FileOperation::Close, errno, "Close");
}

std::string_view Describe(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::Ambiguous: return "two or more files have this name but for letter case";
    case OpenFailure::NotRegular: return "not a regular file";
    default: return "";
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace console
