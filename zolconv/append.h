// Appending rows to a collection (zolconv --append IN MANIFEST): the new rows
// in the layout the collection has, the last shard filled first, new shards
// started as it fills, every record indexed.
//
// The layout is the last shard's: its record width, and with -d its columns,
// given by -c, or else by the manifest's field lines or the last shard's
// key spec where either covers the record's every column one blank apart.
// Every row is checked against it before anything is written; a row that
// does not fit is refused, naming its line and its field, and so is a
// zoldex the append is to index into that may not be written.
//
// Order, so that a search meanwhile, or after any interruption, answers from
// whole, indexed records only:
//   1. an append that an earlier run left uncommitted (below) is cut off;
//   2. the last shard is grown at once to its new size (ftruncate: readers
//      see whole records, which its zoldex does not cover and so no search
//      reads), its new records written after the old Ctrl-Z, their first
//      byte held back, then the new end, synced;
//   3. each new shard is written whole under a name no manifest names, and
//      its zoldex built (the last shard's key spec);
//   4. the held-back byte replaces the old Ctrl-Z (one byte: the commit),
//      then the manifest naming the new shards is put in place whole;
//   5. the last shard's new records are indexed by the library's append
//      (zolunit/append.h), each record either not yet or fully indexed, and
//      so are those of any shard before it that a killed run left so.
// Until 4 the old records are all there is: an error or a termination
// signal cuts the last shard back and removes the new shards; kill -9
// leaves the last shard's uncommitted records, which begin with a record
// whose first byte is a Ctrl-Z (the builder's end of the data), cut off by
// the next append. Killed during 5, the records are there and partly
// indexed, in what is then a shard before the last; the next append (of
// any rows, or none) completes the indexing.
// The shards hold the records the manifest's shard-records line keeps (the
// size the collection was written with), or where it has none, a data
// file's most or the lowered size of ZOL_SHARD_RECORDS; a last shard that
// holds as many or more takes no rows. The collection lock is held
// throughout; the building and the indexing are the library's, in child
// processes that share the lock, since a zoldexp run over the manifest
// would wait for it. A data file alone (OUT not a
// manifest) is appended to as a collection's last shard would be, its
// zoldex OUT less its extension and ".zol"; rows past what a data file holds
// are refused before anything is written.
#pragma once

#include <cstdint>

#include "zolconv/options.h"
#include "zolconv/rows.h"

// Appends the rows of `input` to the collection (or data file) at options.out,
// in shards of the records its manifest keeps, or of `unsaid` records where
// the manifest does not say.
void AppendToCollection(Input& input, const InputLimits& limits, const Options& options, std::int64_t unsaid);
