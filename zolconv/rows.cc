// Splitting the input into rows: see rows.h.
#include "zolconv/rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string ReadInput(const std::string& name) {
  const bool standardInput = name == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Failure(name + ": " + std::strerror(errno));
  struct stat info {};
  if (!standardInput && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
    ::close(fd);
    throw Failure(name + ": not a file");
  }
  if (!standardInput) ::fcntl(fd, F_SETFL, 0);  // blocking reads from here on (a FIFO is fine)
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      if (!standardInput) ::close(fd);
      throw Failure((standardInput ? std::string("standard input") : name) + ": " + std::strerror(error));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!standardInput) ::close(fd);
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
