// The query value: compiling its keys (texts and RE2 expressions, with the
// triplets each requires) and matching a record.
#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <bitset>

#include "console/text.h"
#include "zolunit/format.h"
#include "zolunit/query_compiled.h"

namespace zolunit {

using console::Quoted;
using console::WithoutTrailingBlanks;
using Key = Query::Compiled::Key;

namespace {

// The widest zol field: no text longer than it can match, so the triplets
// of a longer text's first columns are all it is narrowed by.
constexpr int WidestField = 256;

// A letter, a digit, "_" or a byte above 127 (part of a UTF-8 letter): what
// a whole word has not just before or after it.
bool IsWordByte(std::uint8_t c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The same set as RE2 sees it in UTF-8 text: a character outside it.
constexpr std::string_view NotWordClass = "[^0-9A-Za-z_\\x{80}-\\x{10FFFF}]";

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(FoldCase(static_cast<std::uint8_t>(c)));
  return u;
}

// The buckets of the triplets of `text` (its first WidestField bytes) that
// `usable(column)` accepts, by the triplet rule, the text taken as a record
// of one zol field spanning it.
template <class Usable>
std::vector<std::int32_t> TripletBuckets(std::string_view text, Usable&& usable) {
  std::vector<std::int32_t> buckets;
  const auto size = static_cast<std::int16_t>(std::min<std::size_t>(text.size(), WidestField));
  if (size < 3) return buckets;
  const std::array<std::int16_t, ZolFields> start{1}, end{size};
  ForEachTriplet(start, end, reinterpret_cast<const std::uint8_t*>(text.data()),
                 [&](int, int column, std::int32_t bucket) {
                   if (usable(column)) buckets.push_back(bucket);
                 });
  std::sort(buckets.begin(), buckets.end());
  buckets.erase(std::unique(buckets.begin(), buckets.end()), buckets.end());
  return buckets;
}

// The triplets an atom of an expression gives the index. An atom is
// lower-cased, by RE2's rule for any letter; only triplets of bytes below
// 128 are the record's bytes with a to z upper-cased, as the index holds
// them. A case-blind expression's k and s also match the Kelvin sign and the
// long s, which the index holds as other bytes: triplets with them are not
// required either.
std::vector<std::int32_t> AtomBuckets(std::string_view atom, bool caseBlind) {
  return TripletBuckets(atom, [&](int column) {
    for (int n = column - 1; n <= column + 1; ++n) {
      const auto c = static_cast<std::uint8_t>(atom[static_cast<std::size_t>(n)]);
      if (c >= 0x80 || (caseBlind && (c == 'k' || c == 's'))) return false;
    }
    return true;
  });
}

std::string Named(const QueryKey& key) {
  std::string named = "key ";
  return named.append(Quoted(std::to_string(key.field).append(key.text)));
}

// The expression as it is sought in a field's text: as given, or held to
// the whole text, or to whole words (the key's expression then the first
// group, for marking what it matched).
std::string Pattern(const QueryKey& key) {
  if (key.wholeField) return "^(?:" + key.text + ")$";
  if (!key.wholeWord) return key.text;
  const std::string bound(NotWordClass);
  return "(?:^|" + bound + ")(" + key.text + ")(?:$|" + bound + ")";
}

// Compiles an expression key into `k`: "" or RE2's reason.
std::string CompileExpression(const QueryKey& key, Key& k) {
  RE2::Options options;
  options.set_case_sensitive(key.matchCase);
  options.set_log_errors(false);
  if (const RE2 alone(key.text, options); !alone.ok()) return alone.error();
  auto filter = std::make_shared<re2::FilteredRE2>(3);
  int id = 0;
  filter->Add(Pattern(key), options, &id);
  std::vector<std::string> atoms;
  filter->Compile(&atoms);
  std::vector<int> alwaysThere;  // the atoms the index cannot tell
  for (std::size_t a = 0; a < atoms.size(); ++a) {
    k.atoms.push_back(AtomBuckets(atoms[a], !key.matchCase));
    if (k.atoms.back().empty()) alwaysThere.push_back(static_cast<int>(a));
  }
  k.filter = std::move(filter);
  k.narrows = !k.MayMatch(alwaysThere);
  return "";
}

// Compiles one key: "" or why it cannot be used, naming it.
std::string CompileKey(const QueryKey& key, Key& k) {
  if (key.field < 1 || key.field > ZolFields) return Named(key) + ": the zol field must be 1 to 7";
  if (key.text.empty()) return Named(key) + ": no text to seek";
  k.field = key.field;
  k.fold = !key.matchCase;
  k.wholeWord = key.wholeWord;
  k.wholeField = key.wholeField;
  if (key.regex) {
    const std::string why = CompileExpression(key, k);
    return why.empty() ? "" : Named(key) + ": " + why;
  }
  const std::string_view text = key.wholeField ? WithoutTrailingBlanks(key.text) : std::string_view(key.text);
  k.text = k.fold ? Upper(text) : std::string(text);
  k.buckets = TripletBuckets(text, [](int) { return true; });
  k.narrows = !k.buckets.empty();
  return "";
}

// Hands each place of the text key's text in `field` (read as the key
// reads it) to onPlace(at, size) until it returns true; whether one did.
template <class OnPlace>
bool ForEachPlace(const Key& k, std::string_view field, OnPlace&& onPlace) {
  if (k.wholeField) return WithoutTrailingBlanks(field) == k.text && onPlace(0, k.text.size());
  for (std::size_t at = field.find(k.text); at != std::string_view::npos; at = field.find(k.text, at + 1)) {
    const std::size_t after = at + k.text.size();
    if ((!k.wholeWord || ((at == 0 || !IsWordByte(static_cast<std::uint8_t>(field[at - 1]))) &&
                          (after == field.size() || !IsWordByte(static_cast<std::uint8_t>(field[after]))))) &&
        onPlace(at, k.text.size())) {
      return true;
    }
  }
  return false;
}

// The field's text an expression is sought in.
std::string_view ExpressionText(const Key& k, const FieldTexts& fields) {
  return WithoutTrailingBlanks(fields.Raw(k.field));
}

// Adds the places where the key found its text in the record to `marks`.
void AddMarks(const Key& k, FieldTexts& fields, std::span<const std::uint8_t> record, Query::Marks& marks) {
  const std::string_view raw = fields.Raw(k.field);
  if (raw.empty()) return;
  const auto base = static_cast<std::size_t>(raw.data() - reinterpret_cast<const char*>(record.data()));
  if (!k.filter) {
    ForEachPlace(k, k.fold ? fields.Folded(k.field) : raw, [&](std::size_t at, std::size_t size) {
      marks.emplace_back(base + at, base + at + size);
      return false;
    });
    return;
  }
  // A whole word's expression holds the key's own as its first group.
  const std::string_view text = ExpressionText(k, fields);
  const int groups = k.wholeWord ? 2 : 1;
  re2::StringPiece found[2];
  if (!k.filter->GetRE2(0).Match({text.data(), text.size()}, 0, text.size(), RE2::UNANCHORED, found, groups)) return;
  const re2::StringPiece& mark = found[groups - 1];
  const auto at = base + static_cast<std::size_t>(mark.data() - text.data());
  marks.emplace_back(at, at + mark.size());
}

}  // namespace

bool Key::MayMatch(const std::vector<int>& presentAtoms) const {
  std::vector<int> potential;
  filter->AllPotentials(presentAtoms, &potential);
  return !potential.empty();
}

std::string ParseQueryKey(std::string_view typed, QueryKey& key) {
  if (typed.empty() || typed[0] < '1' || typed[0] > '7') {
    return Quoted(typed) + ": a key is a zol field digit 1 to 7 and the text sought";
  }
  if (typed.size() == 1) return Quoted(typed) + ": no text after the zol field digit";
  key.field = typed[0] - '0';
  key.text = typed.substr(1);
  return "";
}

Query::Query(const QuerySpec& request) {
  auto q = std::make_shared<Compiled>();
  q->invert = request.invert;
  for (const auto& alternative : request.alternatives) {
    auto& keys = q->alternatives.emplace_back();
    auto& narrowing = q->narrowing.emplace_back();
    for (const QueryKey& key : alternative) {
      if (error_ = CompileKey(key, keys.emplace_back()); !error_.empty()) return;
      const Key& k = keys.back();
      if (!k.narrows) continue;
      narrowing.expressions = narrowing.expressions || k.filter;
      narrowing.buckets.insert(narrowing.buckets.end(), k.buckets.begin(), k.buckets.end());
    }
    if (keys.empty()) error_ = "an alternative without keys";
    if (!error_.empty()) return;
    std::sort(narrowing.buckets.begin(), narrowing.buckets.end());
    narrowing.buckets.erase(std::unique(narrowing.buckets.begin(), narrowing.buckets.end()), narrowing.buckets.end());
    q->narrows = q->narrows || narrowing.Narrows();
    if (!narrowing.Narrows()) q->open.push_back(static_cast<std::uint32_t>(q->alternatives.size() - 1));
  }
  for (const QueryKey& key : request.excluded) {
    if (error_ = CompileKey(key, q->excluded.emplace_back()); !error_.empty()) return;
  }
  std::bitset<ZolBuckets + 1> named;
  const auto name = [&](const std::vector<std::int32_t>& buckets) {
    for (const std::int32_t b : buckets) named[static_cast<std::size_t>(b)] = true;
  };
  for (const auto& keys : q->alternatives) {
    for (const Key& k : keys) {
      if (!k.narrows) continue;
      name(k.buckets);
      std::for_each(k.atoms.begin(), k.atoms.end(), name);
    }
  }
  q->buckets = static_cast<int>(named.count());
  compiled_ = std::move(q);
}

Query::~Query() = default;
Query::Query(const Query&) = default;
Query& Query::operator=(const Query&) = default;

bool Query::Narrows() const {
  return compiled_ && compiled_->narrows && compiled_->open.empty() && !compiled_->invert;
}

bool Query::Matches(const ZolHandle& h, std::span<const std::uint8_t> record) const {
  if (!compiled_) return false;
  std::string folded;
  FieldTexts fields(h, record, folded);
  return RecordMatches(*compiled_, fields, AllAlternatives(*compiled_));
}

Query::Marks Query::MarksIn(const ZolHandle& h, std::span<const std::uint8_t> record) const {
  Marks marks;
  if (!compiled_ || compiled_->invert) return marks;
  std::string folded;
  FieldTexts fields(h, record, folded);
  if (!RecordMatches(*compiled_, fields, AllAlternatives(*compiled_))) return marks;
  for (const auto& alternative : compiled_->alternatives) {
    if (!std::all_of(alternative.begin(), alternative.end(), [&](const Key& k) { return KeyMatches(k, fields); })) {
      continue;
    }
    for (const Key& k : alternative) AddMarks(k, fields, record, marks);
  }
  std::sort(marks.begin(), marks.end());
  Marks merged;
  for (const auto& mark : marks) {
    if (mark.first == mark.second) continue;
    if (!merged.empty() && mark.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, mark.second);
    } else {
      merged.push_back(mark);
    }
  }
  return merged;
}

FieldTexts::FieldTexts(const ZolHandle& h, std::span<const std::uint8_t> record, std::string& folded)
    : h_(h), record_(record), folded_(folded) {}

std::string_view FieldTexts::Raw(int field) const {
  const int start = h_.FieldStart[static_cast<std::size_t>(field - 1)];
  const int end = std::min<int>(h_.FieldEnd[static_cast<std::size_t>(field - 1)], static_cast<int>(record_.size()));
  if (start < 1 || end < start) return {};
  return {reinterpret_cast<const char*>(record_.data()) + start - 1, static_cast<std::size_t>(end - start + 1)};
}

std::string_view FieldTexts::Folded(int field) {
  const std::string_view raw = Raw(field);
  if (raw.empty()) return raw;
  if (!isFolded_) {
    folded_.assign(reinterpret_cast<const char*>(record_.data()), record_.size());
    for (char& c : folded_) c = static_cast<char>(FoldCase(static_cast<std::uint8_t>(c)));
    isFolded_ = true;
  }
  return std::string_view(folded_).substr(static_cast<std::size_t>(raw.data() - reinterpret_cast<const char*>(record_.data())),
                                          raw.size());
}

bool KeyMatches(const Key& key, FieldTexts& fields) {
  if (!key.filter) {
    return ForEachPlace(key, key.fold ? fields.Folded(key.field) : fields.Raw(key.field),
                        [](std::size_t, std::size_t) { return true; });
  }
  const std::string_view text = ExpressionText(key, fields);
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), key.filter->GetRE2(0));
}

}  // namespace zolunit
