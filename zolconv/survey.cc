// The first reading of the input, in parts side by side: see survey.h.
#include "zolconv/survey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <thread>

namespace {

// A part is at least this big unless ZOL_SURVEY_PART_BYTES says otherwise:
// below it a thread costs more than it saves.
constexpr std::int64_t LeastPartBytes = std::int64_t{8} << 20;
constexpr std::size_t LookBytes = std::size_t{1} << 20;  // read at once when counting line ends
constexpr std::int64_t Unbounded = std::numeric_limits<std::int64_t>::max();

// Lines [start.line ...) of the input from byte start.from to byte `end`, a
// line start; its first row is row `firstRow` (from 0) of the input.
struct Part {
  ReadingStart start;
  std::int64_t end = Unbounded;
  std::int64_t firstRow = 0;
};

struct PartSurvey {
  explicit PartSurvey(const Options& o) : survey(o) {}
  LayoutSurvey survey;
  std::vector<ReadingStart> starts;  // of the shards whose first row is in the part
  std::exception_ptr failure;
};

std::int64_t PartBytes(std::int64_t bytes, unsigned threads) {
  const char* given = std::getenv("ZOL_SURVEY_PART_BYTES");
  const std::string_view text = given ? given : "";
  std::int64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (error == std::errc() && end == text.data() + text.size() && size > 0) return size;
  return std::max(LeastPartBytes, bytes / threads + 1);
}

std::size_t ReadAt(const Input& input, std::vector<char>& buffer, std::int64_t at, std::int64_t end) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(end - at, buffer.size()));
  for (;;) {
    const ssize_t n = ::pread(input.Descriptor(), buffer.data(), want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(input.Name() + ": " + std::strerror(errno));
    return static_cast<std::size_t>(n);
  }
}

// Where the first line that starts at or after `at` starts, `size` for none.
std::int64_t LineStartFrom(const Input& input, std::int64_t at, std::int64_t size) {
  std::vector<char> buffer(std::size_t{64} << 10);
  for (std::int64_t from = at - 1; from < size;) {
    const std::size_t n = ReadAt(input, buffer, from, size);
    if (n == 0) break;
    if (const void* lf = std::memchr(buffer.data(), '\n', n))
      return from + (static_cast<const char*>(lf) - buffer.data()) + 1;
    from += static_cast<std::int64_t>(n);
  }
  return size;
}

// The line ends from byte `from` to byte `end`.
std::int64_t LineEnds(const Input& input, std::int64_t from, std::int64_t end) {
  std::vector<char> buffer(LookBytes);
  std::int64_t count = 0;
  while (from < end) {
    const std::size_t n = ReadAt(input, buffer, from, end);
    if (n == 0) break;
    count += std::count(buffer.data(), buffer.data() + n, '\n');
    from += static_cast<std::int64_t>(n);
  }
  return count;
}

// Runs work(k) for k of [0, count) on up to `threads` threads.
template <typename Work>
void SideBySide(std::size_t count, unsigned threads, const Work& work) {
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < count;) work(k);
  };
  std::vector<std::jthread> pool;
  for (unsigned t = 1; t < std::min<std::size_t>(threads, count); ++t) pool.emplace_back(worker);
  worker();
}

// The parts of a regular file's rows from `begin`, each knowing its first
// line and row: cut near every `partBytes`, at line ends.
std::vector<Part> CutParts(const Input& input, ReadingStart begin, std::int64_t size, std::int64_t partBytes,
                           unsigned threads) {
  std::vector<std::int64_t> cuts{begin.from};
  for (std::int64_t at = begin.from + partBytes; at < size; at = cuts.back() + partBytes) {
    const std::int64_t cut = LineStartFrom(input, at, size);
    if (cut >= size) break;
    cuts.push_back(cut);
  }
  cuts.push_back(size);
  std::vector<std::int64_t> lines(cuts.size() - 1);
  SideBySide(lines.size(), threads, [&](std::size_t k) { lines[k] = LineEnds(input, cuts[k], cuts[k + 1]); });
  std::vector<Part> parts;
  ReadingStart start = begin;
  std::int64_t firstRow = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    parts.push_back({start, k + 1 < lines.size() ? cuts[k + 1] : Unbounded, firstRow});
    start = {cuts[k + 1], start.line + lines[k]};
    firstRow += lines[k];
  }
  return parts;
}

// Surveys the rows of one part; `starts` gets the shard starts within it.
void SurveyPart(Input& input, const InputLimits& limits, const Options& o, std::int64_t perShard, const Part& part,
                PartSurvey& into) {
  RowReader rows(input, limits, o.delimiter, part.start);
  Row row;
  while (rows.Where().from < part.end && rows.Next(row)) {
    into.survey.Take(row);
    if ((part.firstRow + into.survey.Rows()) % perShard == 0) into.starts.push_back(rows.Where());
  }
}

std::int64_t SizeOf(const Input& input) {
  struct stat info {};
  if (::fstat(input.Descriptor(), &info) != 0) throw Failure(input.Name() + ": " + std::strerror(errno));
  return info.st_size;
}

// One reading of it all, header and rows, as standard input must be read.
LayoutSurvey SurveyInOne(Input& input, const InputLimits& limits, const Options& o, std::int64_t perShard,
                         std::optional<Row>& header, std::vector<ReadingStart>& starts) {
  PartSurvey part(o);
  RowReader rows(input, limits, o.delimiter);
  Row row;
  if (o.header && rows.Next(row)) header = row;
  starts.push_back(rows.Where());
  while (rows.Next(row)) {
    part.survey.Take(row);
    if (part.survey.Rows() % perShard == 0) starts.push_back(rows.Where());
  }
  return part.survey;
}

// A regular file's header, then its rows in parts side by side.
LayoutSurvey SurveyInParts(Input& input, const InputLimits& limits, const Options& o, std::int64_t perShard,
                           std::optional<Row>& header, std::vector<ReadingStart>& starts) {
  ReadingStart begin;
  if (o.header) {
    RowReader rows(input, limits, o.delimiter);
    Row row;
    if (rows.Next(row)) header = row;
    begin = rows.Where();
  }
  starts.push_back(begin);
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  const std::int64_t size = SizeOf(input);
  std::vector<Part> parts{{begin}};
  if (const std::int64_t partBytes = PartBytes(size - begin.from, threads); size - begin.from > partBytes)
    parts = CutParts(input, begin, size, partBytes, threads);
  std::vector<PartSurvey> surveys(parts.size(), PartSurvey(o));
  SideBySide(parts.size(), threads, [&](std::size_t k) {
    try {
      SurveyPart(input, limits, o, perShard, parts[k], surveys[k]);
    } catch (...) {
      surveys[k].failure = std::current_exception();
    }
  });
  LayoutSurvey survey(o);
  for (PartSurvey& part : surveys) {  // the first part that failed holds the first bad line
    if (part.failure) std::rethrow_exception(part.failure);
    survey.Merge(part.survey);
    starts.insert(starts.end(), part.starts.begin(), part.starts.end());
  }
  return survey;
}

}  // namespace

LayoutSurvey Survey(Input& input, const InputLimits& limits, const Options& o, std::int64_t perShard,
                    std::optional<Row>& header, std::vector<ReadingStart>& starts) {
  const LayoutSurvey survey = input.Standard() ? SurveyInOne(input, limits, o, perShard, header, starts)
                                               : SurveyInParts(input, limits, o, perShard, header, starts);
  if (header && survey.Rows() == 0) throw Failure(input.Name() + " holds no rows after its header: nothing to index");
  if (survey.Rows() == 0) throw Failure(input.Name() + " holds no lines: nothing to index");
  return survey;
}
