// Whole-file replacement: a new file made beside a target and put in the
// target's place whole, or not at all. Every program that replaces a user's
// file goes through it, each with its own rules.
//
// Begin finds the target: the name with symbolic links followed, a link
// staying a link and the file it leads to being replaced. In a folder that
// is sticky and writable by others (as the system's temporary folder is) a
// link is followed only when its owner is the folder's owner or the caller,
// the system's own rule for such folders: another user's link there could
// lead anywhere the caller may write. An existing target must be a regular
// file, must not be the file the rules protect (a run's own input), and must
// pass the rules' test of what may be replaced.
//
// The new file is made in the target's folder, unnamed (O_TMPFILE) where the
// file system allows, so that no interruption, not even kill -9, can leave it
// behind; elsewhere under the name "<target>.tmpXXXXXX". It is locked (byte
// 0, exclusive) from its making, so that a later Begin can tell a leftover of
// a killed run (unlocked) from a file being written (locked), and removes the
// leftovers of the target that the rules recognise.
//
// Install gives the new file the mode, owner and group of the file it
// replaces (owner and group as far as the system lets it; a mode that cannot
// be read fails the replacement), syncs it to disk, asks the rules whether to
// give up (a Ctrl-C that came meanwhile), names it "<target>.tmp<pid>-<n>"
// when it is unnamed, closes it (a failed close is a failed write: the old
// file stays), and renames it over the target in one step; a target that did
// not exist at Begin is created only if it still does not exist. Then the
// folder is synced. Interrupted system calls are retried.
//
// Until Install has renamed it, Abandon (and the destructor) removes the new
// file; a termination signal removes a named one (its name and that step come
// into being together, with the termination signals held back in between).
// One replacement is under way at a time in a process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace console {

struct ReplacementRules {
  // Why the existing target, open for reading as `fd`, must not be replaced
  // ("" when it may); none: any regular file may.
  std::function<std::string(int fd)> whyKept;
  // A channel whose file must not be the target, and the words that say why.
  int protectedFile = -1;
  std::string protectedReason;
  // Whether an unlocked "<target>.tmp..." of this size may be what a killed
  // run left; none: such names are left alone.
  std::function<bool(std::int64_t bytes)> isLeftover;
  // Whether the new file may be unnamed; false names it from the start.
  bool unnamed = true;
  // The target was known to be absent before Begin (when its caller would
  // have held it): it is then created only if it is still absent at the
  // rename, even when it exists at Begin.
  bool absentBefore = false;
  // Asked once the new file is on disk, before the target is touched: true
  // gives the replacement up (the failure's error is EINTR).
  std::function<bool()> giveUp;
};

struct ReplacementFailure {
  enum class Step {
    None,
    Target,    // the target cannot be replaced (a refusal, or the system)
    Create,    // the new file cannot be made
    Identity,  // the target's mode cannot be read or given
    Sync,      // the new file's bytes do not reach the disk (fsync, close)
    Install,   // it cannot be named or renamed over the target
  };
  Step step = Step::None;
  int error = 0;       // the system's error number; 0 for a refusal
  std::string reason;  // the refusal's words ("" for the protected file's, if it has none) or the system's reason
  bool madeMeanwhile = false;  // Install: another program created the target
};

class Replacement {
 public:
  Replacement() = default;
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // The new file goes with a move; one moved over is abandoned first.
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;

  // Finds the target of `name` and makes the new file; false, with
  // Failure(), when either cannot be done.
  bool Begin(const std::string& name, ReplacementRules rules);
  // The new file: its descriptor, open for reading and writing, and a path
  // that opens it again while it is under way.
  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }
  // The file the replacement is for: the name with its links followed.
  const std::string& Target() const { return target_; }
  // Puts the new file in the target's place; false, with Failure() and the
  // new file removed, when it cannot.
  bool Install();
  // Removes the new file, unless it is in place.
  void Abandon();
  const ReplacementFailure& Failure() const { return failure_; }

 private:
  bool Fail(ReplacementFailure::Step step, int error, std::string reason = {});
  bool FindTarget(const std::string& name);
  bool CreateUnnamed();
  bool CreateNamed();
  bool TakeIdentity();
  bool Sync();
  bool LinkUnnamed();
  bool Rename();

  ReplacementRules rules_;
  std::string target_;
  bool absent_ = false;  // no file had the target's name at Begin
  int fd_ = -1;
  std::string path_;
  std::string name_;  // its name in the folder; "" while it has none
  ReplacementFailure failure_;
};

// fsync that is retried when a signal interrupts it; false with errno.
bool SyncToDisk(int fd);

}  // namespace console
