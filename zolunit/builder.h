// Building a zoldex file: the build's state and its routines.
//
// A build is one straight-line flow (BuildAndReplaceZoldex) over the state
// below. The survey (survey.cc) and the key spec (keyspec.cc) fill it; the
// zoldex file is then pre-sized and installed (zolfile.cc) and given its bits
// (build.cc), telling a BuildProgress how far it is. The routines take no
// arguments; every failure they detect ends the program through Crash.
//
// The file names are kept as written, so that the files opened, created and
// recorded in the header are the very ones the user named; screens and
// failure reports show them upper-cased (ShownName). A name longer than its
// 40-character field is refused before any file is touched.
//
// The new zoldex is built in a temporary file beside the target (an unnamed
// one where the file system allows) and put in its place only once it is
// complete, its header written last and its bytes on disk; until then an exit
// procedure, and on a termination signal a clean-up step, remove it, so a
// failed or interrupted build leaves an existing zoldex of that name as it
// was and leaves nothing behind (zolfile.cc tells how).
//
// An existing zoldex is held against IndexRecord from before the data is
// read until the rename (HoldZoldex), so that no change made meanwhile goes
// into the file the rename throws away.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/text.h"
#include "zolunit/zolunit.h"

// What a build tells as it goes, step by step; ZOLDEXP's screens show it.
// Every step does nothing unless overridden.
class BuildProgress {
 public:
  virtual ~BuildProgress() = default;
  // The survey and the key spec are done: State holds the names and the key
  // spec.
  virtual void Surveyed() {}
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
};

inline constexpr int DataBufferSize = 32000;  // data chunks and zero-fill chunks
inline constexpr std::int32_t MaxRecords = 999990;

struct Builder {
  // DataFile, IndexFile, DataName, IndexName, RecLen, Groups, FieldStart,
  // FieldEnd and KeyCount describe the zoldex being built.
  zolunit::ZolHandle Zol;
  console::Text<99> KeySpec;
  console::Text<7> LengthOption;  // "" when there is no fourth argument
  std::int32_t Records = 0;
  std::array<std::uint8_t, DataBufferSize> DataBuffer{};
  std::int64_t FileBytes = 0;  // Groups * 517120
  // The new zoldex until it is in place: the file it replaces (IndexName
  // with symbolic links followed), the path it is opened through, the name
  // it has in the folder ("" while it has none, and once it is in place),
  // and a descriptor that keeps it while no channel has it open.
  std::string Target;
  std::string TempPath;
  std::string TempName;
  int TempDescriptor = -1;
  // The zoldex being replaced, open only to hold its build lock; and
  // whether there was none (no file had the name) when the build began.
  console::File TargetHold;
  bool TargetIsNew = false;
  // Whether the new zoldex may be made as an unnamed file; false makes it a
  // named temporary file from the start, as on a file system without them.
  bool UnnamedTemporary = true;
  // Told how far the build is; never null.
  BuildProgress* Progress = &Unobserved;
  static inline BuildProgress Unobserved;
};

extern Builder State;
// A fresh state, as at program start (tests).
void ResetBuilder();
// State.Progress, once a Ctrl-C pressed meanwhile has been acted on: the
// build stops at its next step, as at a screen write.
BuildProgress& Tell();

// A name as screens and failure reports show it: upper-cased; and a failure
// report's text of a name and the reason, if any, after " - ".
console::Text<40> ShownName(const console::Text<40>& name);
console::String ShownNameAndReason(const console::Text<40>& name, std::string_view reason);

// Takes the two file names, the key spec and the record length option (""
// for none) into State, refusing (Crash) a file name that does not fit its
// 40-character field: 71 for the data file, 110 for the zoldex.
void SetBuildArguments(std::string_view dataName, std::string_view indexName, std::string_view keySpec,
                       std::string_view lengthOption);
// The build from the arguments in State to the new zoldex in place of the
// old one, from HoldZoldex to InstallZoldex, telling `progress` how far it
// is: ZOLDEXP's build, and that of other programs that build a zoldex the
// way it does (with the same Crash reports). It starts the console, so that
// Ctrl-C stops it at its next step and a write past the file size limit
// fails rather than kills.
void BuildAndReplaceZoldex(BuildProgress& progress);

// The build's steps, in the order it takes them.
void HoldZoldex();
void OpenDataFile();
void FindRecordLength();
void ScanRecordLength();
void CountRecords();
void ParseKeySpec();
void PresizeZoldex();
void ReopenZoldex();
void BuildZoldex();
void WriteZoldexHeader();
void CloseBuilderFiles();
void InstallZoldex();
