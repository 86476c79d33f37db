// The builder's program-wide state, its arguments and its whole build.
#include "zolunit/builder.h"

#include <unistd.h>

#include <string>

#include "console/console.h"
#include "console/conunit.h"

using console::Text;
using zolunit::Crash;

Builder State;

void ResetBuilder() {
  if (State.TempDescriptor >= 0) ::close(State.TempDescriptor);
  State = Builder{};
}

Text<40> ShownName(const Text<40>& name) {
  Text<40> shown = name;
  console::UpperStr(shown);
  return shown;
}

console::String ShownNameAndReason(const Text<40>& name, std::string_view reason) {
  console::String text(ShownName(name));
  if (!reason.empty()) text += " - ", text += reason;
  return text;
}

namespace {

// A name that its field would cut is refused: a cut name could be another
// file's.
void CheckNameFits(std::int16_t code, std::string_view name) {
  if (name.size() <= decltype(State.Zol.DataName)::MaxLength) return;
  Text<255> shown(name.substr(0, 200));
  console::UpperStr(shown);
  shown += " - longer than the 40 characters a file name may have";
  Crash(code, shown);
}

}  // namespace

void SetBuildArguments(std::string_view dataName, std::string_view indexName, std::string_view keySpec,
                       std::string_view lengthOption) {
  CheckNameFits(71, dataName);
  CheckNameFits(110, indexName);
  State.Zol.DataName = dataName;
  State.Zol.IndexName = indexName;
  State.KeySpec = keySpec;
  State.LengthOption = lengthOption;
}

BuildProgress& Tell() {
  console::ActOnBreak();
  return *State.Progress;
}

void BuildAndReplaceZoldex(BuildProgress& progress) {
  console::StartConsole();
  State.Progress = &progress;
  HoldZoldex();  // before the data is read
  OpenDataFile();
  FindRecordLength();
  CountRecords();
  ParseKeySpec();  // the key checks need RecLen, so the survey comes first
  Tell().Surveyed();
  PresizeZoldex();
  ReopenZoldex();
  BuildZoldex();
  WriteZoldexHeader();
  CloseBuilderFiles();
  InstallZoldex();
}
