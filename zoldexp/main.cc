// ZOLDEXP: builds the zoldex file of a data file.
//
//   ZOLDEXP <infile> <outfile> <keyspec> [-F=nnn]
//
// Exit code 0 after a complete build, 1 after the syntax screen or a failure
// (the numbered failure report of Crash).
#include "console/console.h"
#include "console/conunit.h"
#include "console/program.h"
#include "zoldexp/builder.h"

using console::ArgumentCount;
using console::ClearWindow;
using console::CursorOff;
using console::SetCommandLine;
using zolunit::Finish;

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  CursorOff();
  ClearWindow();
  ShowStartRows();
  if (ArgumentCount() < 3) {
    ShowSyntax();
    Finish(1);
  }
  TakeArguments();
  OpenDataFile();
  FindRecordLength();
  CountRecords();
  ParseKeySpec();  // the key checks need RecLen, so the survey comes first
  ShowSummary();
  PresizeZoldex();
  ReopenZoldex();
  BuildZoldex();
  CloseBuilderFiles();
  InstallZoldex();
  ShowCompleted();
  Finish(0);
}
