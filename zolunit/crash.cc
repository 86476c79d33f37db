// The numbered failure report and the one way a program ends.
//
// Crash hands the code and the caller's text (cut to 255 characters) to the
// failure sink, which never returns: it ends the program or throws. The
// default sink, ReportOnScreen, owns rows 19 to 25: it clears them, shows the
// banner and the code on row 20 and the message of the code's group joined
// with the caller's text from row 22 (the console wraps a long line onto the
// rows below; 255 characters end on row 25, so the screen never scrolls).
// Rows 1 to 18 keep what they held. Nothing is closed or unwound: Finish ends
// the program. Crash met off the thread that owns the program is handed to
// that thread, and the sink runs there. A sink that returns all the same is followed by the default,
// so Crash never returns to its caller.
#include <array>
#include <string>
#include <utility>

#include "console/console.h"
#include "console/conunit.h"
#include "console/owner.h"
#include "console/program.h"
#include "zolunit/zolunit.h"

namespace zolunit {

using console::ClearToEndOfLine;
using console::CursorOn;
using console::EndProgram;
using console::GoTo;
using console::Join;
using console::ShowNumber;
using console::String;
using console::WriteAt;

namespace {

// One group of codes sharing a message; the ranges are inclusive.
struct MessageGroup {
  std::int16_t first;
  std::int16_t last;
  std::string_view message;
};

constexpr std::array<MessageGroup, 14> MessageTable{{
    {10, 17, "There appears to be damage to the data file: "},
    {20, 29, "You gave an invalid zoldex key field: "},
    {40, 41, "I had a problem writing to the zoldex file: "},
    {50, 51, "I couldn't OPEN the zoldex file: "},
    {60, 65, "There appears to be damage to the zoldex file: "},
    {70, 71, "I couldn't OPEN the datafile: "},
    {80, 83, "You tried to do something without first opening the file. "},
    {90, 90, "The datafile had a record that was too long."},
    {100, 100, "You gave an invalid record length: "},
    {110, 110, "I couldn't CREATE the zoldex file: "},
    {120, 120, "There are no datafile records, so you must specify the record length."},
    {130, 131, "HeaderBuffSize is more than ZolBlockSize."},
    {140, 140, "The datafile has too many records."},
    {150, 151, "You gave too many zoldex keys."},
}};

constexpr std::int16_t FirstReportRow = 19;
constexpr std::int16_t LastReportRow = 25;
constexpr std::int16_t BannerRow = 20;
constexpr std::int16_t MessageRow = 22;
constexpr std::int16_t CodeColumn = 33;

FailureSink& Sink() {
  static FailureSink sink;
  return sink;
}

}  // namespace

std::string_view CrashMessage(std::int16_t code) {
  for (const MessageGroup& group : MessageTable) {
    if (code >= group.first && code <= group.last) return group.message;
  }
  return {};
}

std::string FailureText(std::int16_t code, std::string_view text) {
  return std::string(console::WithoutTrailingBlanks(Join(CrashMessage(code), text).view()));
}

void SetFailureSink(FailureSink sink) { Sink() = std::move(sink); }

void Crash(std::int16_t code, std::string_view text) {
  const String callerText(text);
  // Off the thread that owns the program, the failure goes to that thread,
  // which hands it to the sink (console/owner.h).
  if (!console::OnOwnerThread()) {
    throw console::HandedStop([code, kept = std::string(callerText.view())] { Crash(code, kept); });
  }
  if (Sink()) Sink()(code, callerText);
  ReportOnScreen(code, callerText);
}

void ReportOnScreen(std::int16_t code, std::string_view text) {
  const String callerText(text);
  for (std::int16_t row = FirstReportRow; row <= LastReportRow; ++row) {
    GoTo(1, static_cast<std::uint8_t>(row));
    ClearToEndOfLine();
  }
  WriteAt("CRASH!   ZOLUNIT got error #", 1, BannerRow, 2);
  ShowNumber(code, CodeColumn, BannerRow, 1, 4, 0);
  WriteAt(Join(CrashMessage(code), callerText), 1, MessageRow, 2);
  Finish(1);
}

void Finish(std::int16_t exitCode) {
  GoTo(78, 23);
  CursorOn();
  EndProgram(exitCode);
}

}  // namespace zolunit
