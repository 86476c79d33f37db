// The compiled form of a Query, shared by its matching (query.cc) and its
// search (query_search.cc); not part of the library's interface.
//
// Every key keeps what confirms it on a record and what narrows it through
// the zoldex: the buckets of the triplets its text requires, or, for an
// expression, the triplet buckets of each literal RE2's prefilter requires
// (its atoms) with the filter that tells, from the atoms a record holds,
// whether the expression may match there. A key narrows when it requires
// some triplet, and an alternative when one of its keys does. The index
// finds the candidates of the alternatives that narrow; those that do not
// (the open ones) are tried on every record, which is then read. An inverted
// query reads every record too, but confirms only the candidates and what
// the open alternatives need: the others match. Each alternative names its
// text keys' buckets once, together (the AND of their blocks is its map
// before its expressions narrow it further).
#pragma once

#include <cstdint>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zolunit/query.h"

namespace re2 {
class FilteredRE2;
class RE2;
}  // namespace re2

namespace zolunit {

struct Query::Compiled {
  struct Key {
    int field = 1;
    std::string text;  // upper-cased (a to z) when `fold`; trailing blanks cut for a whole field
    bool fold = true;
    bool wholeWord = false;
    bool wholeField = false;
    std::shared_ptr<const re2::FilteredRE2> filter;  // an expression's; its one RE2 confirms
    std::vector<std::int32_t> buckets;               // a text's triplets
    std::vector<std::vector<std::int32_t>> atoms;    // an expression's atoms' triplets
    bool narrows = false;
    // Whether the expression may match where exactly the atoms whose places
    // hold true are in the record.
    bool MayMatch(const std::vector<int>& presentAtoms) const;
  };
  std::vector<std::vector<Key>> alternatives;
  struct Narrowing {
    std::vector<std::int32_t> buckets;  // of its text keys that narrow, sorted, each once
    bool expressions = false;           // some expression key narrows it too
    bool Narrows() const { return expressions || !buckets.empty(); }
  };
  std::vector<Narrowing> narrowing;  // of each alternative
  std::vector<std::uint32_t> open;   // the alternatives that do not narrow
  std::vector<Key> excluded;
  bool invert = false;
  bool narrows = false;  // some alternative narrows
  int buckets = 0;  // the distinct buckets the keys that narrow name
};

// The zol fields of one record as the keys read them: each field's bytes as
// they stand, or with a to z upper-cased (made on first asking, in `folded`,
// which a search keeps from one record to the next: no allocation a record;
// the 500 commonest surnames over 1M records, 194 ms of CPU in place of
// 208, a short key alone 53 in place of 55, medians of 9 on a loaded
// machine).
class FieldTexts {
 public:
  FieldTexts(const ZolHandle& h, std::span<const std::uint8_t> record, std::string& folded);
  std::string_view Raw(int field) const;
  std::string_view Folded(int field);

 private:
  const ZolHandle& h_;
  std::span<const std::uint8_t> record_;
  std::string& folded_;  // the record, a to z upper-cased, once isFolded_
  bool isFolded_ = false;
};

inline auto AllAlternatives(const Query::Compiled& q) { return std::views::iota(std::size_t{0}, q.alternatives.size()); }

// Whether the key matches in the record's fields.
bool KeyMatches(const Query::Compiled::Key& key, FieldTexts& fields);

// Whether the record matches `q`, trying only the alternatives `tried`
// names (indexes of q.alternatives; AllAlternatives(q) for every one).
template <class Tried>
bool RecordMatches(const Query::Compiled& q, FieldTexts& fields, const Tried& tried) {
  bool any = q.alternatives.empty();
  for (const std::size_t a : tried) {
    if (any) break;
    any = true;
    for (const Query::Compiled::Key& key : q.alternatives[a]) {
      if (!KeyMatches(key, fields)) {
        any = false;
        break;
      }
    }
  }
  for (std::size_t k = 0; k < q.excluded.size() && any; ++k) any = !KeyMatches(q.excluded[k], fields);
  return any != q.invert;
}

}  // namespace zolunit
