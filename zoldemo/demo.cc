// ZOLDEMO: a fixed walk through the index library on five sample records.
//
// It writes the sample data file ZOLDEMO.TXT afresh, opens it through the
// zoldex ZOLDEMO.ZOL that the builder made for it, and shows in turn a Read,
// two ReadKG, a ReadKP, a Read on two zol fields, the change of one record
// and the addition of another, each followed by IndexRecord. It waits for a
// key between the steps; Escape at any prompt ends it with exit code 1.
//
// The screen keeps the data file on rows 1 to 9 for the whole walk (updated
// there after the change and the addition); the explanations use rows 10 to
// 25, which ClearLower wipes between scenes. The program reads and writes
// data records through a channel of its own, DemoFile, at the handle's
// RecPos; the library's channels and DemoFile stay open until the end.
#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/conunit.h"
#include "console/files.h"
#include "console/program.h"
#include "console/text.h"
#include "zoldemo/demo.h"
#include "zolunit/zolunit.h"

using console::ClearWindow;
using console::File;
using console::GetKey;
using console::Join;
using console::RuntimeError;
using console::SetWindow;
using console::StartConsole;
using console::Text;
using console::TextFile;
using console::WriteAt;
using zolunit::CtrlZ;
using zolunit::Finish;
using zolunit::IndexRecord;
using zolunit::OpenFiles;
using zolunit::Read;
using zolunit::ReadKG;
using zolunit::ReadKP;
using zolunit::ZolHandle;

namespace {

constexpr std::int16_t EscapeKey = 27;
constexpr int RecordChars = 70;   // the text of a sample record
constexpr int RecordBytes = 72;   // the text and CR LF

// Scheme 0 ordinary text, 1 found records, 2 headings and rules.
constexpr std::int16_t Plain = 0;
constexpr std::int16_t Marked = 1;
constexpr std::int16_t Heading = 2;

using RecordText = Text<RecordChars>;

// Columns 1-5 number, 7-24 name, 26-51 company, 53-68 state.
const RecordText SampleRecords[5] = {
    "11111 JANE DOE           TIPPLE CORP                NEW YORK          ",
    "22222 BOB SMITH          WINGS & FEATHERS, INC      INDIANA           ",
    "33333 SAM JONES          LEMON TRUCKS               NEW YORK          ",
    "44444 TOM JONES          ACME RANCH                 MONTANA           ",
    "55555 BUFFY SIMMONS      FEATHERBEDS, LTD           FLORIDA           ",
};
const RecordText AddedRecord =
    "66666 GEORGE SMITH       ACME COWS                  WYOMING           ";

// The change step replaces columns 32 to 37 of the record found.
constexpr int HeadChars = 31;
constexpr int MiddleChars = 6;
constexpr int TailChars = 33;

ZolHandle Zol;
File DemoFile;
std::array<std::uint8_t, RecordBytes> DemoBuffer{};
RecordText Shown;
Text<HeadChars> Head;
Text<MiddleChars> Middle;
Text<TailChars> Tail;
Text<MiddleChars> NewMiddle;
std::int16_t Key = 0;

void PressAnyKey() {
  WriteAt("Press any key to continue...", 1, 23, Plain);
  GetKey(Key);
  if (Key == EscapeKey) Finish(1);
}

void ClearLower() {
  SetWindow(1, 10, 80, 25);
  ClearWindow();
  SetWindow(1, 1, 80, 25);
}

void DrawRule(std::int16_t row) { WriteAt(std::string(RecordChars, '-'), 1, row, Heading); }

// DemoBuffer positions first..last (from 1), one character at a time.
template <std::size_t N>
void TakeFromBuffer(Text<N>& text, int first, int last) {
  text = "";
  for (int i = first; i <= last; ++i) text += static_cast<char>(DemoBuffer[i - 1]);
}

// Fills DemoBuffer from the record at RecPos; a short read keeps the
// buffer's earlier bytes beyond what came back.
void ReadFoundRecord() {
  DemoFile.Seek(Zol.RecPos);
  DemoFile.ReadBlock(DemoBuffer);
}

void ReadBackShown() {
  ReadFoundRecord();
  TakeFromBuffer(Shown, 1, RecordChars);
}

void ShowFound(std::int16_t row) {
  WriteAt("OK. I found:", 1, row, Plain);
  WriteAt(Shown, 1, row + 2, Marked);
}

bool Found() { return Zol.Found == "Y"; }

void SetKeys(std::string_view first, std::string_view second) {
  Zol.Keys[0] = first;
  Zol.Keys[1] = second;
  Zol.Keys[2] = "";
}

void ShowOpeningPage() {
  WriteAt("Progam ", 1, 1, Plain);
  WriteAt("Version: 1.A", 60, 1, Plain);
  WriteAt("This program is a demo of ZOL showing how it might be used", 10, 6, Plain);
  WriteAt("and how to code it.  Since the point of this demo is the", 10, 7, Plain);
  WriteAt("source code, I opted for keeping it as simple as possible.", 10, 8, Plain);
  WriteAt("It may seem a little crude.", 10, 9, Plain);
  WriteAt("See the file \"ZOLDEX.DOC\" for more information.", 10, 11, Plain);
  PressAnyKey();
}

void ShowDataFileFrame() {
  ClearWindow();
  WriteAt("Here's the way the datafile looks:", 10, 1, Plain);
  DrawRule(2);
  DrawRule(8);
}

// ZOLDEMO.TXT: the five records, each with CR LF, then one Ctrl-Z.
void WriteSampleFile() {
  TextFile sample;
  sample.Create("ZOLDEMO.TXT");
  for (int n = 1; n <= 5; ++n) {
    sample.Write(SampleRecords[n - 1]);
    sample.WriteLineEnd();
    WriteAt(SampleRecords[n - 1], 1, static_cast<std::int16_t>(n + 2), Plain);
  }
  sample.WriteChar(static_cast<char>(CtrlZ));
  sample.Close();
}

void OpenIndex() {
  Zol.IndexName = "ZOLDEMO.ZOL";
  OpenFiles(Zol);
  if (Zol.OpenState == "A") {
    WriteAt("Crash!  I could not open ZOLDEMO.ZOL.", 1, 15, Heading);
    Finish(1);
  }
  if (Zol.OpenState == "D") {
    WriteAt("Crash!  I could not open ZOLDEMO.TXT.", 1, 15, Heading);
    Finish(1);
  }
}

// The demo's own channel to the data file the zoldex names, opened as the
// library opens its own (trailing blanks of DataName are no part of the name).
void OpenDemoFile() {
  if (!DemoFile.Open(Zol.DataName)) RuntimeError(errno, "OpenDemoFile");
}

void ExplainTheZoldex() {
  WriteAt("Let's start out by saying we have the above datafile (ZOLDEMO.TXT) and its", 1, 10, Plain);
  WriteAt("zoldex file (ZOLDEMO.ZOL), which was created by doing:", 1, 11, Plain);
  WriteAt("ZOLDEXP ZOLDEMO.TXT ZOLDEMO.ZOL  7-24,26-51,53-68", 5, 13, Heading);
  PressAnyKey();
  ClearLower();
}

// After the heading: a key, the search, the record found shown at `row`
// (nothing when none is found), a key.
void SearchAndShow(void (*search)(ZolHandle&), std::int16_t row) {
  PressAnyKey();
  search(Zol);
  if (Found()) {
    ReadBackShown();
    ShowFound(row);
  }
  PressAnyKey();
}

void ShowRead() {
  WriteAt("Now I'll do a Read for \"Feath\" in the 2nd zol field:", 1, 10, Plain);
  SetKeys("2Feath", "");
  SearchAndShow(Read, 12);
}

void ShowReadKG() {
  WriteAt("Now I'll do a ReadKG:", 1, 16, Plain);
  SearchAndShow(ReadKG, 18);
  ClearLower();
}

void ShowReadKGAtTheEnd() {
  WriteAt("Let's do one more ReadKG:", 1, 10, Plain);
  PressAnyKey();
  ReadKG(Zol);
  if (!Found()) {
    WriteAt("This time I didn't find anything.", 1, 12, Plain);
    WriteAt("(we're at the end of the file.)", 1, 13, Plain);
  }
  PressAnyKey();
}

void ShowReadKP() {
  WriteAt("Now let's do a ReadKP:", 1, 16, Plain);
  SearchAndShow(ReadKP, 18);
  ClearLower();
}

void ShowReadOnTwoFields() {
  WriteAt("This time I'm going to search for \"Jones\" in the 1st zol", 1, 10, Plain);
  WriteAt("field and \"TANA\" in the 3rd zol field:", 1, 11, Plain);
  SetKeys("1Jones", "3tana");
  SearchAndShow(Read, 13);
  ClearLower();
}

// Finds the record to change and splits it around columns 32 to 37; false
// when the zoldex (built from other data) has no SAM JONES.
bool FindRecordToChange() {
  WriteAt("OK.  Now let's change a record.", 1, 10, Plain);
  WriteAt("First search for \"SAM JONES\" in the 1st zol field:", 1, 12, Plain);
  PressAnyKey();
  SetKeys("1Sam Jones", "");
  Read(Zol);
  if (!Found()) {
    WriteAt("This time I didn't find anything, so there is nothing to change.", 1, 14, Plain);
    WriteAt("(ZOLDEMO.ZOL must have been built from other data.)", 1, 15, Plain);
    PressAnyKey();
    ClearLower();
    return false;
  }
  ReadFoundRecord();
  TakeFromBuffer(Head, 1, HeadChars);
  TakeFromBuffer(Middle, HeadChars + 1, HeadChars + MiddleChars);
  TakeFromBuffer(Tail, HeadChars + MiddleChars + 1, RecordChars);
  WriteAt("OK. I found:", 1, 14, Plain);
  WriteAt(Join(Join(Head, Middle), Tail), 1, 16, Marked);
  PressAnyKey();
  return true;
}

void AnnounceTheChange() {
  NewMiddle = "CARS  ";
  WriteAt(Join(Join("Let's change the string \"TRUCKS\" to \"", NewMiddle), "\":"), 1, 18, Plain);
  PressAnyKey();
}

// Writes head, new middle and tail over the record at RecPos (its CR LF as
// read) and indexes it.
void ChangeTheRecord() {
  auto put = [](std::string_view text, int first) {
    for (std::size_t i = 0; i < text.size(); ++i) DemoBuffer[first - 1 + i] = static_cast<std::uint8_t>(text[i]);
  };
  put(Head, 1);
  put(NewMiddle, HeadChars + 1);
  put(Tail, HeadChars + MiddleChars + 1);
  DemoFile.Seek(Zol.RecPos);
  DemoFile.WriteBlock(DemoBuffer);
  IndexRecord(Zol);
  WriteAt(NewMiddle, 32, 5, Plain);
  WriteAt("POOF!   I just changed it.", 1, 20, Heading);
  PressAnyKey();
  ClearLower();
}

void ShowChangedRecord() {
  WriteAt("Now when I read the \"SAM JONES\" record, I get:", 1, 10, Plain);
  PressAnyKey();
  SetKeys("1Sam Jones", "");
  Read(Zol);
  if (Found()) {
    ReadBackShown();
    WriteAt(Shown, 1, 12, Marked);
  }
  PressAnyKey();
  ClearLower();
}

// Appends the new record over the Ctrl-Z, puts a Ctrl-Z after it, reopens
// DemoFile and indexes the record.
// The added record is 72 bytes: appended to a data file of another record
// length it would break the file, so it is added only to one of this length.
bool CanAddRecord() {
  if (Zol.RecLen == RecordBytes) return true;
  WriteAt("This datafile's records aren't 72 bytes long, so I won't add one.", 1, 13, Plain);
  WriteAt("(ZOLDEMO.ZOL must have been built from other data.)", 1, 14, Plain);
  PressAnyKey();
  ClearLower();
  return false;
}

void AddRecord() {
  WriteAt("Now let's add a new record.", 1, 11, Plain);
  PressAnyKey();
  if (!CanAddRecord()) return;
  Shown = AddedRecord;
  for (int i = 0; i < RecordChars; ++i) DemoBuffer[i] = static_cast<std::uint8_t>(Shown[i]);
  DemoBuffer[70] = '\r';
  DemoBuffer[71] = '\n';
  Zol.RecPos = DemoFile.Size() - 1;
  DemoFile.Seek(Zol.RecPos);
  DemoFile.WriteBlock(DemoBuffer);
  DemoBuffer[0] = CtrlZ;
  DemoFile.WriteBlock(std::span<const std::uint8_t>(DemoBuffer.data(), 1));
  DemoFile.Close();
  OpenDemoFile();
  IndexRecord(Zol);
  WriteAt(AddedRecord, 1, 8, Plain);
  DrawRule(9);
  WriteAt("POOF!   I just added a record.", 1, 13, Heading);
  PressAnyKey();
  ClearLower();
}

[[noreturn]] void SayGoodbye() {
  WriteAt("That's it for this demo!", 1, 16, Heading);
  PressAnyKey();
  Finish(0);
}

}  // namespace

void RunDemo() {
  StartConsole();
  ClearWindow();
  ShowOpeningPage();
  ShowDataFileFrame();
  WriteSampleFile();
  OpenIndex();
  OpenDemoFile();
  ExplainTheZoldex();
  ShowRead();
  ShowReadKG();
  ShowReadKGAtTheEnd();
  ShowReadKP();
  ShowReadOnTwoFields();
  if (FindRecordToChange()) {
    AnnounceTheChange();
    ChangeTheRecord();
  }
  ShowChangedRecord();
  AddRecord();
  SayGoodbye();
}
