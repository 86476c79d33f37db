// The builder's batch modes, on a zoldex that exists:
//
//   ZOLDEXP --append <zolfile>          indexes the records appended to its
//                                       data file since it last covered them
//   ZOLDEXP --records <list> <zolfile>  indexes again the records listed,
//                                       numbers and ranges such as 5,17-20
//
// Each works on one zoldex and returns the exit code, so that a loop over
// the zoldexes of several data files can call it for each. The screen keeps
// the builder's rows: the names on rows 3 and 4, the records on row 6, the
// counts on rows 9 to 12 and the closing line on row 22. A file it cannot use
// is said on row 22 and, in a script, as "zoldexp: FILE: reason" on standard
// error, exit code 1; a failure the library detects is the numbered failure
// report, as in a build.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zolunit/append.h"

std::int16_t AppendToZoldex(std::string_view zoldex);
std::int16_t ReindexInZoldex(std::string_view list, std::string_view zoldex);

// A batch on one zoldex without a screen, as a collection's shards have it:
// what it did, or the file it could not use (the zoldex, or its data file as
// its header names it) and why. Failures the library detects still go to
// Crash.
struct BatchRun {
  zolunit::BatchOutcome outcome;
  std::string file;  // "" when the batch ran
  std::string reason;
};
BatchRun AppendBatch(std::string_view zoldex, zolunit::BatchProgress& progress);
BatchRun ReindexBatch(std::span<const std::int32_t> records, std::string_view zoldex,
                      zolunit::BatchProgress& progress);

// A list of record numbers and ranges, comma-separated ("5,17-20", a
// range's first not above its last), each number from 1 to `most`: its
// ranges in the order written; none when it is not one.
struct RecordRange {
  std::int64_t first, last;
};
std::optional<std::vector<RecordRange>> ParseRecordRanges(std::string_view list, std::int64_t most);

// The record numbers of such a list of numbers up to 999990; none when it is
// not one.
std::optional<std::vector<std::int32_t>> ParseRecordList(std::string_view list);
