// The input of zolconv as rows of values.
//
// Lines end with LF; a CR right before the LF is part of the line end, so
// files with CR LF line ends read the same. A last line without its LF still
// counts; an empty input has no rows. Plain text gives one value a row, the
// line itself. Delimited text gives the values between the delimiters; a
// value that begins with a double quote is quoted as in CSV: it runs to the
// next lone double quote, "" inside it stands for one double quote, and the
// delimiter inside it is text.
//
// A record cannot hold a CR or LF in its text, so one inside a line (or a
// quoted value) is refused, naming the line on which its row starts.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A fault of the input or the command line, as the message zolconv reports.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Row {
  std::int64_t line;  // the input line it starts on, from 1
  std::vector<std::string> values;
};

// The whole input: the named file, or standard input for "-".
std::string ReadInput(const std::string& name);

std::vector<Row> PlainRows(std::string_view text);
std::vector<Row> DelimitedRows(std::string_view text, char delimiter);
