// Indexing many records of a zoldex's data file in one batch: the records
// appended since the zoldex last covered its data file (AppendRecords), or
// records given by number, changed in place (ReindexRecords).
//
// A batch sets each record's bits by the triplet rule, as IndexRecord does,
// and grows the zoldex first when records lie beyond its last group; bits
// are only ever set. It works group by group, each group's records in
// pieces side by side on a few threads (BuildThreads, at most 4): the
// records are read in runs of consecutive records and their bits gathered
// in memory (the builder's group bits) into an image of the group; a group
// the header counts is read into its image first, given the bits and
// written back in one write, and a new group is written whole, once. Each
// write is started to the disk at once, so that the one sync at the end has
// little left to wait for. Its time goes with the
// records it indexes, never with the records before them.
//
// Order, for the programs that read meanwhile: the bits, in place in the
// groups the header counts, and each new group written whole past them,
// where no reader looks; once every group is done, the header that counts
// the new groups, so that a search that reads its Groups finds them
// complete; then the zoldex is synced and only then does the coverage count
// (format.h) say the records are covered. A search meanwhile sees each
// record either not yet or fully indexed: a search confirms every
// candidate, and a record whose bits are only partly set can only be
// missed, as one not yet indexed is.
// Interrupted (even by kill -9) anywhere, the zoldex is the old one or the
// grown one, with the old coverage count; the next append indexes the
// records again and completes it. A growth cut short leaves bytes past the
// groups the header counts, which no reader looks at and the next batch cuts
// off before it grows.
//
// Locks (locks.h): the batch holds the build byte from before it reads the
// header and the data file's size until its coverage count is written, so
// builders, IndexRecord and other batches wait for it, and takes the update
// byte only for each header or coverage write, so that searches opening the
// zoldex wait for one write at most.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "zolunit/zolunit.h"

namespace zolunit {

// What a batch tells as it goes; every step does nothing unless overridden.
class BatchProgress {
 public:
  virtual ~BatchProgress() = default;
  // The records to index are known: `count` of them, from record `first`
  // to record `last`; the zoldex has `groups` groups, and needs `needed`.
  virtual void Planned(std::int32_t /*first*/, std::int32_t /*last*/, std::int32_t /*count*/,
                       std::int32_t /*groups*/, std::int32_t /*needed*/) {}
  // The zoldex has grown to `groups` groups.
  virtual void Grown(std::int32_t /*groups*/) {}
  // `done` of the records are indexed (after each group).
  virtual void Indexed(std::int32_t /*done*/, std::int32_t /*count*/) {}
};

// What a batch did, or why it did nothing.
struct BatchOutcome {
  std::int32_t first = 0;  // the first and last record indexed; 0 for none
  std::int32_t last = 0;
  std::int32_t count = 0;  // records indexed
  std::int32_t groupsBefore = 0;
  std::int32_t groupsAfter = 0;
  std::int32_t records = 0;  // in the data file
  // Why nothing was done ("" when the batch ran): the data file is not
  // whole records and one Ctrl-Z, holds more than 999990 records, or does
  // not hold a record asked for.
  std::string refusal;
};

// The most records a data file holds.
inline constexpr std::int32_t MostRecords = 999990;

// Indexes the records after the ones the zoldex covers, up to the end of the
// data file, and then counts them covered. Without a coverage count, the
// records from the first of the last two groups count as not covered
// (indexing a record again sets no new bit). A data file shorter than the
// count is refused: the bits of the records taken away stay until a
// rebuild, and a search would look for them past the data file's end. The
// handle is open for writing
// (OpenFiles); Crash 83 when it is not open, 40 when it is open for
// searching only. A record that does not read whole is Crash 11, one that
// does not end in LF Crash 12 (DataName), as in IndexRecord; a block that
// does not read whole Crash 65, one that does not write whole Crash 40
// (IndexName); a refused read or write adds the system's reason, and a
// read of the data file refused is Crash 10. After any of these, and when
// the header that counts a growth cannot be written, a growth begun is cut
// back to the groups the header counts before the one Crash; of failures
// in several groups, the first group's is reported.
BatchOutcome AppendRecords(ZolHandle& h, BatchProgress& progress);

// Indexes the records given by number (from 1, in any order, repeats
// allowed), as IndexRecord would one by one; the coverage count stays.
// Refused when one is not in the data file.
BatchOutcome ReindexRecords(ZolHandle& h, std::span<const std::int32_t> records, BatchProgress& progress);

}  // namespace zolunit
