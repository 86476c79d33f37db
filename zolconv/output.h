// The output file, written whole or not at all, through the console's
// whole-file replacement (console/replacement.h) with zolconv's rules: the
// output must not be the input, and an existing file that is not a data file
// (whole records, each ending in CR LF, then one Ctrl-Z) is replaced only
// when the user says so (--force).
//
// The bytes go to the new file beside the target; Commit puts it in the
// target's place. Until then the target is untouched; a failure, or an
// object destroyed without Commit, removes the new file.
//
// Termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) are held back from
// construction until the new file is in place or removed, so an interrupted
// run leaves either the old file or the new one, and nothing beside it; one
// that came before the new file is complete on disk gives it up (at the next
// write of the buffer, or at Commit), so that the old file stays. A write past the file size limit (ulimit -f) fails as a
// write error, its signal ignored, and is reported as one.
#pragma once

#include <string>
#include <string_view>

#include "console/replacement.h"
#include "console/signals.h"
#include "zolconv/layout.h"
#include "zolconv/rows.h"

struct OutputRules {
  int input = -1;      // the input's channel: its file is never the output
  bool force = false;  // an existing file that is not a data file is replaced too
};

class ReplacingFile {
 public:
  // Throws Failure when the target may not be replaced or the new file
  // cannot be made.
  ReplacingFile(const std::string& target, const OutputRules& rules);
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Throw Failure on a write error (the disk full, say).
  void Write(std::string_view bytes);
  void Commit();

 private:
  void Flush();
  [[noreturn]] void Fail();

  console::TerminationBlock signalsHeld_;  // first made, last ended
  std::string shown_;                      // the target as the user named it
  console::Replacement file_;
  std::string buffer_;
};

// Why the open file `fd` is not a data file; "" when it is one.
std::string WhyNotADataFile(int fd);

// Whether Ctrl-C or a termination signal came while they were held back.
bool InterruptionHeldBack();

// Writes the next `count` rows of `rows` to `out` as records of `layout`,
// each checked against it (the input read again may have changed since it
// was measured); Failure for one that does not fit, or for an input that
// ends before them.
void WriteRows(RowReader& rows, const Layout& layout, const Options& options, std::int64_t count,
               ReplacingFile& out);
