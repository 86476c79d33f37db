// zolconv: turns ordinary text into a data file that zoldexp can index.
//
//   zolconv [options] IN OUT
// Each line of IN becomes one fixed-length record of OUT (layout.h), and the
// key spec for zoldexp is printed on standard output: the whole line as one
// zol field, or with -d the delimited values laid out in fixed column ranges
// and the key spec that makes them zol fields. What that key spec leaves out
// is said on standard error. An input without lines is refused. The whole input is
// checked before OUT is touched, and OUT is replaced only whole (output.h).
// An input of more lines than a data file holds, or --shard-records, makes
// OUT a collection's manifest (zolunit/manifest.h) instead, its shards
// beside it, filled in order and each replaced whole; the manifest comes
// last, so that it never names a shard not yet written. The environment
// variable ZOL_SHARD_RECORDS lowers the records a shard holds when no
// --shard-records is given (tests make small collections so). With
// --header the first row names the columns (header.h) and is no record: OUT
// is then always a manifest, of one shard when the rows fit one, since the
// manifest is where the names are kept.
// Exit status: 0 when OUT is written, 2 on an error, reported on standard
// error as "zolconv: message".
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/cli.h"
#include "zolconv/header.h"
#include "zolconv/layout.h"
#include "zolconv/options.h"
#include "zolconv/output.h"
#include "zolconv/rows.h"
#include "zolunit/manifest.h"
#include "zolunit/zolunit.h"

namespace {

constexpr cli::Tool Zolconv("zolconv");

// A collection holds at most this many shards: their numbers take four digits.
constexpr std::int64_t MostShards = 9999;

// The records a shard holds: --shard-records, else ZOL_SHARD_RECORDS, else
// as many as a data file may.
std::int64_t ShardLimit(const Options& o) {
  if (o.shardRecords) return *o.shardRecords;
  const char* lowered = std::getenv("ZOL_SHARD_RECORDS");
  std::int64_t limit = 0;
  const std::string_view text = lowered ? lowered : "";
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (error != std::errc() || end != text.data() + text.size() || limit < 1 || limit > MaxRecords) return MaxRecords;
  return limit;
}

// OUT less the extension of its last name.
std::string Stem(const std::string& out) {
  const std::size_t dot = out.rfind('.');
  const std::size_t slash = out.rfind('/');
  if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot <= slash + 1)) return out;
  return out.substr(0, dot);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Writes `rows` as the shards of the collection at o.out, then its manifest,
// which names the columns `fields`.
void WriteCollection(const std::vector<Row>& rows, const Layout& layout, const Options& o, const Input& input,
                     std::int64_t perShard, std::vector<zolunit::FieldName> fields) {
  if (std::filesystem::exists(o.out) && !zolunit::IsManifest(o.out))
    throw Failure(o.out + ": not a collection manifest, which the collection's would replace");
  zolunit::Manifest manifest;
  manifest.fields = std::move(fields);
  const std::string stem = Stem(o.out);
  for (std::size_t first = 0; first < rows.size(); first += static_cast<std::size_t>(perShard)) {
    const std::string number = std::to_string(manifest.shards.size() + 1);
    const std::string data = stem + "." + number + ".txt";
    ReplacingFile out(data, {input.Descriptor(), o.force});
    const std::size_t end = std::min(rows.size(), first + static_cast<std::size_t>(perShard));
    for (std::size_t r = first; r < end; ++r) out.Write(FormatRecord(rows[r], layout));
    out.Write(std::string(1, static_cast<char>(zolunit::CtrlZ)));
    out.Commit();
    manifest.shards.push_back({BaseName(data), BaseName(stem + "." + number + ".zol")});
  }
  if (const std::string why = zolunit::WriteManifest(o.out, manifest); !why.empty()) throw Failure(why);
}

void Convert(const Options& o) {
  Input input(o.in);
  const std::int64_t perShard = ShardLimit(o);
  // A plain line is one record text; a delimited one, quotes and all, can
  // hold at most three times the record's text and still fit.
  const std::size_t lineBytes = o.delimiter ? 3 * (MaxTextWidth + 2) : MaxTextWidth;
  const std::int64_t lines = MostShards * perShard + (o.header ? 1 : 0);
  const std::string text = input.ReadAll({lineBytes, !o.delimiter && o.truncate && o.width, MaxTextWidth, lines});
  std::vector<Row> rows = o.delimiter ? DelimitedRows(text, *o.delimiter) : PlainRows(text);
  const std::string shownIn = o.in == "-" ? "standard input" : o.in;
  std::optional<Row> header;
  if (o.header && !rows.empty()) {
    header = std::move(rows.front());
    rows.erase(rows.begin());
    if (rows.empty()) throw Failure(shownIn + " holds no rows after its header: nothing to index");
  }
  if (rows.empty()) throw Failure(shownIn + " holds no lines: nothing to index");
  const Layout layout = PlanLayout(rows, o);
  const std::string keySpec = o.delimiter ? KeySpecOf(layout, o) : WholeLineKeySpec(layout);
  if (o.header || o.shardRecords || static_cast<std::int64_t>(rows.size()) > perShard) {
    WriteCollection(rows, layout, o, input, perShard, header ? HeaderNames(*header, layout) : std::vector<zolunit::FieldName>{});
  } else {
    ReplacingFile out(o.out, {input.Descriptor(), o.force});
    for (const Row& row : rows) out.Write(FormatRecord(row, layout));
    out.Write(std::string(1, static_cast<char>(zolunit::CtrlZ)));
    out.Commit();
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
    Zolconv.Complain(failure.what());
    return cli::ExitError;
  }
  return cli::ExitSuccess;
}
