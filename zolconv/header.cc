// The header row's names: see header.h.
#include "zolconv/header.h"

#include <span>
#include <string>
#include <string_view>

#include "console/text.h"

namespace {

// The start of a failure's line for the header row.
std::string AtHeader(const Row& header) { return "line " + std::to_string(header.line) + " (the header): "; }

}  // namespace

// Columns are taken left to right, and `names` holds those already accepted, so of two equal names
// the later column is the one refused, with the earlier one's number in the message.
std::vector<zolunit::FieldName> HeaderNames(const Row& header, const Layout& layout) {
  const std::string where = AtHeader(header);
  // Must come before the loop, which uses the header's index on `layout.columns` as well.
  if (header.values.size() != layout.columns.size())
    throw LineFailure(where + std::to_string(header.values.size()) + " names, but the rows have " +
                  std::to_string(layout.columns.size()) + " columns");
  std::vector<zolunit::FieldName> names;
  for (std::size_t i = 0; i < header.values.size(); ++i) {
    const std::string name(console::WithoutBlanksAround(header.values[i]));
    const std::string column = "column " + std::to_string(i + 1) + "'s name \"" + name + "\": ";
    if (const std::string why = zolunit::FieldNameProblem(name); !why.empty()) throw LineFailure(where + column + why);
    // `same` points into `names`, so its distance from the start, plus 1, is the earlier column's
    // number; it is used before the next push_back could move the elements.
    if (const zolunit::FieldName* same = zolunit::FieldNamed(names, name))
      throw LineFailure(where + column + "the name of column " + std::to_string(same - names.data() + 1) +
                    " too (letter case aside)");
    const Column& c = layout.columns[i];
    // Both ends are inclusive: a column starting at 5 with width 10 is kept as 5 to 14.
    names.push_back({name, c.start, c.start + c.width - 1});
  }
  return names;
}

void CheckHeaderNames(const Row& header, const std::vector<zolunit::FieldName>& fields) {
  const std::string where = AtHeader(header);
  if (header.values.size() != fields.size())
    throw LineFailure(where + std::to_string(header.values.size()) + " names, but the collection has " +
                      std::to_string(fields.size()) + " named fields");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string name(console::WithoutBlanksAround(header.values[i]));
    // The span holds just the field at this place, so the right names in another order are
    // refused.
    if (zolunit::FieldNamed(std::span(fields).subspan(i, 1), name)) continue;
    throw LineFailure(where + "column " + std::to_string(i + 1) + "'s name \"" + name + "\": the collection's field " +
                      std::to_string(i + 1) + " is \"" + fields[i].name + "\"");
  }
}
