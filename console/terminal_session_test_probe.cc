// A tiny console program for the terminal session test: shows a title, then
// every key it reads on a row of its own, until Escape; with "--end" it ends
// after the title without reading a key.
#include <cstdio>
#include <string_view>

#include "console/conunit.h"
#include "console/program.h"

using console::EndProgram;
using console::GetKey;
using console::WriteAt;

int main(int argc, char** argv) {
  WriteAt("probe ready", 1, 1, 2);
  if (argc > 1 && std::string_view(argv[1]) == "--end") EndProgram(0);
  for (std::int16_t row = 2;; ++row) {
    std::int16_t key = 0;
    GetKey(key);
    char text[16];
    std::snprintf(text, sizeof text, "key %d", key);
    WriteAt(text, 1, row, 0);
    if (key == 27) EndProgram(0);
  }
}
