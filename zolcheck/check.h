// The check of a zoldex file against its data file.
//
// Sound: the header reads as the library reads it (every check of opening),
// its zol fields lie inside the record text and are ones the builder takes,
// the zoldex is the header's groups long, and the data file is whole records
// ending in CR LF, then one Ctrl-Z. Complete: every record lies inside the
// groups and the records the coverage count says are indexed (a search
// reads no other), and every triplet of every record's current text has the record's
// bit set in its bucket, so no search can miss a record. Set bits that no
// record's current text explains (left by records changed since they were
// indexed) are over-selection: they cost reads, never wrong answers. Bits of
// records past the data file's end (records cut off it) are a fault of the
// zoldex: a search that meets one stops, as the record cannot be read.
//
// The check reads the zoldex and the data file once, a group at a time, with
// the library's triplet rule and record address (zolunit/format.h): a
// group's explained bits are set as the builder sets them (GroupBits, the
// bulk form of the rule), and only a record that lacks one is taken triplet
// by triplet, to name the first triplet it lacks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zolunit/format.h"
#include "zolunit/manifest.h"

namespace zolcheck {

// A record whose triplet has no bit: the first such triplet of the record.
struct MissedRecord {
  std::int32_t record;
  int field;            // zol field 1..7
  int column;           // of the triplet's first character
  std::string triplet;  // as the record holds it
  std::int32_t bucket;
};

// A bucket block that lacks the bits of some records (a block zeroed, say).
struct BlockShortfall {
  std::int32_t group;
  std::int32_t bucket;
  std::int32_t missingBits;
  bool empty;  // no bit of the block is set
};

// What a fault is about. Only faults of the zoldex's bits and length are
// mended by a rebuild; the header's and the data file's need a person.
enum class FaultKind { Header, DataFile, Zoldex, Coverage, Completeness };
struct Fault {
  FaultKind kind;
  std::string text;  // a sentence, without its full stop
};

struct GroupFigures {
  std::int32_t group;
  std::int64_t setBits = 0;
  std::int64_t staleBits = 0;  // set, explained by no record's text, for a record of the data file
};

struct CheckReport {
  std::string zoldexPath;
  std::string dataPath;                         // "" until the header names one
  std::optional<zolunit::HeaderValues> header;  // nullopt when it is damaged
  std::int64_t zoldexBytes = 0;
  std::int64_t dataBytes = 0;
  std::int32_t records = 0;         // of the data file
  std::int32_t checkedRecords = 0;  // records whose bits were checked
  // Faults make the files inconsistent or let a search miss records;
  // warnings are noted but harm no search.
  std::vector<Fault> faults;
  std::vector<std::string> warnings;
  // Records beyond what the zoldex's groups hold or its coverage count
  // covers: first and last, or 0 and 0.
  std::int32_t firstUncovered = 0;
  std::int32_t lastUncovered = 0;
  std::vector<MissedRecord> missed;
  std::vector<BlockShortfall> shortBlocks;
  std::vector<GroupFigures> groups;
  // Over a one-triplet query whose bucket is drawn as the triplets of the
  // current texts are: the stale bits of that bucket, over all groups.
  double extraCandidatesPerQuery = 0;
  // The field names of the collection whose shard it is (its manifest's);
  // none for a zoldex on its own.
  std::vector<zolunit::FieldName> fieldNames;
  bool Clean() const { return faults.empty(); }
  // There are faults, all of them the zoldex's own, which a rebuild from the
  // data file with the header's key spec mends.
  bool Repairable() const;
  std::int64_t SetBits() const;
  std::int64_t StaleBits() const;
};

// Called after each group with the groups done and the groups to check.
using Progress = std::function<void(std::int32_t done, std::int32_t total)>;

// Errors (a file that will not open, or one cut short while it is read)
// are the one thing not reported as faults: they come back as the message.
struct CheckResult {
  CheckReport report;
  std::string error;  // "" when the check ran
};

CheckResult CheckZoldex(const std::string& zoldexPath, const Progress& progress = {});

}  // namespace zolcheck
