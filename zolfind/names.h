// The names of a collection's fields (its manifest's, zolunit/manifest.h) in
// zolfind's keys and output.
//
// A key "NAME=TEXT" seeks TEXT in the zol field whose columns are the named
// field's. Names come first: a key is a name key when the text before its
// first "=" is a field name of a collection searched (letter case aside),
// even when it begins with a zol field digit; any other key is a zol field
// digit and its text, as without names. So with a field named "2020" the key
// "2020=5" seeks 5 in that field, never "020=5" in zol field 2. A name key
// must find the same zol field in every zoldex searched: one without the
// name, or whose zol fields leave its columns out, is an error naming it.
// An item of --fields is a field name the same way, before a digit or
// columns. An item printed whose columns are a named field's (a zol field
// of that field's columns, say) is named by it in --json and --csv.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zolfind/options.h"
#include "zolunit/collection.h"
#include "zolunit/manifest.h"

// Whether `typed` may be a name key: some text, then "=".
bool HasNameForm(std::string_view typed);

// o.request's name keys made zol field keys, for the zoldexes (open, one for
// each of o.zoldexes and o.names), and o.query compiled again when one
// changed; "" or why not.
std::string ResolveNamedKeys(Options& o, const std::vector<zolunit::CollectionMember>& zoldexes);

// o.printed: for each zoldex the items --fields names (each name its
// columns), or every zol field it defines, each named by its field's name
// where it has one; "" or why an item cannot be found.
std::string ResolvePrinted(Options& o, const std::vector<zolunit::CollectionMember>& zoldexes);

// What -S lists of the zoldex `zoldex` open in `h`, as locate's -S lists a
// database: a line naming it, then tab-indented its records and groups, each
// zol field's columns and name, and each named field that is no zol field:
//   Zoldex c/people.1.zol:
//   	4000 records of 72 bytes, 1 group
//   	zol field 1, columns 1-5: id
//   	field code, columns 2-3: not a zol field
std::string Statistics(std::string_view zoldex, const zolunit::ZolHandle& h, const std::vector<zolunit::FieldName>& names);

// "1 id, 2 name, 3": the zol fields of `h`, each with the name of the field
// of its columns when there is one.
std::string ZolFieldListing(const zolunit::ZolHandle& h, const std::vector<zolunit::FieldName>& names);
