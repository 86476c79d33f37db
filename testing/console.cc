// In-process test support: a fresh console and run-time for each test.
#include "testing/console.h"

#include <utility>

#include "console/console.h"
#include "console/heap.h"
#include "console/keys.h"
#include "console/program.h"

namespace console {

void ResetForTest(std::string keys) {
  RestartConsole(SilentPresenter(), ScriptedKeys(std::move(keys)));
  ForgetExitProcedures();
  ExitCode() = 0;
  SendRuntimeErrorsTo(1);
  EchoRuntimeErrorsTo(-1, "");
  ThrowOnExit();
  ReleaseHeap(0);
  SetHeapLimit(NoHeapLimit);
}

std::string ScreenRow(int row) {
  std::string bytes = TheScreen().RowBytes(row);
  bytes.erase(bytes.find_last_not_of(' ') + 1);
  return bytes;
}

}  // namespace console
