// zolconv: turns ordinary text into a data file that zoldexp can index.
//
//   zolconv [options] IN OUT
// Each line of IN becomes one fixed-length record of OUT (layout.h), and the
// key spec for zoldexp is printed on standard output: the whole line as one
// zol field, or with -d the delimited values laid out in fixed column ranges
// and the key spec that makes them zol fields. What that key spec leaves out
// is said on standard error. An input without lines is refused. The whole input is
// checked before OUT is touched, and OUT is replaced only whole (output.h).
// The input is read twice (rows.h): once to check it and measure the layout
// (survey.h, a regular file in parts side by side), once to write it; memory goes with a block of input and the layout, not
// with the input (3M lines, 213 MB: peak RSS 680 MB held whole, 5.9 MB
// streamed, and 2.43 s then 0.73 s; as CSV, 1.09 GB then 4.9 MB).
// An input of more lines than a data file holds, --shard-records, or an OUT
// that is a collection's manifest already, makes OUT a collection's
// manifest (collection.h) instead, its shards beside it. The environment
// variable ZOL_SHARD_RECORDS lowers the records a shard holds when no
// --shard-records is given (tests make small collections so); a size below
// a data file's most is kept in the manifest, for appends. With
// --header the first row names the columns (header.h) and is no record: OUT
// is then always a manifest, of one shard when the rows fit one, since the
// manifest is where the names are kept.
//   zolconv --append [options] IN MANIFEST
// adds IN's rows to a collection in its layout and indexes them (append.h).
// Exit status: 0 when OUT is written, 2 on an error, reported on standard
// error as "zolconv: message".
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "cli/cli.h"
#include "console/files.h"
#include "zolconv/append.h"
#include "zolconv/collection.h"
#include "zolconv/header.h"
#include "zolconv/layout.h"
#include "zolconv/options.h"
#include "zolconv/output.h"
#include "zolconv/rows.h"
#include "zolconv/survey.h"
#include "zolunit/manifest.h"
#include "zolunit/zolunit.h"

namespace {

constexpr cli::Tool Zolconv("zolconv");

// The records a shard holds: --shard-records, else ZOL_SHARD_RECORDS, else
// as many as a data file may. An append takes its manifest's size instead,
// where it keeps one.
std::int64_t ShardLimit(const Options& o) {
  if (o.shardRecords) return *o.shardRecords;
  const char* lowered = std::getenv("ZOL_SHARD_RECORDS");
  std::int64_t limit = 0;
  const std::string_view text = lowered ? lowered : "";
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (error != std::errc() || end != text.data() + text.size() || limit < 1 || limit > MaxRecords) return MaxRecords;
  return limit;
}

void WriteDataFile(RowReader& rows, std::int64_t count, const Layout& layout, const Options& o, const Input& input) {
  ReplacingFile out(o.out, {input.Descriptor(), o.force});
  WriteRows(rows, layout, o, count, out);
  out.Write(std::string(1, static_cast<char>(zolunit::CtrlZ)));
  out.Commit();
}

void Convert(const Options& o) {
  Input input(o.in);
  input.KeepCopyIn(console::FolderOf(o.out));
  const std::int64_t perShard = ShardLimit(o);
  // A plain line is one record text; a delimited one, quotes and all, can
  // hold at most three times the record's text and still fit.
  const std::size_t lineBytes = o.delimiter ? 3 * (MaxTextWidth + 2) : MaxTextWidth;
  const std::int64_t lines = MostShards * perShard + (o.header ? 1 : 0);
  const InputLimits limits{lineBytes, !o.delimiter && o.truncate && o.width, MaxTextWidth, lines};
  if (o.append) return AppendToCollection(input, limits, o, perShard);
  std::optional<Row> header;
  std::vector<ReadingStart> starts;
  const LayoutSurvey survey = Survey(input, limits, o, perShard, header, starts);
  const Layout layout = survey.Plan();
  const std::vector<zolunit::FieldName> fields = header ? HeaderNames(*header, layout) : std::vector<zolunit::FieldName>{};
  const std::string keySpec = o.delimiter ? KeySpecOf(layout, o) : WholeLineKeySpec(layout);
  const std::int64_t count = survey.Rows();
  if (o.header || o.shardRecords || count > perShard || zolunit::IsManifest(o.out)) {
    WriteCollection({input, limits, starts, count, perShard}, layout, o, fields);
  } else {
    RowReader rows(input, limits, o.delimiter, starts.front());
    WriteDataFile(rows, count, layout, o, input);
  }
  if (const std::string note = KeySpecNote(layout, o); !note.empty()) Zolconv.Complain(note);
  if (!keySpec.empty() && !(std::cout << keySpec << '\n' << std::flush))
    throw Failure("cannot write the key spec to standard output (the data file is written)");
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
  if (const auto answered = Zolconv.Answer(parsed.asked, parsed.error, UsageText())) return *answered;
  try {
    Convert(parsed.options);
  } catch (const Failure& failure) {
    if (*failure.what()) Zolconv.Complain(Reported(failure, parsed.options.in));  // "": said where it happened
    return cli::ExitError;
  }
  return cli::ExitSuccess;
}
