// Building every zoldex of a collection (zolunit/manifest.h):
//
//   zoldexp MANIFEST KEYSPEC   builds each shard's zoldex for the key spec
//   zoldexp MANIFEST           rebuilds each with the key spec it has
//
// The shards are built side by side, one process each (a build is one at a
// time in a process), as many at once as there are cores, each in the
// manifest's folder so that the names its header records are the
// manifest's, and each replaced whole as a single build is. No screen: one
// line on standard output for each shard built, one on standard error for
// each that is not. Once every shard is built the manifest is written again
// (whole), last, so that its time says when its collection was complete.
// The collection lock is held from the reading of the manifest to its
// writing, so that a zolconv run meanwhile cannot have its new manifest
// put back to this one, whose shards it removes.
// Exit status 0 when all are built, 1 when one is not.
#pragma once

#include <string>

// Builds the zoldexes of the collection at `manifestPath` for `keySpec`
// ("": the one each has); the exit status.
int BuildCollection(const std::string& manifestPath, const std::string& keySpec);
