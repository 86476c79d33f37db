// In-process test support: a fresh console and run-time for each test.
#include "console/testing.h"

#include <utility>

#include "console/console.h"
#include "console/internal.h"

namespace console {

void ResetForTest(std::string keys) {
  ResetConsoleForTest(std::move(keys));
  ResetProgramForTest();
  ResetHeapForTest();
  ResetSavedScreenForTest();
}

std::string ScreenRow(int row) {
  std::string bytes = TheScreen().RowBytes(row);
  bytes.erase(bytes.find_last_not_of(' ') + 1);
  return bytes;
}

}  // namespace console
