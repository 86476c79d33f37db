// A collection's manifest: the small text file that names a collection's
// shards in order, each a data file of at most 999,990 records and its
// zoldex. Record numbers count across the collection: the records of a shard
// follow those of the shards before it.
//
// Format, version 1 (text, lines ending in LF):
//   zol collection 1
//   shard-records<TAB>N             (none or one)
//   field<TAB>NAME<TAB>FROM-TO      (none or more)
//   shard<TAB>DATA<TAB>ZOLDEX
//   shard<TAB>DATA<TAB>ZOLDEX
//   ...
// The first line is the magic and version, exactly as shown; a reader
// refuses another version. Then one line a shard, in collection order: the
// word "shard", a tab, the data file's path, a tab, the zoldex's path. Paths
// are relative to the manifest's folder (an absolute path stands as it is);
// they hold no tab and no line end, and are never empty. A line that is
// empty or starts with "#" says nothing. Any other line is refused, naming
// its number. A manifest names at least one shard.
//
// Field lines name the columns of every shard's records, in column order
// (a writer puts them before the shard lines; a reader takes them anywhere):
// the word "field", a tab, the name, a tab, and the columns FROM-TO of the
// record's text (from 1, inclusive, within 4094). A name is 1 to 64 bytes,
// no control character, no blank at either end, no "=" and no "," (which a
// key and a field list use to end a name); no two names are the same with
// letter case (a to z) aside, since that is how a user's name finds its
// field. A name is tied to columns, not to a zol field number: the zol field
// it stands for in a shard is the one whose columns are the same, whatever
// key spec its zoldex was built with. A manifest without field lines, as
// written before names were kept, reads as one whose fields have no names.
//
// The shard-records line keeps the shard size the collection was written
// with, N records (decimal, 1 to 999,990): an append fills the last shard up
// to N and starts new shards of N. A writer puts it first, and only for a
// size below 999,990; a reader takes it anywhere, at most once. A manifest
// without it (written before sizes were kept, or of full shards) has shards
// of 999,990 records, or of the lowered size the tools take for tests where
// one is set. A reader older than the line refuses it as it refuses any line
// it does not know, naming the line's number: such a collection it neither
// searches nor appends to, so it never fills a shard past its size; one of
// full shards, written without the line, it reads as before.
//
// Example, the manifest "orders.zolc" beside its three shards:
//   zol collection 1
//   shard-records	400000
//   field	order	1-8
//   field	customer	10-39
//   shard	orders.1.txt	orders.1.zol
//   shard	orders.2.txt	orders.2.zol
//   shard	orders.3.txt	orders.3.zol
//
// A manifest is written whole, through the console's whole-file
// replacement: a reader sees the old one or the new one, never a mix. An
// existing file is replaced only when it is a manifest itself. A program
// that reads a manifest in order to write it again (with other shards, or
// the same after a build) holds the collection lock from the reading to the
// writing, so that no other such program puts a manifest in place meanwhile;
// a program that works on the shards a manifest names (an append, a
// reindex, a check or repair) holds it from the reading to its end, so that
// no such program replaces or removes them under it. A search takes no
// lock: it opens every shard of the manifest it read, and
// when one is gone because a run replaced the collection meanwhile
// (ShardsReplaced), reads the manifest again; a shard once open is searched
// whatever is removed later.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zolunit/collection.h"

namespace zolunit {

inline constexpr std::string_view ManifestMagic = "zol collection 1";
// The most records a shard's data file holds.
inline constexpr std::int32_t ShardRecords = 999990;

struct Shard {
  std::string data;    // as written in the manifest
  std::string zoldex;  // as written in the manifest
};

// A field's name and the columns it names, 1 <= from <= to <= 4094.
struct FieldName {
  std::string name;
  int from = 0;
  int to = 0;
};

struct Manifest {
  std::vector<Shard> shards;
  std::vector<FieldName> fields;  // in column order; none: no names
  // The records a shard holds, 1 to ShardRecords; none when the manifest
  // does not say (a shard then holds ShardRecords, or the tools' lowered
  // size).
  std::optional<std::int32_t> shardRecords;
};

// Why `name` cannot be a field's name (see the format above); "" when it
// can.
std::string FieldNameProblem(std::string_view name);

// The field of `fields` called `name`, letter case (a to z) aside; nullptr
// when none is.
const FieldName* FieldNamed(std::span<const FieldName> fields, std::string_view name);

// "id, name, state": the names, for a message that lists them.
std::string FieldNameList(const std::vector<FieldName>& fields);

// Whether the file at `path` is a regular file that begins with a
// manifest's first line, of any version (ReadManifest refuses the ones it
// does not read); false for one that does not open, never waiting.
bool IsManifest(std::string_view path);

// Reads the manifest at `path` into `manifest`; "" or the reason it will
// not do, naming the file (and the line).
std::string ReadManifest(std::string_view path, Manifest& manifest);

// The manifest's text, by the format above.
std::string ManifestText(const Manifest& manifest);

// Writes `manifest` at `path` whole; "" or the reason, naming the file. A
// shard path or a field that the format cannot hold is refused before
// anything is written.
std::string WriteManifest(const std::string& path, const Manifest& manifest);

// The collection lock of the manifest at a path: an exclusive lock (flock)
// of the manifest's folder, since the manifest itself is replaced, not
// written in place. Taking it waits for the program that holds it; the lock
// goes with the object (or with the program, however it ends).
class CollectionLock {
 public:
  explicit CollectionLock(std::string_view manifestPath);
  ~CollectionLock();
  CollectionLock(const CollectionLock&) = delete;
  CollectionLock& operator=(const CollectionLock&) = delete;
  // "" when it is held, else why not, naming the folder.
  const std::string& Failure() const { return failure_; }

 private:
  int fd_ = -1;
  std::string failure_;
};

// The collection locks of several manifests at once, for a program that
// reads more than one: one lock for each folder among them, taken in the
// order of the folders' identities (device, then inode), so that two such
// programs never wait for each other in a circle. A folder that cannot be
// locked is left out.
class CollectionLocks {
 public:
  explicit CollectionLocks(std::span<const std::string> manifestPaths);

 private:
  std::vector<std::unique_ptr<CollectionLock>> locks_;
};

// Where a path of the manifest at `manifestPath` leads: relative to the
// manifest's folder.
std::string ShardPath(std::string_view manifestPath, std::string_view written);

// Whether the manifest at `path` now names other shards than `read`, an
// earlier reading of it: a zolconv run has put another collection in its
// place, whose shards a search opens instead (the old ones go once the new
// manifest is in place). False when it names the same shards, or does not
// read at all.
bool ShardsReplaced(std::string_view path, const Manifest& read);

// Why `shard` of the manifest at `manifestPath` would not open for
// searching, `opened` being its OpenForSearch: what that says, or for a
// shard whose data file is there and whose zoldex is not, that the zoldex is
// not built yet and how to build it.
std::string ShardOpenFailure(std::string_view manifestPath, const Shard& shard, const SearchOpening& opened);

// One member for each shard of the manifest at `manifestPath`, appended to
// `members` in order, each zoldex open for searching (OpenForSearch); ""
// or the first shard's reason it would not open. `records`, when given,
// gets the number of records each shard's data file holds.
std::string OpenShards(std::string_view manifestPath, const Manifest& manifest,
                       std::vector<CollectionMember>& members, std::vector<std::int64_t>* records = nullptr);

}  // namespace zolunit
