// The new zoldex file's life, from its making beside the target to its taking
// the target's place.
//
// The target is the file that IndexName leads to, symbolic links followed:
// a link stays a link and the file it points at is replaced. Anything there
// that is not a regular file is refused, and so is the data file itself.
//
// The new file is made in the target's folder, unnamed (O_TMPFILE) where the
// file system allows, so that no interruption, not even kill -9, can leave
// it behind; elsewhere under a name "<target>.tmpXXXXXX". It is pre-sized
// with zeros, given its bits, and given its header last: until then its
// header block is zeros, which no search takes for a zoldex (a damaged
// group count). Then it takes the mode, owner and group of the file it
// replaces (as far as the system lets it), its bytes go to disk (fsync), it
// is linked in under a temporary name and renamed over the target in one
// step, and the folder goes to disk after the rename.
//
// Until the rename the build removes the file when it fails
// (AbandonNewZoldex), and an exit procedure when the program ends first (a
// run-time error stop, Ctrl-C, a failure sent to Crash). A termination signal runs none, so a
// termination step removes a named file; that name and its removal come into
// being together, with the termination signals held back in between.
//
// Only kill -9 (or a crash of the machine) can still leave a named one: a
// "<target>.tmpXXXXXX", or an unnamed file's "<target>.tmp<pid>-<n>" in the
// instant before its rename. So the new file is locked (byte 0, exclusive)
// by its builder from its making, and the next build of the same target
// removes every such name whose lock it can take (its builder is gone, since
// a lock of an open file description ends with the last channel to it) and
// whose size a new zoldex has at some step.
//
// An existing zoldex of the target's name is held (its build lock, see
// zolunit/locks.h) from before the data is read until just after the rename,
// so that IndexRecord in other programs waits and then follows the name to
// the new file; searches go on reading the old file meanwhile. A target that
// does not exist then is created only if it still does not exist at the
// rename: one that another build made meanwhile, which IndexRecord may since
// have changed, is not replaced unheld.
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
#include <optional>
#include <string_view>

#include "console/console.h"
#include "console/files.h"
#include "console/program.h"
#include "console/signals.h"
#include "zolunit/builder.h"
#include "zolunit/locks.h"

using console::AddExitProcedure;
using console::AddTerminationStep;
using console::File;
using console::OpenFailure;
using console::ResolveName;
using console::RuntimeError;
using console::TerminationBlock;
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

// Symbolic links followed to the file they lead to at most this many times.
constexpr int MaxLinkHops = 40;

// Fails 110 with the target's name and, if there is one, the reason.
[[noreturn]] void CannotCreate(std::string_view reason = {}) {
  Fail(110, ShownNameAndReason(State.Zol.IndexName, reason));
}

// The folder part of a path, "." for a name alone.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path that symbolic links starting at `path` lead to; nullopt for a
// loop. A link relative to its folder is taken from that folder.
std::optional<std::string> FollowLinks(std::string path) {
  for (int hop = 0; hop <= MaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::array<char, 4096> link{};
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size() - 1);
    if (n <= 0) return std::nullopt;
    const std::string to(link.data(), static_cast<std::size_t>(n));
    path = to.front() == '/' || path.find('/') == std::string::npos ? to : FolderOf(path) + "/" + to;
  }
  return std::nullopt;
}

// True when `target` is the file open as the data file: building over it
// would replace the data with its own index.
bool IsTheDataFile(const struct stat& target) {
  struct stat data {};
  return ::fstat(State.Zol.DataFile.Descriptor(), &data) == 0 && target.st_dev == data.st_dev &&
         target.st_ino == data.st_ino;
}

// The file name part of a path.
std::string_view BaseOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether `entry` is a name this program gives a new zoldex for `target`:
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

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether a new zoldex file can have this size at some step: pre-sized
// whole (a number of groups) or zero-filled so far (a number of chunks).
bool IsSizeOfANewZoldex(std::int64_t bytes) { return bytes % GroupBytes == 0 || bytes % DataBufferSize == 0; }

// Removes `path`, a temporary name of the target, when it may be a new
// zoldex file and no builder holds it.
void RemoveIfAbandoned(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat open {}, named {};
  if (::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && IsSizeOfANewZoldex(open.st_size) &&
      LockNewFile(fd, false) &&
      ::lstat(path.c_str(), &named) == 0 && SameFile(open, named))
    ::unlink(path.c_str());
  ::close(fd);
}

// Removes what builds of the target killed before their end left beside it.
void RemoveAbandonedTemporaries() {
  const std::string folder = FolderOf(State.Target);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string_view target = BaseOf(State.Target);
  while (const dirent* entry = ::readdir(dir)) {
    if (IsTemporaryNameOf(entry->d_name, target)) RemoveIfAbandoned(folder + "/" + entry->d_name);
  }
  ::closedir(dir);
}

// Sets State.Target, or refuses the zoldex name.
void FindTarget() {
  const console::ResolvedName name = ResolveName(State.Zol.IndexName);
  if (name.ambiguous) CannotCreate(console::Describe(OpenFailure::Ambiguous));
  const std::optional<std::string> target = FollowLinks(name.path);
  if (!target) CannotCreate();
  struct stat info {};
  if (::stat(target->c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) CannotCreate(console::Describe(OpenFailure::NotRegular));
    if (IsTheDataFile(info)) CannotCreate();
  }
  State.Target = *target;
}

// The named temporary file's path as the termination step sees it: empty
// ("") when there is nothing to remove.
std::array<char, 4096> SignalTempPath{};

void RemoveTemporaryOnSignal() {
  if (SignalTempPath[0] != '\0') ::unlink(SignalTempPath.data());
  SignalTempPath[0] = '\0';
}

// Records the new file's name for the exit procedure and the termination
// step; called with the termination signals held back. False when the path
// is too long for the step to hold.
bool TakeTemporaryName(const std::string& name) {
  if (name.size() >= SignalTempPath.size()) return false;
  std::copy(name.begin(), name.end(), SignalTempPath.begin());
  SignalTempPath[name.size()] = '\0';
  AddTerminationStep(RemoveTemporaryOnSignal);
  State.TempName = name;
  return true;
}

void ForgetTemporaryName() {
  SignalTempPath[0] = '\0';
  State.TempName.clear();
}

void RemoveTemporaryZoldex() {
  if (State.TempDescriptor < 0) return;
  if (State.Zol.IndexFile.IsOpen()) State.Zol.IndexFile.Close();
  if (!State.TempName.empty()) ::unlink(State.TempName.c_str());
  ForgetTemporaryName();
  ::close(State.TempDescriptor);
  State.TempDescriptor = -1;
}

// An unnamed file in the target's folder, reachable through /proc while the
// hold keeps it, and locked before any name can reach it; false where the
// file system (or a missing /proc) does not allow it.
bool CreateUnnamed() {
  const int fd = ::open(FolderOf(State.Target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    ::close(fd);
    return false;
  }
  LockNewFile(fd, true);  // on a file system without locks it stays unlocked
  State.TempDescriptor = fd;
  State.TempPath = path;
  return true;
}

// CreateNamed's file, taken as the new zoldex with the mode a newly created
// file gets.
bool KeepNamed(int fd, const std::string& name) {
  if (!TakeTemporaryName(name)) {
    ::unlink(name.c_str());
    ::close(fd);
    return false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  State.TempDescriptor = fd;
  State.TempPath = name;
  return true;
}

// A named file beside the target, locked where the file system keeps locks.
// Another build may take it for abandoned and remove it in the instant
// before it is locked; then the next name is tried.
bool CreateNamed() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = State.Target + ".tmpXXXXXX";
    const TerminationBlock block;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    LockNewFile(fd, true);
    struct stat open {}, named {};
    if (::fstat(fd, &open) == 0 && ::lstat(name.c_str(), &named) == 0 && SameFile(open, named))
      return KeepNamed(fd, name);
    ::close(fd);
  }
  return false;
}

void CreateTemporaryZoldex() {
  FindTarget();
  RemoveAbandonedTemporaries();
  if (!(UnnamedTemporaries && CreateUnnamed()) && !CreateNamed()) CannotCreate();
  AddExitProcedure(RemoveTemporaryZoldex);
  if (!State.Zol.IndexFile.Open(State.TempPath)) CannotCreate();
}

// Extends the file by `bytes` zero bytes at `offset`, its end, reserving the
// disk space; false when the disk is full.
bool AppendZeros(File& file, std::int64_t offset, std::int64_t bytes) {
  const int error = ::posix_fallocate(file.Descriptor(), offset, bytes);
  if (error == ENOSPC || error == EFBIG || error == EDQUOT) return false;
  if (error != 0) RuntimeError(101, "PresizeZoldex");
  return true;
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
      if (step == DataBufferSize) Fail(41, ShownName(State.Zol.IndexName));
      step = DataBufferSize;
      continue;
    }
    for (const std::int64_t end = written + bytes; written < end;) {
      written = std::min(written + DataBufferSize, end);
      Tell().BytesWritten(written);
    }
  }
}

// The new file takes the mode, owner and group of the file it replaces;
// owner and group only as far as this process may give them.
void KeepIdentityOfTarget() {
  struct stat old {};
  if (::stat(State.Target.c_str(), &old) != 0) return;
  ::fchmod(State.TempDescriptor, old.st_mode & 07777);
  if (::fchown(State.TempDescriptor, old.st_uid, old.st_gid) != 0) (void)::fchown(State.TempDescriptor, -1, old.st_gid);
  // A change of owner may clear the set-id bits: the mode once more.
  ::fchmod(State.TempDescriptor, old.st_mode & 07777);
}

// Gives the unnamed file a name beside the target, the first free one of
// "<target>.tmp<process id>-<attempt>".
void LinkUnnamed() {
  for (int attempt = 0;; ++attempt) {
    const std::string name = State.Target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const TerminationBlock block;
    if (::linkat(AT_FDCWD, State.TempPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      if (!TakeTemporaryName(name)) {
        ::unlink(name.c_str());
        CannotCreate();
      }
      return;
    }
    if (errno != EEXIST || attempt == 999) CannotCreate();
  }
}

// Whether no file has the zoldex's name (symbolic links followed).
bool NothingAtTarget() {
  const console::ResolvedName name = ResolveName(State.Zol.IndexName);
  const std::optional<std::string> target = FollowLinks(name.path);
  struct stat info {};
  return !name.ambiguous && target && ::stat(target->c_str(), &info) != 0 && errno == ENOENT;
}

// Renames the new file to the target; when the target did not exist at the
// start, only if it still does not (false with errno EEXIST otherwise), on
// file systems that can tell.
bool RenameToTarget() {
  const char* from = State.TempName.c_str();
  const char* to = State.Target.c_str();
  if (State.TargetIsNew && ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (State.TargetIsNew && errno != EINVAL && errno != ENOSYS) return false;
  return ::rename(from, to) == 0;
}

// Puts the folder's new entry on disk; a file system that cannot is left as
// it is.
void SyncFolderOf(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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
  if (!State.Zol.IndexFile.Open(State.TempPath)) Fail(51, ShownName(State.Zol.IndexName));
}

void WriteZoldexHeader() { WriteHeader(State.Zol); }

void CloseBuilderFiles() {
  State.Zol.DataFile.Close();
  State.Zol.IndexFile.Close();
}

void InstallZoldex() {
  KeepIdentityOfTarget();
  if (::fsync(State.TempDescriptor) != 0) RuntimeError(101, "InstallZoldex");
  console::ActOnBreak();  // Ctrl-C during the sync, the longest step without a screen write
  if (State.TempName.empty()) LinkUnnamed();
  {
    const TerminationBlock block;
    if (!RenameToTarget()) CannotCreate(errno == EEXIST ? MadeMeanwhile : "");
    ForgetTemporaryName();
  }
  ::close(State.TempDescriptor);
  State.TempDescriptor = -1;
  if (State.TargetHold.IsOpen()) State.TargetHold.Close();
  SyncFolderOf(State.Target);
}

void AbandonNewZoldex() {
  RemoveTemporaryZoldex();
  if (State.Zol.DataFile.IsOpen()) State.Zol.DataFile.Close();
  if (State.TargetHold.IsOpen()) State.TargetHold.Close();
}
