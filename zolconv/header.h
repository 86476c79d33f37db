// A delimited input's header row (--header): the names of its columns, not
// a record. Each value, trimmed of blanks, names the column at its place;
// the names are checked as a manifest keeps them (zolunit/manifest.h:
// non-empty, at most 64 bytes, no control character, "=" or ",", no two the
// same with letter case aside), and a name that will not do is refused
// naming its column. The header names every column of the layout, no more
// and no fewer. Appended rows under a header (--append --header) have it
// checked against the names the collection keeps.
#pragma once

#include <vector>

#include "zolconv/layout.h"
#include "zolconv/rows.h"
#include "zolunit/manifest.h"

// The names of the layout's columns from `header`, each with its columns in
// the record; Failure when the header will not do.
std::vector<zolunit::FieldName> HeaderNames(const Row& header, const Layout& layout);
// An appended input's header: Failure unless it names `fields`, in order,
// letter case aside.
void CheckHeaderNames(const Row& header, const std::vector<zolunit::FieldName>& fields);
