// zolfind's colours: the terminal sequences (SGR) that mark the matched
// text, the zoldex's name, the record number and the separator after each,
// chosen as grep's are, from the GREP_COLORS environment variable:
// colon-separated capabilities, each NAME=SGR (digits and ";") or a flag.
// Of grep's, ms (matched text of selected lines), mt (that and mc, which
// zolfind has no use for), fn (file name: the zoldex), ln (line number: the
// record number) and se (separator) are taken, and the flag ne (no "erase
// to the end of the line" after each sequence); the rest, which zolfind
// has no place for, are ignored, as a value that is not SGR is. An empty
// value leaves that part uncoloured.
#pragma once

#include <string>
#include <string_view>

struct Colors {
  std::string match = "01;31";   // ms, mt
  std::string name = "35";       // fn
  std::string number = "32";     // ln
  std::string separator = "36";  // se
  bool eraseLine = true;         // not ne: "\33[K" after each sequence
};

// The colours that GREP_COLORS's text (null: not set) gives.
Colors ColorsFrom(const char* grepColors);

// Appends `text` to `out` in the colour `sgr` (as is when `sgr` is empty).
void AppendColored(std::string& out, const Colors& colors, const std::string& sgr, std::string_view text);
