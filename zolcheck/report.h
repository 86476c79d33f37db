// The check's report: a short text for people, or JSON for scripts.
//
// Text: lines of what was checked, each fault and warning, the records and
// blocks that lack bits, the over-selection, and the verdict; control
// characters quoted from the files are shown as \xNN, not sent to the
// terminal.
//
// JSON: one object with "zoldex", "data_file", "complete_and_sound",
// "repairable", "records", "checked_records", "header" (null when damaged,
// else "groups", "record_length", "key_spec"), "faults" (objects of "kind"
// and "text"), "warnings", "uncovered" (null or "first" and "last"),
// "missed_records" (every one: "record", "field", "column", "triplet",
// "bucket"), "blocks_lacking_bits" ("group", "bucket", "missing_bits",
// "empty") and "over_selection" ("set_bits", "stale_bits", "stale_share",
// "extra_candidates_per_query", "groups": "group", "set_bits",
// "stale_bits", "stale_share"), "field_names" (the names of the fields of
// the collection of a shard: "name", "from" and "to", its columns; empty
// for a zoldex on its own), and "repaired": null, or after a repair the
// report of the check that followed it.
#pragma once

#include <string>

#include "zolcheck/check.h"

namespace zolcheck {

std::string HumanReport(const CheckReport& report);
std::string JsonReport(const CheckReport& report, const CheckReport* afterRepair = nullptr);

}  // namespace zolcheck
