// ZOLDEXP: builds the zoldex file of a data file.
//
//   ZOLDEXP <infile> <outfile> <keyspec> [-F=nnn]
//   ZOLDEXP -h | --help
//
// Exit code 0 after a complete build or the syntax screen asked for, 1 after
// the syntax screen for too few arguments or a failure (the numbered failure
// report of Crash).
#include "console/console.h"
#include "console/conunit.h"
#include "console/program.h"
#include "zoldexp/builder.h"

using console::Argument;
using console::ArgumentCount;
using console::ClearWindow;
using console::CursorOff;
using console::SetCommandLine;
using zolunit::Finish;

namespace {

bool HelpAsked() { return Argument(1) == "-h" || Argument(1) == "--help"; }

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  CursorOff();
  ClearWindow();
  ShowStartRows();
  if (HelpAsked() || ArgumentCount() < 3) {
    ShowSyntax();
    Finish(HelpAsked() ? 0 : 1);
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
