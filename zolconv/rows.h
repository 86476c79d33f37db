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

// How much of the input a data file could ever hold: a longer line is
// refused as soon as it is read, or cut there (-t with -w), and more lines
// than records are refused, so that no input, not even an endless one, is
// held beyond what the output could be.
struct InputLimits {
  std::size_t lineBytes;  // a line's bytes before its line end
  bool cutLongLines;
  int widestRecord;       // the record text's width that no line may pass
  std::int64_t lines;
};

// The input: the named regular file, or standard input for "-" (which may be
// a pipe). Anything else (a folder, a FIFO, a device) is refused at once,
// without waiting on it. It stays open for its life, so that the output can
// be told apart from it.
class Input {
 public:
  explicit Input(const std::string& name);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  int Descriptor() const { return fd_; }
  // The whole input, within the limits.
  std::string ReadAll(const InputLimits& limits);

 private:
  std::string name_;  // as reports show it
  int fd_ = -1;
  bool standard_ = false;
};

std::vector<Row> PlainRows(std::string_view text);
std::vector<Row> DelimitedRows(std::string_view text, char delimiter);
