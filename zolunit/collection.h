// Searching a collection: several zoldexes, each open for searching, listed
// as if they were one file: member after member in the order given, each
// one's matches in file order (all reversed, last first, when asked), at
// most a given number of them in all. The members, and the groups of a
// large one, are searched at once on the cores available; the caller sees
// one listing, handed to it on its own thread in that order.
//
// The caller makes each match's text on the search's threads (Describe), so
// that the work of describing matches spreads over the cores too, and takes
// the text in listing order on its own thread (Take), whole matches at a
// time. The text found ahead of the part being taken waits, up to a few
// hundred MiB in all, until that part's is taken. Counting, the caller gets
// each member's count instead (Counted).
//
// A failure met on a search's thread (whatever the failure sink throws, or a
// CollectionFailure) is carried to the calling thread and thrown there once
// the text before it in the listing has been taken: the listing ends where a
// walk of the members one after another on the calling thread would have
// met it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zolunit/query.h"
#include "zolunit/zolunit.h"

namespace zolunit {

// A zoldex of a collection.
struct CollectionMember {
  ZolHandle handle;  // open for searching (OpenForSearch)
  // Handles that searches open on its files for threads of their own, kept
  // with the member so that a later search needs no new ones.
  std::deque<ZolHandle> more;
};

// What to find and list.
struct CollectionSearch {
  std::vector<std::string> keys;   // one to seven, as a handle's Keys take them
  // Searched for in place of the keys when given (SearchEach); the parts are
  // then cut as for keys that read only what is in memory.
  std::optional<Query> query;
  bool lastFirst = false;          // the listing reversed
  std::optional<std::int64_t> most;  // the matches listed in all, at most
  bool counting = false;           // each member's count, no text
};

// The caller's side of a collection search.
class CollectionListener {
 public:
  // Appends the text of a match to `text`: the record that `found`, a handle
  // on member `member`, has found (FoundRecord). Called on the search's
  // threads, several at once, each with a text of its own; it calls no
  // library operation but FoundRecord. Not called when counting.
  virtual void Describe(std::size_t member, const ZolHandle& found, std::string& text) = 0;
  // The text of whole matches, on the calling thread, in listing order.
  virtual void Take(std::string_view text) = 0;
  // Counting: the matches of `member`, at most `most` in all members before
  // it and it, on the calling thread in listing order; not for a member
  // whose walk met a failure, nor for any after it.
  virtual void Counted(std::size_t member, std::int64_t count) = 0;

 protected:
  ~CollectionListener() = default;
};

// A failure of the collection search itself: a handle for one of its
// threads would not open (the text saying why, naming the file), or no
// thread would start.
struct CollectionFailure {
  std::string text;
};

// Searches `members` (at least one) for `search`, handing the listing to
// `listener`; the number of matches listed or counted. Throws the first
// failure of the listing, as said above.
std::int64_t SearchCollection(std::vector<CollectionMember>& members, const CollectionSearch& search,
                              CollectionListener& listener);

}  // namespace zolunit
