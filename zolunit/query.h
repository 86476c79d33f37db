// A query as a value, and the search that walks a zoldex's matches of it.
//
// A query is one or more alternatives, each an AND of keys, and keys that
// exclude (none of them may match); a record matches when some alternative's
// keys all match and no excluding key does (or, inverted, when it does not).
// A key names a zol field and a text; its text matches anywhere in the field
// as typed, trailing blanks included, case-blind for the letters a to z
// unless matchCase; other bytes, those above 127 among them, are sought as
// they are. Whole word: the occurrence has no letter, digit, "_" or byte
// above 127 just before or after it in the field. Whole field: the field is
// the text followed by blanks only (trailing blanks of both are ignored).
// A regular expression (RE2's syntax, its text UTF-8) is sought in the
// field's text without its trailing blanks, so "^" is the field's first
// column and "$" the end of its text; case-blind (as RE2 folds letters)
// unless matchCase; whole word and whole field as for a text.
//
// The search narrows through the zoldex where it can: each alternative by
// the triplets its keys require (a regular expression's required literals,
// as RE2's prefilter gives them), the alternatives' candidate maps ORed, each
// bucket block read at most once a group however many keys want it; every
// candidate is confirmed on its record. Where an alternative requires no
// triplet (keys of one or two characters alone, an expression that requires
// nothing usable), the index cannot narrow it, and the search reads every
// record and tries that alternative on each, the others only on their
// candidates: the same results either way. An inverted selection reads every
// record too, and confirms only those the index leaves as candidates of the
// query it inverts (or which an alternative that does not narrow needs). Read, ReadKG and ReadKP keep their own key rules; this search
// leaves their state in the handle (Keys, the cursor, Found, Active) alone.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zolunit/zolunit.h"

namespace zolunit {

struct QueryKey {
  int field = 1;     // the zol field, 1..7
  std::string text;  // the bytes sought, or the expression
  bool wholeWord = false;
  bool wholeField = false;
  bool matchCase = false;
  bool regex = false;
};

struct QuerySpec {
  std::vector<std::vector<QueryKey>> alternatives;  // none: every record
  std::vector<QueryKey> excluded;
  bool invert = false;
};

// A key as typed: a zol field digit 1 to 7 and the text ("2Feath"), into
// `key`'s field and text. "" when it is one, else why not.
std::string ParseQueryKey(std::string_view typed, QueryKey& key);

// A query compiled for searching: copies share the compiled form, and
// threads may search with one at the same time.
class Query {
 public:
  // Compiles `request`; when a key cannot be used (no text, a field outside 1
  // to 7, an expression RE2 refuses) Error() names it and says why.
  explicit Query(const QuerySpec& request);
  ~Query();
  Query(const Query&);
  Query& operator=(const Query&);

  explicit operator bool() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  // Whether the record (its bytes from column 1, at least to the end of the
  // zol fields of `h`) matches, by the zol fields of `h`.
  bool Matches(const ZolHandle& h, std::span<const std::uint8_t> record) const;
  // Where in `record` the keys that make it match found their text, for
  // marking it: byte ranges [from, to), in order, none overlapping or
  // empty; none for a record that does not match, nor for an inverted
  // query (whose records match nothing).
  using Marks = std::vector<std::pair<std::size_t, std::size_t>>;
  Marks MarksIn(const ZolHandle& h, std::span<const std::uint8_t> record) const;
  // Whether a search narrows through the zoldex rather than reading every
  // record.
  bool Narrows() const;

  struct Compiled;
  const Compiled& compiled() const { return *compiled_; }

 private:
  std::shared_ptr<const Compiled> compiled_;
  std::string error_;
};

// What a search did.
struct QueryWalk {
  bool complete = true;          // ran off the end (false: the sink stopped it)
  bool scanned = false;          // read every record of the groups
  std::int64_t blocksRead = 0;   // bucket blocks read
  std::int64_t recordsTested = 0;  // confirmed against the keys
};

// Hands each match of `query` within `groups` (clamped to the zoldex's) of
// the handle, open for searching, to sink(context, recPos, record) in file
// order (lastFirst: last first), the record's RecLen bytes valid during the
// call, until sink returns false. During the call the handle's RecPos and
// FoundRecord tell the match too. A candidate record that cannot be read
// whole is damage: Crash 10 with DataName; a bucket block likewise, 65.
using QuerySink = bool (*)(void* context, std::int64_t recPos, std::span<const std::uint8_t> record);
QueryWalk SearchEach(ZolHandle& h, const Query& query, bool lastFirst, GroupRange groups, QuerySink sink,
                     void* context);
template <class Sink>
QueryWalk SearchEach(ZolHandle& h, const Query& query, bool lastFirst, GroupRange groups, Sink&& sink) {
  using Type = std::remove_reference_t<Sink>;
  return SearchEach(
      h, query, lastFirst, groups,
      [](void* s, std::int64_t recPos, std::span<const std::uint8_t> record) {
        return (*static_cast<Type*>(s))(recPos, record);
      },
      &sink);
}

}  // namespace zolunit
