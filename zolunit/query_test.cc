// The query search: what each key form matches, on a small table of cases,
// and every form against a plain scan of generated records (a matcher of
// the test's own), over several layouts and zoldexes, forward, backward and
// in parts, and over several zoldexes as one collection; the errors of keys
// that cannot be used.
#include "zolunit/query.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/zoldex_fixture.h"
#include "zolunit/collection.h"

namespace zolunit {
namespace {

// Keys are written as nested calls, such as Word(Re(K(2, "v.n"))): K gives field and text, and
// each wrapper below takes a key by value, sets one flag and hands it on, so the wrappers combine
// in any order.
QueryKey K(int field, std::string text) { return {field, std::move(text)}; }
QueryKey Word(QueryKey k) { return k.wholeWord = true, k; }
QueryKey Whole(QueryKey k) { return k.wholeField = true, k; }
QueryKey Exact(QueryKey k) { return k.matchCase = true, k; }
QueryKey Re(QueryKey k) { return k.regex = true, k; }

// A request with nothing excluded and no inversion. The outer list holds alternatives, of which
// one must match; an inner list holds the keys that must match together.
QuerySpec Any(std::vector<std::vector<QueryKey>> alternatives) { return {std::move(alternatives), {}, false}; }

// Runs the query and gives the records found as numbers from 1, in the order the walk reports
// them. Positions are byte offsets: with records of 28 bytes, position 56 is record 3. The sink
// returns true for each record, so nothing here ends the walk early.
std::vector<int> Search(ZolHandle& h, const Query& q, bool lastFirst = false, GroupRange groups = {1, 999},
                        QueryWalk* walk = nullptr) {
  std::vector<int> found;
  const QueryWalk w = SearchEach(h, q, lastFirst, groups, [&](std::int64_t recPos, std::span<const std::uint8_t>) {
    found.push_back(static_cast<int>(recPos / h.RecLen + 1));
    return true;
  });
  if (walk) *walk = w;
  return found;
}

// ---- The reference: a plain scan with a matcher of its own. ----

std::string Fold(std::string s) {
  // Folds only a to z, to upper case. Bytes of UTF-8 letters stay as they are, so "z\xC3\xBCr"
  // becomes "Z\xC3\xBCR" and still differs from "Z\xC3\x9CR", which is the rule for plain keys.
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return s;
}
// Takes blanks off the end only; leading blanks stay and count. A field of blanks becomes empty.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
// Bytes from 0x80 up count as word bytes, so a UTF-8 letter next to a match prevents a word bound.
// The cast comes first because std::isalnum is undefined for negative char values.
bool WordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || u == '_';
}
// Whether [from, to) of `s` has no word byte just outside it.
bool Bounded(const std::string& s, std::size_t from, std::size_t to) {
  // The ends of the text are bounds too. In "SMITHSON" the range [0, 5) fails, as "S" follows; in
  // "van smith" the range [4, 9) passes, with a blank before it and the end after it.
  return (from == 0 || !WordByte(s[from - 1])) && (to == s.size() || !WordByte(s[to]));
}

// The expression of a key, compiled once for the whole test.
const RE2& Expression(const QueryKey& k) {
  // The case flag is part of the map key, since one text compiles to two different expressions.
  // Entries are never removed, so the references handed out stay valid to the end of the program.
  static std::map<std::pair<std::string, bool>, std::unique_ptr<RE2>> compiled;
  auto& re = compiled[{k.text, k.matchCase}];
  if (!re) {
    RE2::Options o;
    o.set_case_sensitive(k.matchCase);
    re = std::make_unique<RE2>(k.text, o);
  }
  return *re;
}

// Decides one key on one record's text without using the index or the query code. Layout columns
// count from 1 with both ends included: columns 14 to 25 become substr(13, 12). A field the layout
// lacks has a start below 1 and reads as empty text, which an expression such as "^$" still
// matches.
bool ReferenceKey(const QueryKey& k, const Layout& layout, const std::string& text) {
  const int start = layout.start[static_cast<std::size_t>(k.field - 1)];
  const int end = layout.end[static_cast<std::size_t>(k.field - 1)];
  const std::string field = start < 1 ? "" : text.substr(static_cast<std::size_t>(start - 1),
                                                         static_cast<std::size_t>(end - start + 1));
  if (k.regex) {
    const RE2& re = Expression(k);
    // Expressions see the field without its padding, so "$" stands after the last character that
    // is not blank: "^smith$" matches "Smith" in a field of twelve columns.
    const std::string t = Trimmed(field);
    if (k.wholeField) return RE2::FullMatch(t, re);
    if (!k.wholeWord) return RE2::PartialMatch(t, re);
    // Some bounded piece is a match in its place ("^" and "$" still the
    // text's ends).
    for (std::size_t i = 0; i <= t.size(); ++i) {
      // Every start and end is tried, since the one match a plain search reports may be unbounded
      // while another, shorter or further on, is bounded. j begins at i, so an empty match counts
      // as well if no word byte touches it.
      for (std::size_t j = i; j <= t.size(); ++j) {
        if (Bounded(t, i, j) && re.Match(t, i, j, RE2::ANCHOR_BOTH, nullptr, 0)) return true;
      }
    }
    return false;
  }
  // Plain keys are sought in the padded field, so a blank typed at the end of a key can match
  // padding: "US " is found in "US" but not in "US,CA" or "USA".
  const std::string f = k.matchCase ? field : Fold(field);
  const std::string sought = k.matchCase ? k.text : Fold(k.text);
  // Both sides lose their trailing blanks here, so the key "us " equals the field "US" padded to
  // its width.
  if (k.wholeField) return Trimmed(f) == Trimmed(sought);
  // Written as a sum because the sizes are unsigned: f.size() - sought.size() would wrap round for
  // a key longer than its field, where the loop must not run at all.
  for (std::size_t i = 0; i + sought.size() <= f.size(); ++i) {
    // A hit that fails the word test does not end the search: in "SMITHSON SMITH" the key "smith"
    // fails at 0 and passes at 9.
    if (f.compare(i, sought.size(), sought) == 0 && (!k.wholeWord || Bounded(f, i, i + sought.size()))) return true;
  }
  return false;
}

bool Reference(const QuerySpec& q, const Layout& layout, const std::string& text) {
  // With no alternatives every record starts as a match, and the excluded keys alone decide.
  bool any = q.alternatives.empty();
  for (const auto& alternative : q.alternatives) {
    any = any || std::all_of(alternative.begin(), alternative.end(),
                             [&](const QueryKey& k) { return ReferenceKey(k, layout, text); });
  }
  // Exclusion comes before inversion, so an inverted query gives back the records that an excluded
  // key removed.
  for (const QueryKey& k : q.excluded) any = any && !ReferenceKey(k, layout, text);
  return any != q.invert;
}

// Numbers the records from 1 in ascending order, as Search does going forward, so that the two
// lists compare directly.
std::vector<int> Scan(const QuerySpec& q, const Layout& layout, const std::vector<std::string>& texts) {
  std::vector<int> found;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (Reference(q, layout, texts[i])) found.push_back(static_cast<int>(i + 1));
  }
  return found;
}

// ---- The table of cases. ----

class QueryCases : public ZoldexTest {};

// Fields 1-12 and 14-25 of 26-column records.
const Layout Small{28, {1, 14}, {12, 25}};

// Column 13 stays blank between the two fields and the second begins at offset 13. Widths are in
// bytes, so "z\xC3\xBCrich" fills seven columns. The 26 columns are two fewer than the record
// length in Small.
std::string Row(const std::string& one, const std::string& two) {
  std::string r = one;
  r.resize(13, ' ');
  r += two;
  r.resize(26, ' ');
  return r;
}

// Each expected list is checked against the query and also against the reference matcher, which is
// thereby tested itself before the generated tests rely on it.
TEST_F(QueryCases, EachKeyFormMatchesAsUsersMeanIt) {
  // The literal of row 5 is split because "e" is a hex digit and would otherwise be read as part
  // of the escape \xAA.
  const std::vector<std::string> rows = {
      Row("US,CA", "Smith"),          // 1
      Row("US", "SMITHSON"),          // 2
      Row("GB", "z\xC3\xBCrich"),     // 3 zürich
      Row("FR", "Z\xC3\x9CRICH"),     // 4 ZÜRICH
      Row("DE", "\xE2\x84\xAA" "elvin"),  // 5 Kelvin sign, then elvin
      Row("USA", "van smith"),        // 6
      Row("AU", "smith_jr"),          // 7
  };
  WriteFiles("T", rows, Small);
  ZolHandle h;
  Open(h, "T");
  struct Case {
    const char* what;
    QuerySpec request;
    std::vector<int> want;
  };
  // For the excluded keys: "smith" finds rows 1, 2, 6 and 7, "USA" removes 6 and "son" removes 2,
  // leaving 1 and 7. Expressions fold all letters and plain keys only a to z, so the same
  // "z\xC3\xBCrich" as an expression finds rows 3 and 4.
  const std::vector<Case> cases = {
      {"a two-character key anywhere in its field", Any({{K(1, "us")}}), {1, 2, 6}},
      {"a trailing blank typed counts", Any({{K(1, "US ")}}), {2}},
      {"a one-character key", Any({{K(1, ",")}}), {1}},
      {"bytes above 127 as typed", Any({{K(2, "z\xC3\xBCr")}}), {3}},
      {"only a to z are case-blind", Any({{K(2, "Z\xC3\xBCR")}}), {3}},
      {"match case", Any({{Exact(K(2, "Smith"))}}), {1}},
      {"whole word: not SMITHSON nor smith_jr", Any({{Word(K(2, "smith"))}}), {1, 6}},
      {"whole field, trailing blanks ignored", Any({{Whole(K(1, "us "))}}), {2}},
      {"alternatives", Any({{K(1, "GB")}, {K(1, "FR")}, {K(2, "smithson")}}), {2, 3, 4}},
      {"keys of an alternative all match", Any({{K(1, "US"), K(2, "smi")}}), {1, 2, 6}},
      {"excluded keys", {{{K(2, "smith")}}, {K(1, "USA"), K(2, "son")}, false}, {1, 7}},
      {"inverted", {{{K(2, "smith")}}, {}, true}, {3, 4, 5}},
      {"an expression within the field's text", Any({{Re(K(2, "^smith$"))}}), {1}},
      {"an expression is case-blind for every letter", Any({{Re(K(2, "z\xC3\xBCrich"))}}), {3, 4}},
      {"and k matches the Kelvin sign", Any({{Re(K(2, "^kelvin"))}}), {5}},
      {"an expression as a whole word", Any({{Word(Re(K(2, "smi.h")))}}), {1, 6}},
      {"an expression as the whole field", Any({{Whole(Re(K(2, "smith.*")))}}), {1, 2, 7}},
      {"an expression with match case", Any({{Exact(Re(K(2, "S[M]ITH")))}}), {2}},
  };
  for (const Case& c : cases) {
    const Query q(c.request);
    ASSERT_TRUE(q) << c.what << ": " << q.Error();
    EXPECT_EQ(Search(h, q), c.want) << c.what;
    EXPECT_EQ(Scan(c.request, Small, rows), c.want) << c.what << " (the reference)";
  }
}

// The index can narrow only if each alternative requires at least one run of three known bytes. A
// single alternative without one means that any record might match, so the records are scanned.
TEST_F(QueryCases, TheIndexNarrowsWhereATripletIsRequiredAndScansElsewhere) {
  WriteFiles("T", {Row("ABC", "DEF")}, Small);
  ZolHandle h;
  Open(h, "T");
  struct Case {
    QuerySpec request;
    bool narrows;
  };
  // "AB" is too short alone, but beside "DEF" in the same alternative it does no harm, as both
  // must match. "A.C" has no three fixed bytes in a row, while both branches of "(ABC|XYZ)" do.
  // Case-blind, "k" also matches the Kelvin sign and "s" the long s, whose bytes differ, so "kks"
  // yields no certain triplet until case is matched.
  const std::vector<Case> cases = {
      {Any({{K(1, "ABC")}}), true},
      {Any({{K(1, "AB")}}), false},
      {Any({{K(1, "AB"), K(2, "DEF")}}), true},
      {Any({{K(1, "ABC")}, {K(2, "DE")}}), false},  // one alternative without
      {{{{K(1, "ABC")}}, {}, true}, false},          // inverted
      {Any({{Re(K(1, "A.C"))}}), false},
      {Any({{Re(K(1, "(ABC|XYZ)"))}}), true},
      {Any({{Re(K(1, "kks"))}}), false},             // case-blind k and s
      {Any({{Exact(Re(K(1, "kks")))}}), true},
  };
  for (const Case& c : cases) {
    const Query q(c.request);
    QueryWalk walk;
    Search(h, q, false, {1, 1}, &walk);
    EXPECT_EQ(q.Narrows(), c.narrows) << c.request.alternatives[0][0].text;
    // What the query announces and what the walk did are checked separately, since either could
    // change without the other.
    EXPECT_EQ(walk.scanned, !c.narrows) << c.request.alternatives[0][0].text;
  }
}

// Marks are half-open byte ranges counted from 0 at the start of the record, not of the field.
// Field 2 begins at offset 13, so "SMI" in "smith smith" gives 13 to 16 and 19 to 22.
TEST_F(QueryCases, MarksAreWhereTheMatchingAlternativesKeysFoundTheirText) {
  const std::vector<std::string> rows = {Row("US,CA", "smith smith"), Row("GB", "van Smith")};
  WriteFiles("T", rows, Small);
  ZolHandle h;
  Open(h, "T");
  using Marks = Query::Marks;
  struct Case {
    const char* what;
    QuerySpec request;
    // An index into rows from 0, unlike the record numbers from 1 in the other tests.
    std::size_t row;
    Marks want;
  };
  // In "US,CA" the key "s," covers 1 to 3 and ",c" covers 2 to 4, which join as 1 to 4. In the
  // third case "GB" is found, but its alternative fails on "zzz", so it leaves no mark.
  const std::vector<Case> cases = {
      {"every place of a text", Any({{K(2, "SMI")}}), 0, {{13, 16}, {19, 22}}},
      {"keys of one alternative, overlaps joined", Any({{K(1, "s,"), K(1, ",c"), K(2, "ith")}}), 0,
       {{1, 4}, {15, 18}, {21, 24}}},
      {"only the alternatives that match", Any({{K(1, "GB"), K(2, "zzz")}, {K(2, "van")}}), 1, {{13, 16}}},
      {"an expression's match", Any({{Re(K(2, "sm.th$"))}}), 0, {{19, 24}}},
      {"a whole word expression without its bounds", Any({{Word(Re(K(2, "v.n")))}}), 1, {{13, 16}}},
      {"a whole field without its trailing blanks", Any({{Whole(K(1, "GB"))}}), 1, {{0, 2}}},
      {"none for a record that does not match", Any({{K(2, "jones")}}), 0, {}},
      {"none when inverted", {{{K(2, "jones")}}, {}, true}, 0, {}},
  };
  for (const Case& c : cases) {
    // Kept in a named string because the span passed below only points at its bytes.
    const std::string record = RecordBytes(rows[c.row]);
    const Query q(c.request);
    EXPECT_EQ(q.MarksIn(h, {reinterpret_cast<const std::uint8_t*>(record.data()), record.size()}), c.want)
        << c.what;
  }
}

// Needs no files: keys are checked when the query is built, before a handle is involved. K can
// carry field 8, which ParseQueryKey would refuse, so this reaches the query's own range check.
TEST(QueryErrors, AKeyThatCannotBeUsedIsNamedWithTheReason) {
  struct Case {
    QueryKey key;
    std::string error;
  };
  const std::vector<Case> cases = {
      {K(2, ""), "key \"2\": no text to seek"},
      {K(8, "abc"), "key \"8abc\": the zol field must be 1 to 7"},
      {Re(K(2, "Sm[ith")), "key \"2Sm[ith\": missing ]: [ith"},
      {Re(K(3, "a)")), "key \"3a)\": unexpected ): a)"},
  };
  for (const Case& c : cases) {
    // A usable key goes first, so the error has to name the second one. The line after it expects
    // the same words when the bad key is among the excluded.
    EXPECT_EQ(Query(Any({{K(1, "fine"), c.key}})).Error(), c.error);
    EXPECT_EQ(Query({{{K(1, "fine")}}, {c.key}, false}).Error(), c.error) << "excluded";
  }
  QueryKey key;
  // An empty result means success. The trailing blank must survive the parsing, as it counts in
  // the search.
  EXPECT_EQ(ParseQueryKey("2Feath ", key), "");
  EXPECT_EQ(key.field, 2);
  EXPECT_EQ(key.text, "Feath ");
  EXPECT_EQ(ParseQueryKey("9abc", key), "\"9abc\": a key is a zol field digit 1 to 7 and the text sought");
  EXPECT_EQ(ParseQueryKey("3", key), "\"3\": no text after the zol field digit");
}

// ---- Against the scan. ----

// Words for the generated fields: short and long, letters of either case,
// UTF-8 letters, the Kelvin sign and the long s, digits and "_".
const std::vector<std::string> Words = {
    "AB", "ab", "ABC", "abcd", "US", "CA", "SMITH", "smith", "Smithson", "x1", "a_b", "Z\xC3\x9CRICH", "z\xC3\xBCrich",
    "\xE2\x84\xAA" "ELVIN", "\xC5\xBFmith", "kelvin", "OR", "ORE", "MORE", ",", "-", "\xC3\xA9t\xC3\xA9", "12", "123",
};

// Joins words until the next one would not fit or a one in three draw stops it, then pads to the
// width in bytes. In a field of three columns a longer first word leaves the field blank.
std::string RandomField(std::mt19937& random, int width) {
  std::string f;
  while (true) {
    std::string word = Words[random() % Words.size()];
    const std::string gap = random() % 3 == 0 ? "," : " ";
    // Tested before the word is added, with one byte more for the gap: at width 10, "SMITH" and
    // "kelvin" would need 12, so the field keeps only "SMITH".
    if (f.size() + word.size() + (f.empty() ? 0 : 1) > static_cast<std::size_t>(width)) break;
    f += (f.empty() ? "" : gap) + word;
    if (random() % 3 == 0) break;
  }
  // The leading blank comes after the fit test, so in a full field the resize below cuts off the
  // last byte: "ABC" in three columns becomes " AB".
  if (random() % 5 == 0) f.insert(0, " ");
  f.resize(static_cast<std::size_t>(width), ' ');
  return f;
}

// Each draw moves the generator on, so one more or one fewer call to random() here changes all the
// records and queries that follow, and with them the counts the tests require at their end.
std::vector<std::string> RandomRecords(std::mt19937& random, const Layout& layout, int count) {
  std::vector<std::string> texts;
  for (int n = 0; n < count; ++n) {
    // Columns outside the fields keep their dots, so text taken past a field's end differs from
    // the blanks that pad a field.
    std::string text(static_cast<std::size_t>(layout.recLen - 2), '.');
    // The first start of 0 ends the layout, so fields must be filled from the front without gaps.
    for (int j = 0; j < ZolFields && layout.start[j] > 0; ++j) {
      const int width = layout.end[j] - layout.start[j] + 1;
      text.replace(static_cast<std::size_t>(layout.start[j] - 1), static_cast<std::size_t>(width),
                   RandomField(random, width));
    }
    texts.push_back(text);
  }
  return texts;
}

const std::vector<std::string> Expressions = {
    "SM[IY]TH", "^ab", "c$", "(AB|US)C", "[0-9]+", "Z.RICH", "kelvin", "x*", ".", "S.ITH$", "(?:ABC)+D?",
    "ORE|MORE", "^ *US", "mith", "\xC3\xA9t", "a_b|12", "^$", "SMITH(SON)?",
};

// Draws an expression from the list or a plain key, mostly cut from a real record so that many
// queries find something.
QueryKey RandomKey(std::mt19937& random, const Layout& layout, const std::vector<std::string>& texts) {
  int fields = 0;
  while (fields < ZolFields && layout.start[fields] > 0) ++fields;
  QueryKey k;
  // One time in twenty the range is one field wider, so the key may name a field the layout lacks;
  // both matchers must then treat it as empty.
  k.field = static_cast<int>(random() % static_cast<unsigned>(fields + (random() % 20 == 0 ? 1 : 0))) + 1;
  k.regex = random() % 4 == 0;
  k.wholeWord = random() % 5 == 0;
  k.wholeField = !k.wholeWord && random() % 8 == 0;
  k.matchCase = random() % 5 == 0;
  if (k.regex) {
    k.text = Expressions[random() % Expressions.size()];
    return k;
  }
  const std::string& text = texts[random() % texts.size()];
  // A key for the field beyond the layout still needs text, which is then taken from the last real
  // field.
  const int f = std::min(k.field, fields) - 1;
  const auto start = static_cast<std::size_t>(layout.start[f] - 1);
  const auto width = static_cast<std::size_t>(layout.end[f] - layout.start[f] + 1);
  if (k.wholeField) {
    k.text = text.substr(start, width);
    k.text.resize(Trimmed(k.text).size() + random() % 2);
  } else if (random() % 4 == 0) {
    k.text = Words[random() % Words.size()] + (random() % 3 == 0 ? " " : "");
  } else {
    const std::size_t length = 1 + random() % 6;
    // The inner min keeps the divisor at 1 or more: width 3 and length 6 give 3 - 2 = 1, so offset
    // 0. The text then runs past the field's end, giving a key that spans more than its field.
    k.text = text.substr(start + random() % (width - std::min(width - 1, length)), length);
  }
  // Empty text would be refused as an error, and the tests require each generated query to be
  // usable.
  if (k.text.empty() || Trimmed(k.text).empty()) k.text = "ab";
  // Half of the case-blind keys are folded, so that they often differ in case from the record they
  // came from.
  if (!k.matchCase && random() % 2 == 0) k.text = Fold(k.text);
  return k;
}

QuerySpec RandomQuery(std::mt19937& random, const Layout& layout, const std::vector<std::string>& texts) {
  QuerySpec q;
  const int alternatives = 1 + static_cast<int>(random() % 3);
  for (int a = 0; a < alternatives; ++a) {
    auto& keys = q.alternatives.emplace_back();
    const int count = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < count; ++k) keys.push_back(RandomKey(random, layout, texts));
  }
  // Draws of 0 and 1 give no excluded key, 2 gives one and 3 gives two, so about half of the
  // queries have none.
  for (int e = static_cast<int>(random() % 4); e >= 2; --e) q.excluded.push_back(RandomKey(random, layout, texts));
  q.invert = random() % 10 == 0;
  return q;
}

// Writes a query on one line for failure messages, for example " 1[AB]c --or 2[^ab]E --not 3[CA]
// -v".
std::string Describe(const QuerySpec& q) {
  const auto key = [](const QueryKey& k) {
    return std::to_string(k.field) + "[" + k.text + "]" + (k.regex ? "E" : "") + (k.wholeWord ? "w" : "") +
           (k.wholeField ? "x" : "") + (k.matchCase ? "c" : "");
  };
  std::string d;
  for (const auto& alternative : q.alternatives) {
    // The text is empty only before the first alternative, since each one adds at least one key;
    // the later ones are set off by "--or".
    d += d.empty() ? "" : " --or";
    for (const QueryKey& k : alternative) d.append(" ").append(key(k));
  }
  for (const QueryKey& k : q.excluded) d.append(" --not ").append(key(k));
  return d + (q.invert ? " -v" : "");
}

struct Generated {
  std::string name;
  Layout layout;
  int records;
};

class QueryAgainstScan : public ZoldexTest {
 protected:
  // Drops the handle's files from memory, so that a search reads them from
  // the disk, all at once ahead of its walk; false where they stay.
  static bool Evict(ZolHandle& h) {
    for (const console::File* file : {&h.IndexFile, &h.DataFile}) {
      // The data is written out first because POSIX_FADV_DONTNEED drops only clean pages; pages
      // not yet written would stay in memory.
      EXPECT_EQ(::fdatasync(file->Descriptor()), 0);
      EXPECT_EQ(::posix_fadvise(file->Descriptor(), 0, 0, POSIX_FADV_DONTNEED), 0);
    }
    // The advice can succeed and yet leave the pages, as on a file system held in memory, so the
    // index file is asked whether it is still there.
    return !h.IndexFile.InMemory(0, h.IndexFile.Size());
  }
};

TEST_F(QueryAgainstScan, EveryFormGivesTheScansRecordsForwardBackwardAndInParts) {
  // Fields of three columns, of a whole record, wide ones, several; one
  // zoldex of three groups, the last partly filled. Every other query finds
  // the files out of memory.
  const std::vector<Generated> zoldexes = {
      {"A", {42, {1, 12, 27}, {10, 25, 40}}, 9000},
      {"B", {22, {3, 6}, {5, 20}}, 3000},
      {"C", {262, {1}, {256}}, 600},
  };
  // A fixed seed lets a failing query be met again on the next run.
  std::mt19937 random(20261225);
  int matched = 0, narrowed = 0, evicted = 0;
  for (const Generated& z : zoldexes) {
    const std::vector<std::string> texts = RandomRecords(random, z.layout, z.records);
    // Rounds up, so a last group that is only partly filled is counted.
    const std::int32_t groups = (z.records + GroupRecords - 1) / GroupRecords;
    WriteFiles(z.name, texts, z.layout, groups);
    ZolHandle h;
    Open(h, z.name);
    for (int n = 0; n < 60; ++n) {
      const QuerySpec request = RandomQuery(random, z.layout, texts);
      const Query q(request);
      ASSERT_TRUE(q) << q.Error();
      const std::vector<int> want = Scan(request, z.layout, texts);
      const bool cold = n % 2 == 1;
      evicted += cold && Evict(h) ? 1 : 0;
      QueryWalk walk;
      EXPECT_EQ(Search(h, q, false, {1, groups}, &walk), want) << z.name << Describe(request);
      std::vector<int> parts;
      // The forward search has just read the files back into memory, so they are dropped again for
      // the backward one.
      if (cold) Evict(h);
      // Groups are taken from last to first, each searched backward, so the parts put end to end
      // must be the exact reverse of the forward list. This checks both the order and that no
      // record is lost or repeated at a group's edge.
      for (std::int32_t g = groups; g >= 1; --g) {
        const std::vector<int> part = Search(h, q, true, {g, g});
        parts.insert(parts.end(), part.begin(), part.end());
      }
      EXPECT_EQ(parts, std::vector<int>(want.rbegin(), want.rend())) << z.name << " backward" << Describe(request);
      matched += want.empty() ? 0 : 1;
      narrowed += walk.scanned ? 0 : 1;
    }
  }
  // The generated queries are worth their time: most find something, and
  // many narrow through the index.
  EXPECT_GT(matched, 90);
  EXPECT_GT(narrowed, 60);
  // The comparisons have run by now; the skip only reports that no search began with its files out
  // of memory.
  if (evicted == 0) GTEST_SKIP() << "files here stay in memory";
}

TEST_F(QueryAgainstScan, HundredsOfAlternativesReadEachBlockOnceAGroupAndConfirmOnlyTheirHits) {
  std::mt19937 random(7);
  const Layout layout{42, {1, 12, 27}, {10, 25, 40}};
  std::vector<std::string> texts = RandomRecords(random, layout, 9000);
  // The first six columns become a number unique to the record, 100000 to 108999, while the rest
  // of field 1 keeps its random text.
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i].replace(0, 6, std::to_string(100000 + i));
  WriteFiles("M", texts, layout, 3);
  ZolHandle h;
  Open(h, "M");
  // Customer numbers, some not there; with a second key in some
  // alternatives, a short one in others, and an excluded key; inverted.
  QuerySpec numbers, mixed;
  std::set<std::int32_t> buckets;
  for (int n = 0; n < 400; ++n) {
    // Drawn up to 111999, so about a quarter of the numbers belong to no record.
    const std::string number = std::to_string(100000 + random() % 12000);
    numbers.alternatives.push_back({K(1, number)});
    // Six digits hold four triplets: "100123" gives 100, 001, 012 and 123. The set counts a bucket
    // once however many numbers share it, which is what the limit on blocks read below depends on.
    for (std::size_t c = 0; c + 3 <= number.size(); ++c) buckets.insert(TripletBucket(number.substr(c, 3)));
    mixed.alternatives.push_back({K(1, number)});
    if (n % 3 == 0) mixed.alternatives.back().push_back(K(2, n % 2 ? "smith" : "ab"));
    if (n % 7 == 0) mixed.alternatives.back().push_back(Re(K(3, "(ORE|US)")));
  }
  mixed.excluded.push_back(K(3, "CA"));
  // Copied only now that both requests are complete; keys added to the originals later would not
  // reach the copies.
  QuerySpec inverted = numbers, open = mixed;
  inverted.invert = true;
  open.alternatives.push_back({K(2, "mo")});  // a short key: every record read for it alone
  for (const QuerySpec* each : {&numbers, &mixed, &inverted, &open}) {
    const QuerySpec& request = *each;
    const Query q(request);
    const std::vector<int> want = Scan(request, layout, texts);
    QueryWalk walk;
    EXPECT_EQ(Search(h, q, false, {1, 3}, &walk), want) << Describe(request);
    EXPECT_EQ(Search(h, q, true, {1, 3}), std::vector<int>(want.rbegin(), want.rend())) << Describe(request);
    EXPECT_EQ(walk.scanned, each == &inverted || each == &open);
    // The inverted request walks every record and yet must test fewer than 1000 of the 9000. The
    // open one has to test them all for its short key, and 10000 leaves no room for testing them
    // twice.
    EXPECT_LT(walk.recordsTested, each == &open ? 10000 : 1000) << Describe(request);
    if (each == &numbers) {
      // At most one block for each bucket in each of the three groups, however many of the 400
      // alternatives need it.
      EXPECT_LE(walk.blocksRead, 3 * static_cast<std::int64_t>(buckets.size()));
    }
  }
}

// The listing of a collection search: member and record number a line.
class Listed final : public CollectionListener {
 public:
  void Describe(std::size_t member, const ZolHandle& found, std::string& text) override {
    text += std::to_string(member) + ":" + std::to_string(found.RecPos / found.RecLen + 1) + "\n";
  }
  // Pieces are joined in the order they arrive, so the comparison covers the order of the listing
  // as well as its lines.
  void Take(std::string_view text) override { listing += text; }
  void Counted(std::size_t, std::int64_t) override {}
  std::string listing;
};

TEST_F(QueryAgainstScan, SeveralZoldexesListWhatScansOfEachFindInTurn) {
  const Layout layout{42, {1, 12, 27}, {10, 25, 40}};
  std::mt19937 random(20261226);
  std::vector<std::vector<std::string>> texts;
  std::vector<CollectionMember> members(3);
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Gives 2000, 5000 and 8000 records, so the members differ in size and a record number alone
    // does not tell them apart.
    const int records = 2000 + 3000 * static_cast<int>(i);
    texts.push_back(RandomRecords(random, layout, records));
    const std::string name = "S" + std::to_string(i);
    WriteFiles(name, texts.back(), layout, (records + GroupRecords - 1) / GroupRecords);
    Open(members[i].handle, name);
  }
  int matched = 0;
  for (int n = 0; n < 40; ++n) {
    // Key text comes from each member's records in turn, but every query runs over all three.
    const QuerySpec request = RandomQuery(random, layout, texts[n % 3]);
    CollectionSearch search;
    search.query.emplace(request);
    search.lastFirst = n % 2 == 1;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < members.size(); ++i) {
      for (const int r : Scan(request, layout, texts[i])) lines.push_back(std::to_string(i) + ":" + std::to_string(r) + "\n");
    }
    // Last first turns round the members as well as their records, so one reversal of the whole
    // list gives the order expected.
    if (search.lastFirst) std::reverse(lines.begin(), lines.end());
    std::string want;
    for (const std::string& line : lines) want += line;
    Listed listed;
    SearchCollection(members, search, listed);
    EXPECT_EQ(listed.listing, want) << (search.lastFirst ? "last first" : "") << Describe(request);
    matched += want.empty() ? 0 : 1;
  }
  EXPECT_GT(matched, 25);
}

// Going backward, the sink gets record 3 at 56 and record 2 at 28, then returns false because two
// are seen. Record 1 must not be reported, and the walk must say that it is not complete.
TEST_F(QueryAgainstScan, TheSinkStopsTheSearch) {
  WriteFiles("T", {Row("ABC", ""), Row("ABC", ""), Row("ABC", "")}, Small);
  ZolHandle h;
  Open(h, "T");
  std::vector<std::int64_t> seen;
  // The query is a temporary that lives until the end of this statement, which covers the whole
  // search.
  const QueryWalk walk = SearchEach(h, Query(Any({{K(1, "abc")}})), true, {1, 1},
                                    [&](std::int64_t recPos, std::span<const std::uint8_t> record) {
                                      EXPECT_EQ(std::string(record.begin(), record.begin() + 3), "ABC");
                                      seen.push_back(recPos);
                                      return seen.size() < 2;
                                    });
  EXPECT_FALSE(walk.complete);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{2 * 28, 28}));
}

}  // namespace
}  // namespace zolunit
