// ZOLDEXP, the builder: its program-wide state and its routines.
//
// The builder runs one straight-line main flow (main.cc) over the state
// below. The survey (survey.cc) and the key spec (keyspec.cc) fill it; the
// zoldex file is then pre-sized and installed (zolfile.cc) and given its bits
// (build.cc), while progress.cc keeps the progress rows. The routines take no arguments;
// every failure they detect ends the program through Crash.
//
// The new zoldex is built in a temporary file beside the target and renamed
// over it only once it is complete and closed; until then an exit procedure
// removes the temporary file, so a failed or interrupted build leaves an
// existing zoldex of that name as it was. An existing zoldex is held against
// IndexRecord from before the data is read until the rename (HoldZoldex), so
// that no change made meanwhile goes into the file the rename throws away.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/text.h"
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
  std::array<std::uint8_t, DataBufferSize> DataBuffer{};
  std::int64_t FileBytes = 0;  // Groups * 517120
  // The temporary file that becomes IndexName; "" once it has replaced it.
  std::string TempName;
  // The zoldex being replaced, open only to hold its build lock.
  console::File TargetHold;
};

extern Builder State;
// A fresh state, as at program start (tests).
void ResetBuilder();

// The main flow's steps, in the order it calls them.
void ShowStartRows();
void ShowSyntax();
void TakeArguments();
void HoldZoldex();
void OpenDataFile();
void FindRecordLength();
void ScanRecordLength();
void CountRecords();
void ParseKeySpec();
void ShowSummary();
void PresizeZoldex();
void ReopenZoldex();
void BuildZoldex();
void CloseBuilderFiles();
void InstallZoldex();
void ShowCompleted();
