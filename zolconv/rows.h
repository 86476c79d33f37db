// The input of zolconv, read as a stream of rows of values.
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
// quoted value, which therefore never spans lines) is refused, naming the
// line. Rows and lines are one to one.
//
// The input is read in large blocks and never held whole: memory goes with
// the block and the longest line a record could hold, not with the input.
// It is read twice, once to measure the layout and once to write it: a
// regular file from its start again, standard input from a copy kept, as it
// is first read, in an unnamed file of the output's folder (gone with the
// program, however it ends).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A fault of the input or the command line, as the message zolconv reports.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A fault of one line of the input ("line N: why"), reported after the
// input's name.
struct LineFailure : Failure {
  using Failure::Failure;
};
// The message of `failure` as reported: a line's fault after the name of
// the input at `path` ("-": standard input), any other as it stands.
std::string Reported(const Failure& failure, const std::string& path);

struct Row {
  std::int64_t line = 0;  // the input line it comes from, from 1
  std::vector<std::string> values;
};

// How much of the input a data file could ever hold: a longer line is
// refused as soon as it is read, or cut there (-t with -w), and more lines
// than records are refused, so that no input, not even an endless one, is
// read beyond what the output could be.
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
  const std::string& Name() const { return name_; }
  // The name messages give the input at `path`.
  static std::string NameOf(const std::string& path) { return path == "-" ? "standard input" : path; }
  bool Standard() const { return standard_; }
  // Standard input is copied into an unnamed file in `folder` as the first
  // reading goes, for the second; a regular file needs no copy.
  void KeepCopyIn(const std::string& folder);
  // Where the next reading starts: the input's start. A regular file is
  // always read by position (again: true), so that readings of several
  // processes or threads that share the channel do not move each other;
  // standard input's first reading reads it as it comes, a later one the
  // copy by position.
  int StartReading(bool& again);
  // Bytes that the first reading read, for the copy; nothing without one.
  void Copy(std::string_view bytes);

 private:
  std::string name_;  // as reports show it
  int fd_ = -1;
  bool standard_ = false;
  int copy_ = -1;  // the copy of standard input, or -1
  std::atomic<int> readings_ = 0;  // threads may start readings at once
};

// The lines of one reading of the input, within its limits.
// A later reading may start at a line other than the first: `from`, the
// byte where line `line` starts (as Offset told in an earlier reading).
struct ReadingStart {
  std::int64_t from = 0;
  std::int64_t line = 1;
};

class LineReader {
 public:
  LineReader(Input& input, const InputLimits& limits, ReadingStart start = {});
  // The next line without its line end; false after the last.
  bool Next(std::string_view& line);
  std::int64_t LineNumber() const { return line_; }
  // Where the line after the last one taken starts.
  ReadingStart Where() const { return {offset_ - static_cast<std::int64_t>(end_ - begin_), line_ + 1}; }

 private:
  bool Fill();  // reads more behind what is held; false at the end
  std::string_view TooLong();

  Input& input_;
  bool again_ = false;  // read by position, from offset_
  int fd_;
  InputLimits limits_;
  std::int64_t offset_;  // of the input, where the bytes held end
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // the bytes held and not yet taken
  bool ended_ = false;
  std::int64_t line_ = 0;
  std::string cut_;  // a long line as -t cuts it
};

// The row of `line` (number `number`): plain, the line as its one value;
// delimited, its values.
void PlainRow(std::string_view line, std::int64_t number, Row& row);
void DelimitedRow(std::string_view line, char delimiter, std::int64_t number, Row& row);

// Rows, line after line: the lines of a reading split as the options say.
class RowReader {
 public:
  RowReader(Input& input, const InputLimits& limits, std::optional<char> delimiter, ReadingStart start = {})
      : lines_(input, limits, start), delimiter_(delimiter) {}
  bool Next(Row& row);
  ReadingStart Where() const { return lines_.Where(); }

 private:
  LineReader lines_;
  std::optional<char> delimiter_;
};
