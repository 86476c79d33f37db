// Building a zoldex file for a data file and a key spec, and the bits of one
// group, the write side beside the library's searches.
//
// BuildZoldex surveys the data file (its record length, from the option or
// from the first LF, and its record count), parses the key spec (up to seven
// from-to column ranges separated by commas, as 7-24,26-51,53-68), builds
// the new zoldex in a temporary file beside the target and puts it in place
// of the old one only once it is complete and on disk. A build that fails or
// is interrupted leaves an existing zoldex of that name as it was and
// nothing beside it. It tells a BuildProgress how far it is (ZOLDEXP's
// screens observe it) and hands back a failure it detects as a value: the
// code and text of the numbered failure reports, for the caller to report
// (ZOLDEXP through Crash, with the screen it has always shown); a read of
// the data file or a write of the bits that the system refuses is one too,
// naming the file and the system's reason, on whichever thread met it.
// Failures of the library under it (a lock, the header's write) still go to
// Crash, and a failed write of the zero-fill or the sync before the rename
// to the run-time error stop. Ctrl-C stops a build at its next step, through
// the console's Ctrl-Break, never after the rename has begun: the build
// starts the console for it, so a program with output of its own installs
// console::SilentPresenter first, as zolcheck does. One build runs at a time
// in a process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/text.h"

namespace zolunit {

struct BuildArguments {
  // As written: the files opened and the names recorded in the header are
  // these; each at most 40 characters.
  std::string dataName;
  std::string indexName;
  std::string keySpec;
  // "-F=nnn", nnn the record text's length without CR LF; "" to take the
  // record length from the data file's first LF.
  std::string lengthOption;
};

// What a build tells as it goes, in this order; every step does nothing
// unless overridden. Called on the thread that runs the build.
class BuildProgress {
 public:
  virtual ~BuildProgress() = default;
  // The survey and the key spec are done: the names and the key spec as
  // given, and the records the data file holds.
  virtual void Surveyed(std::string_view /*dataName*/, std::string_view /*indexName*/, std::string_view /*keySpec*/,
                        std::int32_t /*records*/) {}
  // The new file is zero-filled to `fileBytes`, `written` bytes so far.
  virtual void PresizeStarted(std::int64_t /*fileBytes*/) {}
  virtual void BytesWritten(std::int64_t /*written*/) {}
  virtual void PresizeDone() {}
  // The bits are set for `records` records: `read` of them read so far,
  // giving `entries` triplet entries so far, and all of them at the end.
  virtual void IndexingStarted(std::int32_t /*records*/) {}
  virtual void RecordsRead(std::int32_t /*read*/, std::int32_t /*records*/) {}
  virtual void EntriesSoFar(std::int64_t /*entries*/) {}
  virtual void EntriesDone(std::int64_t /*entries*/) {}
  // Every bit is set; the header, the sync and the rename follow.
  virtual void BitsSet() {}
};

// A failure the build detected: the numbered failure report's code and the
// text after its message (CrashMessage, FailureText), and the system's
// reason where the system refused a step (a folder that may not be
// written), for a report that has room for it beside the screen's text.
struct BuildFailure {
  std::int16_t code = 0;
  std::string text;
  std::int32_t recLen = 0;  // the record length found by then, CR LF included; 0 before
  std::string systemReason;  // "" for none

  // FailureText, and the system's reason after " - ".
  std::string FullText() const;
};

// Builds the zoldex and puts it in place; nullopt once it is there.
std::optional<BuildFailure> BuildZoldex(const BuildArguments& arguments, BuildProgress& progress);

// The threads a build, or a batch of records, may use: ZOLDEXP_THREADS when
// it is a number from 1 up, else the cores this process may run on.
int BuildThreads();

// A name as screens and failure reports show it: upper-cased.
console::Text<40> ShownName(const console::Text<40>& name);

}  // namespace zolunit
