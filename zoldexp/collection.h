// Every zoldex of a collection (zolunit/manifest.h) at once:
//
//   zoldexp MANIFEST KEYSPEC           builds each shard's zoldex for the key spec
//   zoldexp MANIFEST                   rebuilds each with the key spec it has
//   zoldexp --append MANIFEST          indexes each shard's records added since
//                                      its zoldex last covered them; a shard
//                                      with no zoldex yet gets one built, with
//                                      the key spec of the first shard's that has
//   zoldexp --records LIST MANIFEST    indexes again the records listed, numbered
//                                      across the collection as zolfind -n
//                                      numbers them
//
// The shards are worked on side by side, one process each (a build is one
// at a time in a process), as many at once as there are cores the program
// may run on, each in the manifest's folder so that the names a header
// records are the manifest's. A build replaces its zoldex whole, an append
// or a reindex works in place by the library's batches and their locks.
// No screen: one line for each shard, in the manifest's order whatever order
// they end in, "ZOLDEX: built", "ZOLDEX: N records indexed" and so on, on
// standard output for a shard done and on standard error for one that is
// not ("zoldexp: FILE: reason"). Each shard's process is ended with the
// program: killed, it leaves every zoldex the old one or the complete new
// one (a build) or indexed in part with its old coverage count (an append),
// which the next --append completes. After a build of every shard the
// manifest is written again (whole), last, so that its time says when its
// collection was complete; the batches leave it as it is. Every form holds
// the collection lock (zolunit/manifest.h) from the reading of the manifest
// to its end, waiting for it first: a build, so that a zolconv run
// meanwhile cannot have its new manifest put back to this one, whose shards
// it removes; an append or a reindex, so that no zolconv run or build
// replaces or removes the shards it works on, nor renumbers the records of
// its list. The shards' processes share the lock with the program. zolconv
// --append, which holds the lock too, indexes its records through the
// library in processes of its own, never through zoldexp, which would wait
// for it. Exit status 0 when every shard is done, 1 when one is not.
#pragma once

#include <string>

int BuildCollection(const std::string& manifestPath, const std::string& keySpec);
int AppendToCollection(const std::string& manifestPath);
int ReindexInCollection(const std::string& list, const std::string& manifestPath);
