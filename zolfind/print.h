// zolfind's printing of a search: the zoldexes named searched as one
// collection (zolunit/collection.h), each match's line made on the search's
// threads and the lines written in listing order to the buffered output:
// zoldex after zoldex in the order given, each one's records in file order
// (all reversed with -r), at most -m of them in all; with -c the count
// instead, one for each zoldex with -H. A record's number is its number in
// its data file after the records given before it (a collection's earlier
// shards).
#pragma once

#include <cstdint>
#include <vector>

#include "zolfind/options.h"
#include "zolfind/output.h"
#include "zolunit/collection.h"

// Searches the zoldexes (open, in the order of o.zoldexes; `recordsBefore`
// one number for each) for the query of
// `o` and writes what `o` asks for to `out`; the number of records listed or
// counted. A failure is thrown once what came before it in the listing has
// been written (zolunit::SearchCollection).
std::int64_t SearchAndPrint(std::vector<zolunit::CollectionMember>& zoldexes,
                            const std::vector<std::int64_t>& recordsBefore, const Options& o, Output& out);
