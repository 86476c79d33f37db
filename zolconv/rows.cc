// Reading the input as rows: see rows.h.
#include "zolconv/rows.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr char Quote = '"';
// The input is read in blocks of this size.
constexpr std::size_t BlockBytes = std::size_t{1} << 20;

std::string LineText(std::int64_t line) { return "line " + std::to_string(line); }

[[noreturn]] void LineBreakInside(std::int64_t line) {
  throw LineFailure(LineText(line) + ": a value holds a line break (CR or LF), which a record cannot hold");
}

void RefuseCarriageReturn(std::string_view value, std::int64_t line) {
  if (value.find('\r') != std::string_view::npos) LineBreakInside(line);
}

// A quoted value starting after its opening quote at `pos` of `line`, put in
// `value`; `pos` moves past the closing quote.
void QuotedValue(std::string_view line, std::size_t& pos, std::int64_t lineNumber, std::string& value) {
  value.clear();
  for (;;) {
    const std::size_t quote = line.find(Quote, pos);
    if (quote == std::string_view::npos) LineBreakInside(lineNumber);  // it goes on past the line end
    value.append(line.substr(pos, quote - pos));
    pos = quote + 1;
    if (pos >= line.size() || line[pos] != Quote) break;
    value += Quote;
    ++pos;
  }
}

// The row's next value, its string kept from an earlier row where there is
// one, so that a long run of rows allocates nothing.
std::string& NextValue(Row& row, std::size_t& count) {
  if (count == row.values.size()) row.values.emplace_back();
  return row.values[count++];
}

int OpenSpool(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)) return fd;
  std::string name = folder + "/.zolconv-inputXXXXXX";  // where unnamed files are not made
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

}  // namespace

std::string Reported(const Failure& failure, const std::string& path) {
  if (dynamic_cast<const LineFailure*>(&failure)) return Input::NameOf(path) + ": " + failure.what();
  return failure.what();
}

Input::Input(const std::string& name) : name_(Input::NameOf(name)), standard_(name == "-") {
  if (standard_) {
    fd_ = STDIN_FILENO;
    return;
  }
  fd_ = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw Failure(name + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd_);
    throw Failure(name + ": not a regular file");
  }
}

Input::~Input() {
  if (!standard_) ::close(fd_);
  if (copy_ >= 0) ::close(copy_);
}

void Input::KeepCopyIn(const std::string& folder) {
  if (!standard_ || copy_ >= 0) return;
  copy_ = OpenSpool(folder);
  if (copy_ < 0) throw Failure(folder + ": cannot keep a copy of standard input there: " + std::strerror(errno));
}

int Input::StartReading(bool& again) {
  again = readings_++ > 0 || !standard_;
  return again && copy_ >= 0 ? copy_ : fd_;
}

void Input::Copy(std::string_view bytes) {
  if (copy_ < 0 || readings_ != 1) return;
  while (!bytes.empty()) {
    const ssize_t n = ::write(copy_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure("the copy of standard input: " + std::string(std::strerror(errno)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

LineReader::LineReader(Input& input, const InputLimits& limits, ReadingStart start)
    : input_(input),
      fd_(input.StartReading(again_)),
      limits_(limits),
      offset_(start.from),
      buffer_(BlockBytes),
      line_(start.line - 1) {}

bool LineReader::Fill() {
  if (ended_) return false;
  if (begin_ > 0) {  // what is left of the block goes to the front
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  for (;;) {
    char* into = buffer_.data() + end_;
    const std::size_t room = buffer_.size() - end_;
    const ssize_t n = again_ ? ::pread(fd_, into, room, offset_) : ::read(fd_, into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(input_.Name() + ": " + std::strerror(errno));
    if (n == 0) {
      ended_ = true;
      return false;
    }
    input_.Copy(std::string_view(into, static_cast<std::size_t>(n)));
    end_ += static_cast<std::size_t>(n);
    offset_ += n;
    return true;
  }
}

// A line that passes the widest record: refused, or with -t cut there and
// the rest of it skipped.
std::string_view LineReader::TooLong() {
  if (!limits_.cutLongLines)
    throw LineFailure(LineText(line_) + ": longer than the widest record (" + std::to_string(limits_.widestRecord) +
                  " characters)");
  cut_.assign(buffer_.data() + begin_, limits_.lineBytes + 1);
  for (;;) {
    const char* lf = static_cast<const char*>(std::memchr(buffer_.data() + begin_, '\n', end_ - begin_));
    if (lf) {
      begin_ = static_cast<std::size_t>(lf - buffer_.data()) + 1;
      return cut_;
    }
    begin_ = end_;
    if (!Fill()) return cut_;
  }
}

bool LineReader::Next(std::string_view& line) {
  const std::size_t longest = limits_.lineBytes + 1;  // and a CR before the LF
  for (std::size_t searched = 0;;) {
    const char* from = buffer_.data() + begin_;
    const std::size_t held = end_ - begin_;
    const char* lf = static_cast<const char*>(std::memchr(from + searched, '\n', held - searched));
    const std::size_t length = lf ? static_cast<std::size_t>(lf - from) : held;
    if (lf || length > longest || (ended_ && length > 0)) {
      if (line_ >= limits_.lines)
        throw Failure("more than " + std::to_string(limits_.lines) + " lines: the output holds at most " +
                      std::to_string(limits_.lines) + " records");
      ++line_;
      if (length > longest) {
        line = TooLong();
        return true;
      }
      line = std::string_view(from, length);
      begin_ += length + (lf ? 1 : 0);
      if (lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      return true;
    }
    if (ended_) return false;
    searched = held;  // Fill keeps what is held, moved to the front
    Fill();
  }
}

void PlainRow(std::string_view line, std::int64_t number, Row& row) {
  RefuseCarriageReturn(line, number);
  row.line = number;
  row.values.resize(1);
  row.values[0].assign(line);
}

// A CR anywhere in the line would be in a value, so the line is looked at
// for one once.
void DelimitedRow(std::string_view line, char delimiter, std::int64_t number, Row& row) {
  RefuseCarriageReturn(line, number);
  row.line = number;
  std::size_t count = 0;
  for (std::size_t pos = 0;;) {
    std::string& value = NextValue(row, count);
    if (pos < line.size() && line[pos] == Quote && delimiter != Quote) {
      ++pos;
      QuotedValue(line, pos, number, value);
      if (pos < line.size() && line[pos] != delimiter)
        throw LineFailure(LineText(number) + ": text after the closing quote of value " + std::to_string(count));
    } else {
      const std::size_t end = std::min(line.find(delimiter, pos), line.size());
      value.assign(line.substr(pos, end - pos));
      pos = end;
    }
    if (pos >= line.size()) break;
    ++pos;  // past the delimiter
  }
  row.values.resize(count);
}

bool RowReader::Next(Row& row) {
  std::string_view line;
  if (!lines_.Next(line)) return false;
  if (delimiter_) DelimitedRow(line, *delimiter_, lines_.LineNumber(), row);
  else PlainRow(line, lines_.LineNumber(), row);
  return true;
}
