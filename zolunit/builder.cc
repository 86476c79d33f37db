// The build's state, its arguments and its whole flow; see builder.h.
#include "zolunit/builder.h"

#include <string>

#include "console/console.h"
#include "console/conunit.h"

using console::Text;
using zolunit::BuildFailure;
using zolunit::BuildProgress;

Builder State;

void ResetBuilder() {
  State = Builder{};
}

Text<40> zolunit::ShownName(const Text<40>& name) {
  Text<40> shown = name;
  console::UpperStr(shown);
  return shown;
}

void Fail(std::int16_t code, std::string_view text, std::string_view systemReason) {
  throw BuildFailure{code, std::string(text), 0, std::string(systemReason)};
}

std::string BuildFailure::FullText() const {
  return zolunit::FailureText(code, text) + (systemReason.empty() ? "" : " - " + systemReason);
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
  Fail(code, shown);
}

}  // namespace

void SetBuildArguments(const zolunit::BuildArguments& arguments) {
  CheckNameFits(71, arguments.dataName);
  CheckNameFits(110, arguments.indexName);
  State.Zol.DataName = arguments.dataName;
  State.Zol.IndexName = arguments.indexName;
  State.KeySpec = arguments.keySpec;
  State.LengthOption = arguments.lengthOption;
}

BuildProgress& Tell() {
  console::ActOnBreak();
  return *State.Progress;
}

namespace {

// The build from the arguments in State to the new zoldex in place of the
// old one.
void BuildAndReplaceZoldex() {
  HoldZoldex();  // before the data is read
  OpenDataFile();
  FindRecordLength();
  CountRecords();
  ParseKeySpec();  // the key checks need RecLen, so the survey comes first
  Tell().Surveyed(State.Zol.DataName, State.Zol.IndexName, State.KeySpec, State.Records);
  PresizeZoldex();
  ReopenZoldex();
  SetZoldexBits();
  Tell().BitsSet();
  WriteZoldexHeader();
  CloseBuilderFiles();
  InstallZoldex();
}

}  // namespace

// The console is started, so that Ctrl-C stops the build at its next step
// and a write past the file size limit fails rather than kills.
std::optional<BuildFailure> zolunit::BuildZoldex(const BuildArguments& arguments, BuildProgress& progress) {
  console::StartConsole();
  ResetBuilder();
  State.Progress = &progress;
  std::optional<BuildFailure> failure;
  try {
    SetBuildArguments(arguments);
    BuildAndReplaceZoldex();
  } catch (BuildFailure& failed) {
    AbandonNewZoldex();
    failed.recLen = State.Zol.RecLen;
    failure = std::move(failed);
  }
  ResetBuilder();
  return failure;
}
