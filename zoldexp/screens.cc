// The builder's fixed screen texts: the start rows, the syntax screen, the
// summary and the closing message. The progress rows 9 to 13 are in
// progress.cc; rows 19 to 25 belong to the failure report.
#include "zoldexp/screens.h"

#include "console/conunit.h"
#include "zolunit/build.h"

using console::Join;
using console::WriteAt;
using zolunit::ShownName;

void ShowStartRows() {
  WriteAt("Progam: ZOLDEXP", 1, 1, 0);
  WriteAt("Version: 1.A", 60, 1, 0);
}

void ShowSyntax() {
  WriteAt("Basic syntax is:", 1, 8, 0);
  WriteAt("ZOLDEXP  <infile>  <outfile>  <keyspec>  [-F=nnn]", 10, 10, 0);
  WriteAt("An example might be:", 1, 14, 0);
  WriteAt("ZOLDEXP  CUSTFILE.TXT  CUSTFILE.ZOL  8-28,39-45,52-57", 10, 16, 0);
}

void ShowSummary(std::string_view dataName, std::string_view indexName, std::string_view keySpec) {
  WriteAt(Join("Data file  : ", ShownName(dataName)), 1, 3, 0);
  WriteAt(Join("Zol  file  : ", ShownName(indexName)), 1, 4, 0);
  WriteAt(Join("Key fields : ", keySpec), 1, 6, 0);
}

void ShowCompleted() { WriteAt("Zoldexing completed successfully.", 1, 22, 0); }
