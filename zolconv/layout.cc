// Laying out rows as records: see layout.h.
#include "zolconv/layout.h"

#include <algorithm>

#include "zolunit/zolunit.h"

using zolunit::CtrlZ;
using zolunit::MaxRecLen;
using zolunit::ZolFields;

namespace {

constexpr int MinFieldWidth = 3;
constexpr int MaxFieldWidth = 256;

std::string LineText(std::int64_t line) { return "line " + std::to_string(line); }

int Length(const std::string& value) { return static_cast<int>(std::min<std::size_t>(value.size(), 1 << 30)); }

void CheckRows(const std::vector<Row>& rows) {
  for (const Row& row : rows)
    if (!row.values.empty() && !row.values[0].empty() && static_cast<unsigned char>(row.values[0][0]) == CtrlZ)
      throw Failure(LineText(row.line) + ": starts with a Ctrl-Z, which would end the data there");
}

std::size_t ColumnCount(const std::vector<Row>& rows, const Options& o) {
  std::size_t count = o.columnWidths.size();
  for (const Row& row : rows) {
    if (!o.columnWidths.empty() && row.values.size() > count)
      throw Failure(LineText(row.line) + ": " + std::to_string(row.values.size()) + " values, but -c gives " +
                    std::to_string(count) + " columns");
    count = std::max(count, row.values.size());
  }
  return count;
}

// The widths the data asks for: each column's longest value, at least 3.
std::vector<int> MeasuredWidths(const std::vector<Row>& rows, std::size_t count) {
  std::vector<int> widths(count, MinFieldWidth);
  for (const Row& row : rows)
    for (std::size_t i = 0; i < row.values.size(); ++i) widths[i] = std::max(widths[i], Length(row.values[i]));
  return widths;
}

void RefuseLongValues(const std::vector<Row>& rows, const Layout& layout, bool plain) {
  for (const Row& row : rows)
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      const int width = layout.columns[i].width;
      if (Length(row.values[i]) <= width) continue;
      const std::string what = plain ? "the line" : "value " + std::to_string(i + 1);
      throw Failure(LineText(row.line) + ": " + what + " is " + std::to_string(row.values[i].size()) +
                    " characters long, more than the width " + std::to_string(width) + " (-t cuts it)");
    }
}

Layout PlainLayout(const std::vector<Row>& rows, const Options& o) {
  int longest = 0;
  for (const Row& row : rows) longest = std::max(longest, Length(row.values[0]));
  const int width = o.width.value_or(longest);
  return {{{1, width}}, width};
}

Layout DelimitedLayout(const std::vector<Row>& rows, const Options& o) {
  const std::size_t count = ColumnCount(rows, o);
  const std::vector<int> widths = o.columnWidths.empty() ? MeasuredWidths(rows, count) : o.columnWidths;
  Layout layout;
  std::int64_t next = 1;
  for (std::size_t i = 0; i < count; ++i) {
    layout.columns.push_back({static_cast<int>(std::min<std::int64_t>(next, MaxRecLen)), widths[i]});
    next += widths[i] + 1;
  }
  const std::int64_t width = std::max<std::int64_t>(next - 2, 0);
  if (width > MaxTextWidth)
    throw Failure("the columns take " + std::to_string(width) + " characters, more than a record holds (" +
                  std::to_string(MaxTextWidth) + ")");
  layout.width = static_cast<int>(width);
  if (o.width) {
    if (*o.width < layout.width)
      throw Failure("the columns take " + std::to_string(layout.width) + " characters, more than -w " +
                    std::to_string(*o.width));
    layout.width = *o.width;
  }
  return layout;
}

}  // namespace

Layout PlanLayout(const std::vector<Row>& rows, const Options& o) {
  CheckRows(rows);
  const bool plain = !o.delimiter;
  const Layout layout = plain ? PlainLayout(rows, o) : DelimitedLayout(rows, o);
  if (layout.width > MaxTextWidth)
    throw Failure("lines of " + std::to_string(layout.width) + " characters: a record holds at most " +
                  std::to_string(MaxTextWidth) + " (-w and -t cut them)");
  if (!o.truncate) RefuseLongValues(rows, layout, plain);
  return layout;
}

std::string KeySpecOf(const Layout& layout, const Options& o) {
  std::vector<int> keys = o.keyColumns;
  if (keys.empty())
    for (int i = 1; i <= std::min<int>(ZolFields, static_cast<int>(layout.columns.size())); ++i) keys.push_back(i);
  if (keys.size() > ZolFields) throw Failure("-k names more than seven columns");
  std::string keySpec;
  for (const int key : keys) {
    if (key > static_cast<int>(layout.columns.size()))
      throw Failure("-k names column " + std::to_string(key) + ", but there are " +
                    std::to_string(layout.columns.size()));
    const Column& column = layout.columns[key - 1];
    if (column.width < MinFieldWidth || column.width > MaxFieldWidth)
      throw Failure("column " + std::to_string(key) + " is " + std::to_string(column.width) +
                    " wide: a zol field is 3 to 256 columns (-k chooses the key columns, -c their widths)");
    if (!keySpec.empty()) keySpec += ',';
    keySpec += std::to_string(column.start) + '-' + std::to_string(column.start + column.width - 1);
  }
  return keySpec;
}

std::string WholeLineKeySpec(const Layout& layout) {
  if (layout.width < MinFieldWidth || layout.width > MaxFieldWidth) return "";
  return "1-" + std::to_string(layout.width);
}

std::string KeySpecNote(const Layout& layout, const Options& o) {
  const std::string width = "records of " + std::to_string(layout.width) + " columns";
  if (!o.delimiter && layout.width < MinFieldWidth)
    return width + ": no key spec, a zol field is at least 3 columns wide (-w widens the records)";
  if (!o.delimiter && layout.width > MaxFieldWidth)
    return width + ": no key spec for the whole line, a zol field is at most 256 columns wide (the key spec "
                   "1-256 indexes the first 256)";
  const int columns = static_cast<int>(layout.columns.size());
  if (!o.delimiter || !o.keyColumns.empty() || columns <= ZolFields) return "";
  const std::string first = std::to_string(ZolFields + 1);
  return (columns == ZolFields + 1 ? "column " + first + " is not a zol field"
                                   : "columns " + first + " to " + std::to_string(columns) + " are not zol fields") +
         ": a zoldex has at most seven, the first seven by default (-k chooses them)";
}

std::string FormatRecord(const Row& row, const Layout& layout) {
  std::string record(static_cast<std::size_t>(layout.width), ' ');
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    const Column& column = layout.columns[i];
    const std::size_t length = std::min<std::size_t>(row.values[i].size(), static_cast<std::size_t>(column.width));
    record.replace(static_cast<std::size_t>(column.start - 1), length, row.values[i], 0, length);
  }
  record += "\r\n";
  return record;
}
