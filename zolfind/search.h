// zolfind's search over one or several opened zoldexes, and the lines it
// writes. The zoldexes, and the groups of a large one, are searched at once
// on the cores available, and listed as if they were one file: zoldex after
// zoldex in the order given, each one's records in file order (all reversed
// with -r), at most -m of them in all. The lines found ahead of the ones
// being written wait, up to a few hundred MiB in all, until those are.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "zolfind/options.h"
#include "zolfind/output.h"
#include "zolunit/zolunit.h"

// A failure the library detected (Crash), carried from the thread that met
// it to the one that reports it. zolfind's failure sink throws it. Code 0:
// a handle that a searcher thread could not open, `text` saying why.
struct LibraryFailure {
  std::int16_t code;
  std::string text;
};

// A zoldex of the command line, open for searching.
struct OpenZoldex {
  std::string name;  // as the user gave it
  zolunit::ZolHandle handle;
  // Handles opened on its files for threads that search parts of it.
  std::deque<zolunit::ZolHandle> more;
};

struct SearchOutcome {
  std::int64_t found = 0;  // the records listed or counted
  std::optional<LibraryFailure> failure;  // the search stopped there
};

// Searches the zoldexes for the keys of `o` and writes what `o` asks for to
// `out`: the records, or with -c the count (one for each zoldex with -H).
// After a failure, what came before it in the listing has been written.
SearchOutcome SearchAll(std::vector<OpenZoldex>& zoldexes, const Options& o, Output& out);
