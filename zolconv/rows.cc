// Splitting the input into rows: see rows.h.
#include "zolconv/rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

constexpr char Quote = '"';

std::string LineText(std::int64_t line) { return "line " + std::to_string(line); }

[[noreturn]] void LineBreakInside(std::int64_t line) {
  throw Failure(LineText(line) + ": a value holds a line break (CR or LF), which a record cannot hold");
}

// The line that starts at `pos`, without its line end; `pos` moves past it.
std::string_view NextLine(std::string_view text, std::size_t& pos) {
  const std::size_t lf = text.find('\n', pos);
  const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
  std::string_view line = text.substr(pos, end - pos);
  if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos = lf == std::string_view::npos ? text.size() : lf + 1;
  return line;
}

void RefuseCarriageReturn(std::string_view value, std::int64_t line) {
  if (value.find('\r') != std::string_view::npos) LineBreakInside(line);
}

// A quoted value starting after its opening quote at `pos` of `line`; `pos`
// moves past the closing quote.
std::string QuotedValue(std::string_view line, std::size_t& pos, std::int64_t lineNumber) {
  std::string value;
  for (;;) {
    const std::size_t quote = line.find(Quote, pos);
    if (quote == std::string_view::npos) LineBreakInside(lineNumber);  // it goes on past the line end
    value.append(line.substr(pos, quote - pos));
    pos = quote + 1;
    if (pos >= line.size() || line[pos] != Quote) break;
    value += Quote;
    ++pos;
  }
  RefuseCarriageReturn(value, lineNumber);
  return value;
}

std::vector<std::string> SplitValues(std::string_view line, char delimiter, std::int64_t lineNumber) {
  std::vector<std::string> values;
  std::size_t pos = 0;
  for (;;) {
    if (pos < line.size() && line[pos] == Quote && delimiter != Quote) {
      ++pos;
      values.push_back(QuotedValue(line, pos, lineNumber));
      if (pos < line.size() && line[pos] != delimiter)
        throw Failure(LineText(lineNumber) + ": text after the closing quote of value " +
                      std::to_string(values.size()));
    } else {
      const std::size_t end = std::min(line.find(delimiter, pos), line.size());
      values.emplace_back(line.substr(pos, end - pos));
      RefuseCarriageReturn(values.back(), lineNumber);
      pos = end;
    }
    if (pos >= line.size()) return values;
    ++pos;  // past the delimiter
  }
}

}  // namespace

Input::Input(const std::string& name) : name_(name), standard_(name == "-") {
  if (standard_) {
    name_ = "standard input";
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
}

std::string Input::ReadAll(const InputLimits& limits) {
  std::string text;
  std::int64_t line = 1;        // the line being read
  std::size_t lineLength = 0;   // its bytes so far
  const std::size_t longest = limits.lineBytes + 1;  // and a CR before the LF
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(name_ + ": " + std::strerror(errno));
    for (std::string_view chunk(buffer.data(), static_cast<std::size_t>(n)); !chunk.empty();) {
      if (line > limits.lines)
        throw Failure("more than " + std::to_string(limits.lines) + " lines: the output holds at most " +
                      std::to_string(limits.lines) + " records");
      const std::size_t lf = chunk.find('\n');
      const std::string_view part = chunk.substr(0, lf);
      const std::size_t room = longest - std::min(lineLength, longest);
      if (part.size() > room && !limits.cutLongLines)
        throw Failure(LineText(line) + ": longer than the widest record (" + std::to_string(limits.widestRecord) +
                      " characters)");
      text.append(part.substr(0, room));
      lineLength += part.size();
      if (lf == std::string_view::npos) break;
      text += '\n';
      lineLength = 0;
      ++line;
      chunk.remove_prefix(lf + 1);
    }
  }
  return text;
}

std::vector<Row> PlainRows(std::string_view text) {
  std::vector<Row> rows;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::int64_t line = static_cast<std::int64_t>(rows.size()) + 1;
    const std::string_view value = NextLine(text, pos);
    RefuseCarriageReturn(value, line);
    rows.push_back({line, {std::string(value)}});
  }
  return rows;
}

// A quoted value may not span lines (it could only carry a line break), so
// rows and lines are one to one.
std::vector<Row> DelimitedRows(std::string_view text, char delimiter) {
  std::vector<Row> rows;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::int64_t line = static_cast<std::int64_t>(rows.size()) + 1;
    rows.push_back({line, SplitValues(NextLine(text, pos), delimiter, line)});
  }
  return rows;
}
