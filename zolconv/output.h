// The output file, written whole or not at all.
//
// The bytes go to a temporary file in the target's folder, unnamed where the
// file system allows (O_TMPFILE: then even a kill -9 leaves nothing behind);
// Commit flushes them to the disk (fsync), links the file in under a
// temporary name and renames it over the target, then syncs the folder. The file has the target's mode, owner and group (as far as the
// user may give them) when the target exists, else a new file's mode under
// the umask; an existing target that is not a regular file is refused. Until
// Commit the target is untouched; a failure, or an object destroyed without
// Commit, removes the temporary file.
// A target that is a symbolic link is resolved, so the file it points to is
// replaced and the link stays.
//
// Termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) are held back from
// construction until the temporary file is renamed or removed, so an
// interrupted run leaves either the old file or the new one, and no
// temporary file; one that came before the new file is complete on disk
// gives it up, so that the old file stays. A write past the file size limit (ulimit -f) fails as a
// write error, its signal ignored, and is reported as one.
#pragma once

#include <string>
#include <string_view>

#include "console/signals.h"

class ReplacingFile {
 public:
  // Throws Failure when the temporary file cannot be made.
  explicit ReplacingFile(const std::string& target);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Throw Failure on a write error (the disk full, say).
  void Write(std::string_view bytes);
  void Commit();

 private:
  void Flush();
  [[noreturn]] void Fail(const std::string& what);

  console::TerminationBlock signalsHeld_;  // first made, last ended
  std::string target_;
  std::string temporary_;  // "" once renamed or removed
  bool unnamed_ = false;   // made with O_TMPFILE, not yet linked in
  int fd_ = -1;
  std::string buffer_;
};
