// Files of the run-time on POSIX descriptors, and the name rules: trailing
// blanks dropped, letter case ignored when no name matches exactly.
//
// Reading in place (ReadMapped): a mapped byte is the file's byte while it
// lies before the file's end. A file shortened since it was measured (by
// another channel, or by another process even during the read) leaves two
// kinds of mapped bytes past its new end: those in the page that holds the
// end read as zero, and those in pages wholly past it fault (SIGBUS). So a
// copy runs under a guard that turns that fault into a failed copy, and a
// copy whose last byte is zero is not trusted; either is read again through
// the channel, which reads what the file holds now. A copy whose last byte is
// not zero ended before the file's end, so all of it is the file's. The guard
// is a SIGBUS handler, set on the first read in place, that hands any other
// bus error to the disposition it found.
#include "console/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>

#include "console/program.h"

namespace console {

namespace {

std::string_view WithoutTrailingBlanks(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The entry of `folder` whose name equals `name` but for letter case; of
// several, the first in byte order, so the choice does not depend on the
// folder's order.
std::optional<std::string> FindIgnoringCase(const std::string& folder, std::string_view name) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view candidate = entry->d_name;
    if (SameIgnoringCase(candidate, name) && (!best || candidate < *best)) best = std::string(candidate);
  }
  ::closedir(dir);
  return best;
}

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

// A mapping is made in whole steps of this size, so that a file growing by
// a record at a time is not mapped anew on every read. Mapping past the end
// of a file is allowed; only reading there faults.
constexpr std::size_t MapStep = std::size_t{1} << 20;

// The copy in progress under the guard, if any.
struct BusGuard {
  sigjmp_buf* resume;
  std::uintptr_t from, to;
};
thread_local BusGuard busGuard{};
struct sigaction busActionBefore {};

void OnBusError(int signal, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (busGuard.resume && at >= busGuard.from && at < busGuard.to) siglongjmp(*busGuard.resume, 1);
  // Not a read in place: as before. A fault repeats on return; a sent
  // signal is sent again.
  ::sigaction(SIGBUS, &busActionBefore, nullptr);
  if (info->si_code <= 0) ::raise(signal);
}

bool SetBusGuard() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;  // nothing stays blocked after the jump
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGBUS, &action, &busActionBefore) == 0;
}

// Copies `count` mapped bytes; false when the copy faulted.
bool CopyGuarded(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
  static const bool guarded = SetBusGuard();
  if (!guarded) return false;
  sigjmp_buf resume;
  if (sigsetjmp(resume, 0) != 0) {
    busGuard = {};
    return false;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(from);
  busGuard = {&resume, start, start + count};
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  busGuard = {};
  return true;
}

}  // namespace

std::string ResolveName(std::string_view name) {
  const std::string given(WithoutTrailingBlanks(name));
  if (given.empty() || Exists(given)) return given;
  std::string resolved = given.front() == '/' ? "/" : "";
  std::size_t start = 0;
  while (start < given.size()) {
    std::size_t end = given.find('/', start);
    if (end == std::string::npos) end = given.size();
    const std::string_view part = std::string_view(given).substr(start, end - start);
    const bool last = end == given.size();
    start = end + 1;
    if (part.empty()) continue;
    std::string exact = resolved + std::string(part);
    if (part == "." || part == ".." || Exists(exact)) {
      resolved = std::move(exact);
    } else if (auto match = FindIgnoringCase(resolved, part)) {
      resolved += *match;
    } else if (last) {
      resolved = std::move(exact);  // a new file in the folder found so far
    } else {
      return given;
    }
    if (!last) resolved += '/';
  }
  return resolved;
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      position_(std::exchange(other.position_, 0)),
      seenSize_(std::exchange(other.seenSize_, 0)),
      mapping_(std::move(other.mapping_)),
      mappedSize_(std::exchange(other.mappedSize_, 0)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    position_ = std::exchange(other.position_, 0);
    seenSize_ = std::exchange(other.seenSize_, 0);
    mapping_ = std::move(other.mapping_);
    mappedSize_ = std::exchange(other.mappedSize_, 0);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

bool File::Open(std::string_view name, Access access) {
  Unmap();
  if (fd_ >= 0) ::close(fd_);
  const int mode = access == Access::ReadOnly ? O_RDONLY : O_RDWR;
  fd_ = ::open(ResolveName(name).c_str(), mode | O_CLOEXEC);
  position_ = 0;
  seenSize_ = 0;
  if (fd_ < 0) return false;
  struct stat status {};
  if (::fstat(fd_, &status) == 0) seenSize_ = status.st_size;
  return true;
}

bool File::Create(std::string_view name) {
  Unmap();
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(ResolveName(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  position_ = 0;
  seenSize_ = 0;
  return fd_ >= 0;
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

std::int64_t File::ReadFrom(std::int64_t offset, std::span<std::uint8_t> buffer) {
  if (fd_ < 0) RuntimeError(103, "ReadFrom");
  const auto total = static_cast<std::int64_t>(buffer.size());
  const std::int64_t n = Transfer(total, [&](std::int64_t done) {
    return ::pread(fd_, buffer.data() + done, static_cast<std::size_t>(total - done), offset + done);
  });
  if (n < 0) RuntimeError(100, "ReadBlock");
  return n;
}

std::int64_t File::WriteTo(std::int64_t offset, std::span<const std::uint8_t> buffer) {
  if (fd_ < 0) RuntimeError(103, "WriteTo");
  const auto total = static_cast<std::int64_t>(buffer.size());
  const std::int64_t n = Transfer(total, [&](std::int64_t done) {
    return ::pwrite(fd_, buffer.data() + done, static_cast<std::size_t>(total - done), offset + done);
  });
  // A full disk (or file size limit) before anything was written is a short
  // write of nothing, which the caller tests; anything else is a failure.
  if (n < 0 && (errno == ENOSPC || errno == EFBIG)) return 0;
  if (n < 0) RuntimeError(101, "WriteBlock");
  seenSize_ = std::max(seenSize_, offset + n);
  return n;
}

std::int64_t File::SeenSize() const {
  if (fd_ < 0) RuntimeError(103, "SeenSize");
  return seenSize_;
}

std::int64_t File::Size() {
  if (fd_ < 0) RuntimeError(103, "Size");
  struct stat info;
  if (::fstat(fd_, &info) != 0) RuntimeError(100, "Size");
  return info.st_size;
}

std::int64_t File::ReadMapped(std::int64_t offset, std::span<std::uint8_t> buffer) {
  if (fd_ < 0) RuntimeError(103, "ReadMapped");
  const auto count = static_cast<std::int64_t>(buffer.size());
  const auto fits = [&] { return count > 0 && offset >= 0 && offset <= mappedSize_ - count; };
  if ((fits() || (MapWholeFile() && fits())) &&
      CopyGuarded(mapping_.get() + offset, buffer.data(), buffer.size()) && buffer.back() != 0) {
    return count;
  }
  return ReadFrom(offset, buffer);
}

// Measures the file and maps all of it; true when more of it is mapped now.
bool File::MapWholeFile() {
  const std::int64_t size = Size();
  if (size <= mappedSize_) {
    mappedSize_ = size;
    return false;
  }
  const auto length = static_cast<std::size_t>(size);
  if (!mapping_ || mapping_.get_deleter().length < length) {
    Unmap();
    const std::size_t rounded = (length + MapStep - 1) / MapStep * MapStep;
    void* start = ::mmap(nullptr, rounded, PROT_READ, MAP_SHARED, fd_, 0);
    if (start == MAP_FAILED) return false;
    mapping_ = decltype(mapping_)(static_cast<const std::uint8_t*>(start), Unmapper{rounded});
  }
  mappedSize_ = size;
  return true;
}

void File::Unmap() {
  mapping_.reset();
  mappedSize_ = 0;
}

void File::Unmapper::operator()(const std::uint8_t* start) const {
  ::munmap(const_cast<std::uint8_t*>(start), length);
}

void File::Close() {
  if (fd_ < 0) RuntimeError(103, "Close");
  Unmap();
  const int fd = std::exchange(fd_, -1);
  position_ = 0;
  if (::close(fd) != 0 && errno == EIO) RuntimeError(101, "Close");
}

bool DeleteFile(std::string_view name) { return ::unlink(ResolveName(name).c_str()) == 0; }

bool RenameFile(std::string_view from, std::string_view to) {
  return ::rename(ResolveName(from).c_str(), ResolveName(to).c_str()) == 0;
}

void TextFile::Create(std::string_view name) {
  pending_.clear();
  if (!file_.Create(name)) RuntimeError(errno, "TextFile.Create");
}

void TextFile::Write(std::string_view text) {
  if (!file_.IsOpen()) RuntimeError(103, "TextFile.Write");
  pending_ += text;
  if (pending_.size() >= 4096) Flush();
}

void TextFile::WriteLineEnd() { Write("\r\n"); }

void TextFile::WriteChar(char c) { Write(std::string_view(&c, 1)); }

void TextFile::Close() {
  if (!file_.IsOpen()) RuntimeError(103, "TextFile.Close");
  Flush();
  file_.Close();
}

void TextFile::Flush() {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size());
  if (file_.WriteBlock(bytes) != static_cast<std::int64_t>(bytes.size())) RuntimeError(101, "TextFile.Write");
  pending_.clear();
}

}  // namespace console
