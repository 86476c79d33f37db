// Whole-file replacement: see replacement.h.
//
// The named new file's path lives in a fixed array, so that the termination
// step, which may not allocate, can remove it; it is set and cleared with
// the termination signals held back.
#include "console/replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "console/files.h"
#include "console/signals.h"

namespace console {

namespace {

// Symbolic links followed to the file they lead to at most this many times.
constexpr int MaxLinkHops = 40;

std::string_view BaseOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the link `link` (lstat) in `path`'s folder may be followed: not in
// a sticky folder that others can write, unless the folder's owner or the
// caller owns it.
bool MayFollow(const std::string& path, const struct stat& link) {
  struct stat folder {};
  if (::stat(FolderOf(path).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return !shared || link.st_uid == folder.st_uid || link.st_uid == ::geteuid();
}

struct Followed {
  std::string path;
  int error = 0;       // ELOOP, or what readlink said
  std::string reason;  // a link that is not followed
};

// The path that symbolic links starting at `path` lead to. A link relative
// to its folder is taken from that folder.
Followed FollowLinks(std::string path) {
  for (int hop = 0; hop <= MaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {path, 0, ""};
    if (!MayFollow(path, info))
      return {path, 0, "a symbolic link in a folder that others can write, owned by neither the folder's owner nor you"};
    std::array<char, 4096> link{};
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size() - 1);
    if (n <= 0) return {path, n < 0 ? errno : ENOENT, ""};
    const std::string to(link.data(), static_cast<std::size_t>(n));
    path = to.front() == '/' || path.find('/') == std::string::npos ? to : FolderOf(path) + "/" + to;
  }
  return {path, ELOOP, ""};
}

// Whether `entry` is a name a replacement gives a new file for `target`:
// "<target>.tmp" and mkostemp's six letters and digits, or an unnamed file's
// "<process id>-<attempt>".
bool IsTemporaryNameOf(std::string_view entry, std::string_view target) {
  const std::string prefix = std::string(target) + ".tmp";
  if (!entry.starts_with(prefix)) return false;
  const std::string_view rest = entry.substr(prefix.size());
  const auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  };
  const auto lettersAndDigits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
  };
  if (rest.size() == 6 && lettersAndDigits(rest)) return true;
  const std::size_t dash = rest.find('-');
  return dash != std::string_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

// Takes the new file's lock (byte 0, exclusive) for channel `fd`: waiting
// when `wait`, else false at once when another channel holds it.
bool LockNewFile(int fd, bool wait) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Removes `path`, a temporary name of the target, when the rules take it for
// a leftover and no replacement holds it.
void RemoveIfAbandoned(const std::string& path, const std::function<bool(std::int64_t)>& isLeftover) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat open {}, named {};
  if (::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && isLeftover(open.st_size) && LockNewFile(fd, false) &&
      ::lstat(path.c_str(), &named) == 0 && SameFile(open, named))
    ::unlink(path.c_str());
  ::close(fd);
}

void RemoveLeftovers(const std::string& target, const std::function<bool(std::int64_t)>& isLeftover) {
  const std::string folder = FolderOf(target);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (IsTemporaryNameOf(entry->d_name, BaseOf(target))) RemoveIfAbandoned(folder + "/" + entry->d_name, isLeftover);
  }
  ::closedir(dir);
}

// The named new file as the termination step sees it: "" for none.
std::array<char, 4096> SignalPath{};

void RemoveOnSignal() {
  if (SignalPath[0] != '\0') ::unlink(SignalPath.data());
  SignalPath[0] = '\0';
}

// Records a name for the termination step; called with the termination
// signals held back. False when the path is too long for the step to hold.
bool RecordName(const std::string& name) {
  if (name.size() >= SignalPath.size() || !AddTerminationStep(RemoveOnSignal)) return false;
  std::copy(name.begin(), name.end(), SignalPath.begin());
  SignalPath[name.size()] = '\0';
  return true;
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

int Close(int fd) {
  const int result = ::close(fd);
  return result == 0 || errno == EINTR ? 0 : errno;  // after EINTR the channel is closed all the same
}

void SyncFolderOf(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  SyncToDisk(fd);  // the rename made durable; the file is in place either way
  ::close(fd);
}

}  // namespace

bool SyncToDisk(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

Replacement::~Replacement() { Abandon(); }

Replacement::Replacement(Replacement&& other) noexcept { *this = std::move(other); }

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this == &other) return *this;
  Abandon();
  rules_ = std::move(other.rules_);
  target_ = std::move(other.target_);
  absent_ = other.absent_;
  fd_ = std::exchange(other.fd_, -1);
  path_ = std::move(other.path_);
  name_ = std::exchange(other.name_, {});
  failure_ = std::move(other.failure_);
  other.path_.clear();
  return *this;
}

bool Replacement::Fail(ReplacementFailure::Step step, int error, std::string reason) {
  failure_.step = step;
  failure_.error = error;
  failure_.reason = reason.empty() && error != 0 ? std::strerror(error) : std::move(reason);
  Abandon();
  return false;
}

bool Replacement::Begin(const std::string& name, ReplacementRules rules) {
  rules_ = std::move(rules);
  failure_ = {};
  if (!FindTarget(name)) return false;
  if (rules_.isLeftover) RemoveLeftovers(target_, rules_.isLeftover);
  if ((rules_.unnamed && CreateUnnamed()) || CreateNamed()) return true;
  return Fail(ReplacementFailure::Step::Create, errno);
}

bool Replacement::FindTarget(const std::string& name) {
  using Step = ReplacementFailure::Step;
  const Followed followed = FollowLinks(name);
  target_ = followed.path;
  if (!followed.reason.empty() || followed.error != 0) return Fail(Step::Target, followed.error, followed.reason);
  struct stat info {};
  if (::stat(target_.c_str(), &info) != 0) {
    absent_ = errno == ENOENT;
    return absent_ || Fail(Step::Target, errno);
  }
  if (!S_ISREG(info.st_mode)) return Fail(Step::Target, 0, "not a regular file");
  struct stat guarded {};
  if (rules_.protectedFile >= 0 && ::fstat(rules_.protectedFile, &guarded) == 0 && SameFile(info, guarded))
    return Fail(Step::Target, 0, rules_.protectedReason);
  if (!rules_.whyKept) return true;
  const int fd = ::open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(Step::Target, errno);
  const std::string kept = rules_.whyKept(fd);
  ::close(fd);
  return kept.empty() || Fail(Step::Target, 0, kept);
}

// An unnamed file in the target's folder, reachable through /proc while the
// descriptor keeps it, and locked before any name can reach it; false where
// the file system (or a missing /proc) does not allow it.
bool Replacement::CreateUnnamed() {
  const int fd = ::open(FolderOf(target_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    ::close(fd);
    return false;
  }
  LockNewFile(fd, true);  // on a file system without locks it stays unlocked
  fd_ = fd;
  path_ = path;
  return true;
}

// A named file beside the target, locked where the file system keeps locks.
// Another Begin may take it for a leftover and remove it in the instant
// before it is locked; then the next name is tried.
bool Replacement::CreateNamed() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target_ + ".tmpXXXXXX";
    const TerminationBlock block;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    LockNewFile(fd, true);
    struct stat open {}, named {};
    if (::fstat(fd, &open) != 0 || ::lstat(name.c_str(), &named) != 0 || !SameFile(open, named)) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    path_ = name;
    if (!RecordName(name)) {
      errno = ENAMETOOLONG;
      return false;  // Fail removes it
    }
    name_ = name;
    return true;
  }
  errno = EEXIST;
  return false;
}

// The mode, owner and group of the file replaced; a new file's mode under
// the umask when there is none.
bool Replacement::TakeIdentity() {
  struct stat old {};
  if (::stat(target_.c_str(), &old) != 0) {
    if (errno != ENOENT) return false;
    return ::fchmod(fd_, NewFileMode()) == 0;
  }
  if (::fchown(fd_, old.st_uid, old.st_gid) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
  // Another's file is replaced by one of ours: the mode still carries over.
  // A change of owner may clear the set-id bits, so the mode comes after.
  return ::fchmod(fd_, old.st_mode & 07777) == 0;
}

// Gives the unnamed file a name beside the target, the first free one of
// "<target>.tmp<process id>-<attempt>".
bool Replacement::LinkUnnamed() {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = target_ + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const TerminationBlock block;
    if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      name_ = name;
      if (RecordName(name)) return true;
      errno = ENAMETOOLONG;
      return false;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool Replacement::Rename() {
  const TerminationBlock block;
  const bool mustBeNew = absent_ || rules_.absentBefore;
  bool renamed = mustBeNew && ::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0;
  // A file system that cannot tell: an ordinary rename.
  if (!renamed && (!mustBeNew || errno == EINVAL || errno == ENOSYS))
    renamed = ::rename(name_.c_str(), target_.c_str()) == 0;
  if (!renamed) return false;
  SignalPath[0] = '\0';
  name_.clear();
  return true;
}

bool Replacement::Install() {
  using Step = ReplacementFailure::Step;
  if (fd_ < 0) return Fail(Step::Install, EBADF);
  if (!TakeIdentity()) return Fail(Step::Identity, errno);
  if (!SyncToDisk(fd_)) return Fail(Step::Sync, errno);
  if (rules_.giveUp && rules_.giveUp()) return Fail(Step::Sync, EINTR);
  if (name_.empty() && !LinkUnnamed()) return Fail(Step::Install, errno);
  // The channel that wrote is closed before the rename, so that an error
  // the close reports leaves the old file; a copy keeps the lock meanwhile.
  const int keeper = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (keeper < 0) return Fail(Step::Install, errno);
  if (const int error = Close(std::exchange(fd_, keeper)); error != 0) return Fail(Step::Sync, error);
  if (!Rename()) {
    const int error = errno;
    failure_.madeMeanwhile = error == EEXIST;
    return Fail(Step::Install, error, failure_.madeMeanwhile ? "another program created it meanwhile" : "");
  }
  ::close(std::exchange(fd_, -1));
  path_.clear();
  SyncFolderOf(target_);
  return true;
}

void Replacement::Abandon() {
  if (!name_.empty()) {
    const TerminationBlock block;
    ::unlink(name_.c_str());
    SignalPath[0] = '\0';
    name_.clear();
  }
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  path_.clear();
}

}  // namespace console
