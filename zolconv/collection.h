// Writing a collection (zolunit/manifest.h): the rows of one input as
// shards, data files of at most a shard's records each, filled in order,
// and the manifest at OUT that names them.
//
// Shard files are named from OUT less its extension (the stem) in the
// manifest's folder: shard K of generation 1 is "STEM.K.txt", of generation
// G from 2 on "STEM.gG.K.txt", each with its zoldex the same name ending in
// ".zol" (for zoldexp to build). A run over an installed manifest writes the
// generation after the highest its shards have, so that no new shard takes
// a name the installed manifest names.
//
// Order, for a re-run that fails part way (an error, a full disk, Ctrl-C,
// kill -9): the new shards are written whole, each under its new name (a
// zoldex left under that name, which could not index it, removed first);
// then the new manifest is put in place whole, in one step; only then are
// the old manifest's shards that the new one does not name removed (data
// files and zoldexes, shard by shard, the data file first, so that a shard
// half removed never looks like one not built yet; and only those that bear
// this collection's shard names: a shard the user named otherwise stays). Until the manifest is in
// place the old collection is whole and untouched; after it, the new one.
// An error or a termination signal before that removes the new shards
// written so far; kill -9 can leave some, which no manifest names and which
// the next run of the same generation replaces.
//
// The shards are written side by side, each by a process of its own that
// reads its rows from where the first reading found them to start; the run
// waits for all of them before it goes on or gives up.
//
// The collection lock (zolunit::CollectionLock) is held from the reading of
// the installed manifest to the end, so that runs over one folder take
// turns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zolconv/layout.h"
#include "zolconv/options.h"
#include "zolconv/rows.h"
#include "zolunit/manifest.h"

// A collection holds at most this many shards: their numbers take four digits.
inline constexpr std::int64_t MostShards = 9999;

// The rows of a collection: `count` rows of the input, shard k's (from 0)
// starting at starts[k].
struct ShardRows {
  Input& input;
  const InputLimits& limits;
  const std::vector<ReadingStart>& starts;
  std::int64_t count;
  std::int64_t perShard;
};

// Writes the rows as the collection at options.out, its manifest naming the
// columns `fields`; Failure for what stops it. The shards are written side
// by side, a process each, as many at once as there are cores.
void WriteCollection(const ShardRows& rows, const Layout& layout, const Options& options,
                     const std::vector<zolunit::FieldName>& fields);

// The names of one collection's shards, by the rule above, from OUT.
class ShardNames {
 public:
  explicit ShardNames(const std::string& out);
  std::string Name(int generation, std::int64_t shard, std::string_view extension) const;
  // Where a name of the manifest is, from the current folder.
  std::string Path(const std::string& name) const;
  // The generation of a shard named by this collection's rule ("STEM.K.txt"
  // or "STEM.gG.K.zol"), or none.
  std::optional<int> GenerationOf(std::string_view name) const;
  // The manifest's folder, "" (the current one) or ending in "/".
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  std::string base_;
};

// Removes the file at `path` if it is there; false with errno when it stays.
bool RemoveFile(const std::string& path);

// In a child process that zolconv forked (`parent` its pid): the child is
// stopped when its parent ends, so that a killed zolconv leaves no process
// of it writing on.
void StopWithParent(int parent);
