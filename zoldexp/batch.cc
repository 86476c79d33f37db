// The builder's batch modes; see batch.h.
#include "zoldexp/batch.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <iostream>
#include <string>

#include "console/conunit.h"
#include "console/text.h"
#include "zolunit/append.h"
#include "zolunit/build.h"

using console::Join;
using console::ShowNumber;
using console::WriteAt;
using zolunit::BatchOutcome;
using zolunit::ZolHandle;

namespace {

// Rows 9 to 12 as the batch goes.
class BatchScreen : public zolunit::BatchProgress {
 public:
  void Planned(std::int32_t first, std::int32_t last, std::int32_t count, std::int32_t groups,
               std::int32_t) override {
    // An empty batch has no first and last record to name, so row 6 is left alone when the count
    // is 0.
    if (showRange_ && count > 0)
      WriteAt(Join("Records    : ", std::to_string(first) + " to " + std::to_string(last)), 1, 6, 0);
    WriteAt("Records to index           :", 1, 9, 0);
    ShowNumber(count, 31, 9, 0, 9, 0);
    WriteAt("Records indexed so far     :                 %", 1, 10, 0);
    ShowNumber(0, 31, 10, 0, 9, 0);
    WriteAt("Groups in zoldex           :", 1, 12, 0);
    ShowNumber(groups, 31, 12, 0, 9, 0);
  }
  void Grown(std::int32_t groups) override { ShowNumber(groups, 31, 12, 0, 9, 0); }
  void Indexed(std::int32_t done, std::int32_t count) override {
    ShowNumber(done, 31, 10, 0, 9, 0);
    // The cast comes first so that the division keeps its fraction: 50 of 200 gives 25, where
    // whole numbers would give 0 until the very end. `count` must not be 0.
    ShowNumber(static_cast<double>(done) / count * 100, 43, 10, 0, 3, 0);
  }
  // RunOnScreen clears this when it has put the caller's own list on row 6, which the range would
  // otherwise overwrite.
  bool showRange_ = true;
};

// A file the batch cannot use: row 22, and the line for a script; exit 1.
std::int16_t Refuse(std::string_view file, const std::string& reason) {
  // Uses the row of the closing line, so a run ends with either the refusal or the success there.
  // Standard error gets a copy only when standard output is not a terminal.
  WriteAt(Join(file, ": " + reason), 1, 22, 0);
  if (!::isatty(STDOUT_FILENO)) std::cerr << "zoldexp: " << file << ": " << reason << std::endl;
  return 1;
}

// Opens the zoldex for writing and its data file for reading, found as
// zolfind finds it; the reason when they cannot be.
std::string Open(ZolHandle& h, std::string_view zoldex) {
  // Checked before the assignment below, because IndexName holds no more than MaxLength
  // characters.
  if (zoldex.size() > decltype(h.IndexName)::MaxLength)
    return "the name is longer than the " + std::to_string(decltype(h.IndexName)::MaxLength) + " characters a zoldex name may have here";
  h.IndexName = zoldex;
  zolunit::OpenFiles(h);
  // errno is read straight after OpenFiles, before another call can change it. Only state "A" is
  // refused here; the data file gets its own attempt below.
  if (h.OpenState == "A") return std::string("cannot open the zoldex: ") + std::strerror(errno);
  // The data file is only read, where a search would read it.
  const std::string data = zolunit::DataFileFor(zoldex, h.DataName);
  if (!h.DataFile.Open(data, console::Access::ReadOnly))
    return "cannot open its data file " + data + ": " + std::strerror(errno);
  // Set by hand, since the data file was opened here and not by OpenFiles.
  h.OpenState = "Y";
  return "";
}

// Opens the zoldex, runs `batch` on it and closes it.
template <class Batch>
BatchRun RunOn(std::string_view zoldex, Batch&& batch) {
  // An empty reason from Open means success. In the result, an empty `file` tells the callers that
  // everything went well; otherwise `file` and `reason` together make the message.
  ZolHandle h;
  if (std::string why = Open(h, zoldex); !why.empty()) return {{}, std::string(zoldex), std::move(why)};
  BatchRun run{batch(h), "", ""};
  // A refusal by the batch itself is reported against the data file, not the zoldex. The files are
  // closed below in this case too.
  if (!run.outcome.refusal.empty()) {
    run.file = console::WithoutTrailingBlanks(h.DataName.view());
    run.reason = run.outcome.refusal;
  }
  zolunit::CloseFiles(h);
  return run;
}

// A batch with its screen: the names on rows 3 and 4 once the files are
// open, the counts as it goes, the closing line on row 22.
template <class Batch>
std::int16_t RunOnScreen(std::string_view zoldex, std::string_view shownRecords, const char* completed,
                         Batch&& batch) {
  BatchScreen screen;
  // The names are written inside the callback because DataName is known only once the zoldex is
  // open. If opening fails, rows 3 and 4 stay untouched and only the refusal appears.
  const BatchRun run = RunOn(zoldex, [&](ZolHandle& h) {
    WriteAt(Join("Data file  : ", zolunit::ShownName(h.DataName)), 1, 3, 0);
    WriteAt(Join("Zol  file  : ", zolunit::ShownName(h.IndexName)), 1, 4, 0);
    // Appending passes no list, which leaves row 6 to the range that Planned works out.
    if (!shownRecords.empty()) {
      WriteAt(Join("Records    : ", shownRecords), 1, 6, 0);
      screen.showRange_ = false;
    }
    return batch(h, screen);
  });
  if (!run.file.empty()) return Refuse(run.file, run.reason);
  WriteAt(completed, 1, 22, 0);
  return 0;
}

}  // namespace

// The form without a screen: the caller supplies the progress and reads any refusal from the
// returned BatchRun.
BatchRun AppendBatch(std::string_view zoldex, zolunit::BatchProgress& progress) {
  return RunOn(zoldex, [&](ZolHandle& h) { return zolunit::AppendRecords(h, progress); });
}

BatchRun ReindexBatch(std::span<const std::int32_t> records, std::string_view zoldex,
                      zolunit::BatchProgress& progress) {
  return RunOn(zoldex, [&](ZolHandle& h) { return zolunit::ReindexRecords(h, records, progress); });
}

std::int16_t AppendToZoldex(std::string_view zoldex) {
  return RunOnScreen(zoldex, "", "Appending completed successfully.", [](ZolHandle& h, BatchScreen& screen) {
    return zolunit::AppendRecords(h, screen);
  });
}

std::int16_t ReindexInZoldex(std::string_view list, std::string_view zoldex) {
  // The list is parsed before any file is opened, so a bad one touches nothing. Refuse then shows
  // the list in the place of a file name.
  const auto records = ParseRecordList(list);
  if (!records) return Refuse(list, "not a list of record numbers and ranges such as 5,17-20");
  return RunOnScreen(zoldex, list, "Reindexing completed successfully.", [&](ZolHandle& h, BatchScreen& screen) {
    return zolunit::ReindexRecords(h, *records, screen);
  });
}

// Turns "5,17-20" into {5, 5} and {17, 20}. Order, repeats and overlaps are kept, and one bad item
// refuses the whole list.
std::optional<std::vector<RecordRange>> ParseRecordRanges(std::string_view list, std::int64_t most) {
  const auto number = [most](std::string_view text) -> std::optional<std::int64_t> {
    std::int64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops at the first character it cannot use, so comparing `end` refuses "5x".
    // Overflow shows in `error`, and the lower bound refuses 0 and the "-7" left over from "5--7".
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || n < 1 || n > most)
      return std::nullopt;
    return n;
  };
  std::vector<RecordRange> ranges;
  // With <= an empty item at the end is still looked at, so "" and "5," are refused. After the
  // last item `at` becomes size + 1, which ends the loop.
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string_view item = list.substr(at, comma - at);
    const std::size_t dash = item.find('-');
    const auto first = number(item.substr(0, dash));
    // A number without a dash is a range of one; a range that runs backwards, such as 20-17, is
    // refused below.
    const auto last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    ranges.push_back({*first, *last});
    at = comma + 1;
  }
  return ranges;
}

std::optional<std::vector<std::int32_t>> ParseRecordList(std::string_view list) {
  const auto ranges = ParseRecordRanges(list, zolunit::MostRecords);
  if (!ranges) return std::nullopt;
  // Each range is written out, so "5,17-20" gives 5, 17, 18, 19, 20, and a repeated number appears
  // twice. The cast relies on MostRecords, the upper limit of the parse, fitting in 32 bits.
  std::vector<std::int32_t> records;
  for (const RecordRange& range : *ranges)
    for (std::int64_t r = range.first; r <= range.last; ++r) records.push_back(static_cast<std::int32_t>(r));
  return records;
}
