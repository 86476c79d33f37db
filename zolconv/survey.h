// The first reading of zolconv's input: every row checked and measured, none
// kept, and where the shards' rows start.
//
// A regular file is read in parts side by side, a thread each: the parts are
// cut at line ends, and since rows and lines are one to one (rows.h: no value
// spans lines) every part is rows whole. A first quick look counts each
// part's line ends, so that each part knows the number of its first line and
// its first row; the parts' surveys are then combined (widths by max, rows
// summed, shard starts in order). The error reported is the first part's
// that failed, which is the first bad line of the input, as one reading
// would report it. Standard input is read by one reading, as it comes.
// (10M rows, 405 MB of TSV into 10 shards on a loaded 15-core machine: the
// whole run 1.19-1.25 s with one reading, 0.50-0.55 s in parts.) Memory
// goes with a block of input a thread (peak RSS 3.9 MB then 18 MB there).
//
// The environment variable ZOL_SURVEY_PART_BYTES sets the size of a part
// (tests cut small inputs into many parts so).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zolconv/layout.h"
#include "zolconv/options.h"
#include "zolconv/rows.h"

// With --header the first row is the header, put in `header`. `starts` gets
// where every `perShard`-th row starts, from the first, for the shards.
LayoutSurvey Survey(Input& input, const InputLimits& limits, const Options& options, std::int64_t perShard,
                    std::optional<Row>& header, std::vector<ReadingStart>& starts);
