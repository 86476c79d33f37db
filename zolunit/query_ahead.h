// A query's search of files not in memory, read ahead (read_ahead.h): the
// test of whether that pays, the read ahead for the query's narrowing, and
// the search that takes what was read. The library's own, not part of its
// interface.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "zolunit/query.h"
#include "zolunit/read_ahead.h"

namespace zolunit {

// Whether a search of `query` in `groups` of the handle would read from the
// disk, so that reading ahead pays: the query narrows through a few blocks
// a group, and a block of the range's last group that it reads is not in
// memory.
bool ReadsFromDisk(ZolHandle& h, const Query& query, GroupRange groups);
// Runs `ahead` for the narrowing of `query` (SearchAhead::Run).
void ReadQueryAhead(SearchAhead& ahead, const Query& query);

// SearchEach (query.h), with what was read ahead for the handle's zoldex,
// or null: then the search reads ahead itself when ReadsFromDisk.
QueryWalk SearchEach(ZolHandle& h, const Query& query, bool lastFirst, GroupRange groups, QuerySink sink,
                     void* context, const ZoldexAhead* ahead);
template <class Sink>
QueryWalk SearchEach(ZolHandle& h, const Query& query, bool lastFirst, GroupRange groups, Sink&& sink,
                     const ZoldexAhead* ahead) {
  using Type = std::remove_reference_t<Sink>;
  return SearchEach(
      h, query, lastFirst, groups,
      [](void* s, std::int64_t recPos, std::span<const std::uint8_t> record) {
        return (*static_cast<Type*>(s))(recPos, record);
      },
      &sink, ahead);
}

}  // namespace zolunit
