// Field names in zolfind's keys and output: see names.h.
#include "zolfind/names.h"

#include <algorithm>

#include "console/text.h"

using console::Quoted;
using zolunit::CollectionMember;
using zolunit::FieldName;
using zolunit::FieldNamed;
using zolunit::QueryKey;
using zolunit::ZolFields;
using zolunit::ZolHandle;

namespace {

std::string Columns(int from, int to) { return std::to_string(from) + "-" + std::to_string(to); }

// The zol field of `h` whose columns are `field`'s; 0 when none is.
int ZolFieldOf(const ZolHandle& h, const FieldName& field) {
  // Both ends must agree: a name for columns 7-24 does not match a zol field of columns 7-20. If
  // two zol fields have the same columns, the lower number is returned.
  for (int j = 1; j <= ZolFields; ++j)
    if (h.FieldStart[j - 1] == field.from && h.FieldEnd[j - 1] == field.to) return j;
  return 0;
}

// The field of the columns from-to in `names`; nullptr when none is.
const FieldName* FieldOfColumns(const std::vector<FieldName>& names, int from, int to) {
  const auto found = std::find_if(names.begin(), names.end(), [&](const FieldName& f) { return f.from == from && f.to == to; });
  // The pointer leads into `names` itself, so it holds only while that vector is left unchanged.
  return found == names.end() ? nullptr : &*found;
}

bool IsAName(const Options& o, std::string_view name) {
  // One zoldex having the name is enough here. NamedField then reports the first zoldex that lacks
  // it, which says more than that the name is unknown.
  return std::any_of(o.names.begin(), o.names.end(), [&](const auto& names) { return FieldNamed(names, name); });
}

// What is said of a name that no zoldex searched has: the names they have.
std::string Unknown(const Options& o, std::string_view name) {
  std::vector<FieldName> all;
  // The shards of a collection each carry the same manifest names, so a name already gathered is
  // passed over and listed once.
  for (const auto& names : o.names)
    for (const FieldName& f : names)
      if (!FieldNamed(all, f.name)) all.push_back(f);
  if (all.empty())
    return (o.zoldexes.size() == 1 ? o.zoldexes[0] + " has" : "the zoldexes searched have") +
           " no field names (zolconv --header keeps a CSV's)";
  return "no field is named " + Quoted(name) + " (the field names: " + zolunit::FieldNameList(all) + ")";
}

// The zol field that `name` stands for in every zoldex, into `field`; "" or
// why there is none.
std::string NamedField(const Options& o, const std::vector<CollectionMember>& zoldexes, std::string_view name,
                       int& field) {
  // 0 stands for no zoldex looked at yet, which the comparison of numbers below relies on.
  field = 0;
  for (std::size_t i = 0; i < zoldexes.size(); ++i) {
    const ZolHandle& h = zoldexes[i].handle;
    const std::string& zoldex = o.zoldexes[i];
    const FieldName* named = FieldNamed(o.names[i], name);
    if (!named) {
      return zoldex + " has no field named " + Quoted(name) +
             (o.names[i].empty() ? " (it has no field names)" : " (its field names: " + zolunit::FieldNameList(o.names[i]) + ")");
    }
    const int j = ZolFieldOf(h, *named);
    if (j == 0) {
      return "the field " + named->name + " (columns " + Columns(named->from, named->to) + ") is not a zol field of " +
             zoldex + " (its zol fields: " + ZolFieldListing(h, o.names[i]) + ")";
    }
    // A key holds one field number for all the zoldexes searched, so they must agree on it. Those
    // before this one all agreed with the first, which is why the message can name zoldexes[0].
    if (field != 0 && j != field) {
      return "the field " + named->name + " is zol field " + std::to_string(field) + " of " + o.zoldexes[0] +
             " but zol field " + std::to_string(j) + " of " + zoldex;
    }
    field = j;
  }
  return "";
}

// `key` made a key of the zol field its name stands for, when the text
// before its "=" is a field's name; "" or why not. `changed` is set when it
// was made so.
std::string Resolve(const Options& o, const std::vector<CollectionMember>& zoldexes, QueryKey& key, bool& changed) {
  // A leading digit may belong to a name: field 2 with the text "nd=X" is put together again as
  // "2nd=X" before the name is looked up.
  const std::string typed = key.field != 0 ? std::to_string(key.field) + key.text : key.text;
  const std::string_view name = std::string_view(typed).substr(0, typed.find('='));
  // A key with a field number that turns out to be no name stays as it was: "3a=b" still searches
  // zol field 3 for "a=b". Without a number there is nothing to fall back on, and it is an error.
  if (!HasNameForm(typed) || !IsAName(o, name)) {
    return key.field != 0 ? "" : "key " + Quoted(typed) + ": " + Unknown(o, name);
  }
  int field = 0;
  if (const std::string why = NamedField(o, zoldexes, name, field); !why.empty()) return "key " + Quoted(typed) + ": " + why;
  key.field = field;
  // `name` is a view into `typed`, not into key.text, so this assignment leaves it valid. For
  // "state=OHIO" the name has 5 characters and the text starts at 6, past the "=".
  key.text = typed.substr(name.size() + 1);
  changed = true;
  return key.text.empty() ? "key " + Quoted(typed) + ": no text after the field's name" : "";
}

// The zol fields `h` defines, as --fields would name them.
std::vector<FieldItem> DefinedFields(const ZolHandle& h) {
  std::vector<FieldItem> items;
  for (int j = 1; j <= ZolFields; ++j) {
    if (h.FieldStart[j - 1] != 0) items.push_back({j, 0, 0, std::to_string(j)});
  }
  return items;
}

// `item` (`given` by --fields) as the zoldex of `h` and `names` prints it,
// named; "" or why it is not one of its fields.
std::string Printed(FieldItem& item, bool given, const ZolHandle& h, const std::vector<FieldName>& names,
                    const Options& o) {
  // Only items given by --fields are looked up as names, and there a name wins over a digit or
  // columns. The defaults from DefinedFields are named by their digits, which must not be mistaken
  // for a field that happens to be named "2".
  if (const FieldName* named = given ? FieldNamed(names, item.name) : nullptr) {
    item = {0, named->from, named->to, named->name};
    return "";
  }
  if (item.field == 0 && item.from == 0) {
    return "--fields " + item.name + ": neither a zol field digit 1 to 7 nor columns FROM-TO (such as 7-24), and " +
           Unknown(o, item.name);
  }
  // For a zol field that `h` does not define, both ends are read from the header as they stand;
  // FieldError in main.cc refuses such an item afterwards.
  const int from = item.field != 0 ? h.FieldStart[item.field - 1] : item.from;
  const int to = item.field != 0 ? h.FieldEnd[item.field - 1] : item.to;
  if (const FieldName* named = FieldOfColumns(names, from, to)) item.name = named->name;
  return "";
}

}  // namespace

bool HasNameForm(std::string_view typed) {
  const std::size_t eq = typed.find('=');
  // Something must stand before the "=", so "=X" does not have the form of a name.
  return eq != std::string_view::npos && eq > 0;
}

std::string ResolveNamedKeys(Options& o, const std::vector<CollectionMember>& zoldexes) {
  bool changed = false;
  const auto resolve = [&](std::vector<QueryKey>& keys) {
    for (QueryKey& key : keys)
      if (std::string why = Resolve(o, zoldexes, key, changed); !why.empty()) return why;
    return std::string();
  };
  for (auto& alternative : o.request.alternatives)
    if (std::string why = resolve(alternative); !why.empty()) return why;
  if (std::string why = resolve(o.request.excluded); !why.empty()) return why;
  // The query is built from the request, so keys rewritten above make an earlier one stale. With
  // no key changed, a query already there is kept.
  if (changed || !o.query) o.query.emplace(o.request);
  return o.query->Error();
}

std::string ResolvePrinted(Options& o, const std::vector<CollectionMember>& zoldexes) {
  o.printed.clear();
  for (std::size_t i = 0; i < zoldexes.size(); ++i) {
    const ZolHandle& h = zoldexes[i].handle;
    // Each zoldex gets its own copy, in step with `zoldexes`, because one name may stand for
    // different columns in different collections; o.fields stays as given.
    std::vector<FieldItem>& items = o.printed.emplace_back(o.fields.empty() ? DefinedFields(h) : o.fields);
    for (FieldItem& item : items)
      if (std::string why = Printed(item, !o.fields.empty(), h, o.names[i], o); !why.empty()) return why;
  }
  return "";
}

std::string ZolFieldListing(const ZolHandle& h, const std::vector<FieldName>& names) {
  std::string listing;
  for (int j = 1; j <= ZolFields; ++j) {
    if (h.FieldStart[j - 1] == 0) continue;
    listing += (listing.empty() ? "" : ", ") + std::to_string(j);
    // With a name for zol field 2 only, the listing reads like "1, 2 state, 3".
    if (const FieldName* named = FieldOfColumns(names, h.FieldStart[j - 1], h.FieldEnd[j - 1])) listing += " " + named->name;
  }
  return listing;
}

std::string Statistics(std::string_view zoldex, const ZolHandle& h, const std::vector<FieldName>& names) {
  // The data file ends in one byte that belongs to no record: 5,000 records of 100 bytes make
  // 500,001 bytes, and (500,001 - 1) / 100 gives 5,000. A record length of 0 would divide by zero,
  // hence the test.
  const std::int64_t records = h.RecLen > 0 ? (h.DataFile.SeenSize() - 1) / h.RecLen : 0;
  std::string text = "Zoldex " + std::string(zoldex) + ":\n\t" + std::to_string(records) + " records of " +
                     std::to_string(h.RecLen) + " bytes, " + std::to_string(h.Groups) + (h.Groups == 1 ? " group\n" : " groups\n");
  for (int j = 1; j <= ZolFields; ++j) {
    if (h.FieldStart[j - 1] == 0) continue;
    text += "\tzol field " + std::to_string(j) + ", columns " + Columns(h.FieldStart[j - 1], h.FieldEnd[j - 1]);
    const FieldName* named = FieldOfColumns(names, h.FieldStart[j - 1], h.FieldEnd[j - 1]);
    text += named ? ": " + named->name + "\n" : "\n";
  }
  // Names whose columns match no zol field exactly were not shown by the loop above, even where
  // they overlap one, so they follow here.
  for (const FieldName& f : names)
    if (ZolFieldOf(h, f) == 0) text += "\tfield " + f.name + ", columns " + Columns(f.from, f.to) + ": not a zol field\n";
  return text;
}
