// A tiny console program for the terminal session test: shows a title, then
// every key it reads on a row of its own, until Escape.
#include <cstdio>

#include "console/conunit.h"
#include "console/program.h"

using console::EndProgram;
using console::GetKey;
using console::WriteAt;

int main() {
  WriteAt("probe ready", 1, 1, 2);
  for (std::int16_t row = 2;; ++row) {
    std::int16_t key = 0;
    GetKey(key);
    char text[16];
    std::snprintf(text, sizeof text, "key %d", key);
    WriteAt(text, 1, row, 0);
    if (key == 27) EndProgram(0);
  }
}
