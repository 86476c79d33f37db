// Building a zoldex file, inside the library: the build's state and its
// steps (the call is BuildZoldex, zolunit/build.h).
//
// A build is one straight-line flow (builder.cc) over the state below, one
// build at a time. The survey (survey.cc) and the key spec (keyspec.cc) fill
// it; the zoldex file is then pre-sized and installed (zolfile.cc) and given
// its bits (build.cc), telling State.Progress how far it is. The steps take
// no arguments; every failure they detect is thrown as a BuildFailure
// (Fail), which BuildZoldex hands back once the new file is removed.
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

#include "console/files.h"
#include "console/replacement.h"
#include "console/text.h"
#include "zolunit/build.h"
#include "zolunit/zolunit.h"

inline constexpr int DataBufferSize = 32000;  // data chunks and zero-fill chunks
inline constexpr std::int32_t MaxRecords = 999990;

struct Builder {
  // DataFile, IndexFile, DataName, IndexName, RecLen, Groups, FieldStart,
  // FieldEnd and KeyCount describe the zoldex being built.
  zolunit::ZolHandle Zol;
  console::Text<99> KeySpec;
  console::Text<7> LengthOption;  // "" when there is no fourth argument
  std::int32_t Records = 0;
  // The records given their bits: Records, or fewer when a Ctrl-Z starting
  // a record ended the data before the file's end.
  std::int32_t Indexed = 0;
  std::array<std::uint8_t, DataBufferSize> DataBuffer{};
  std::int64_t FileBytes = 0;  // Groups * 517120
  // The new zoldex until it is in place, beside the file it replaces
  // (IndexName with symbolic links followed).
  console::Replacement NewZoldex;
  // The zoldex being replaced, open only to hold its build lock; and
  // whether there was none (no file had the name) when the build began.
  console::File TargetHold;
  bool TargetIsNew = false;
  // Told how far the build is; never null.
  zolunit::BuildProgress* Progress = &Unobserved;
  static inline zolunit::BuildProgress Unobserved;
};

extern Builder State;
// Whether a new zoldex may be made as an unnamed file; false (tests) makes it
// a named temporary file from the start, as on a file system without them.
inline bool UnnamedTemporaries = true;
// A fresh state, as at program start (tests).
void ResetBuilder();
// State.Progress, once a Ctrl-C pressed meanwhile has been acted on: the
// build stops at its next step, as at a screen write.
zolunit::BuildProgress& Tell();

// Ends the step that detected a failure: throws BuildFailure{code, text,
// systemReason}.
[[noreturn]] void Fail(std::int16_t code, std::string_view text, std::string_view systemReason = {});

using zolunit::ShownName;
// A failure report's text of a name and the reason, if any, after " - ".
console::String ShownNameAndReason(const console::Text<40>& name, std::string_view reason);

// Takes the two file names, the key spec and the record length option into
// State, refusing (Fail) a file name that does not fit its 40-character
// field: 71 for the data file, 110 for the zoldex.
void SetBuildArguments(const zolunit::BuildArguments& arguments);
// Closes the build's files and removes the new zoldex, for a build that
// failed.
void AbandonNewZoldex();

// The build's steps, in the order it takes them.
void HoldZoldex();
void OpenDataFile();
void FindRecordLength();
void ScanRecordLength();
void CountRecords();
void ParseKeySpec();
void PresizeZoldex();
void ReopenZoldex();
void SetZoldexBits();
void WriteZoldexHeader();
void CloseBuilderFiles();
void InstallZoldex();
