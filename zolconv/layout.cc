// Laying out rows as records: see layout.h.
#include "zolconv/layout.h"

#include <algorithm>

#include "zolunit/zolunit.h"

using zolunit::CtrlZ;
using zolunit::MaxRecLen;
using zolunit::ZolFields;

namespace {

// Turns rows of values into fixed-width records in two passes. In the first, a survey refuses rows
// that cannot fit the given widths and keeps the longest length seen in each column; surveys of
// separate parts can be merged before the plan fixes each column's start and width. In the second,
// each row is checked against that plan and then formatted, and the check has to come first
// because formatting indexes the columns by value without testing the count. The key spec and its
// note are derived from the finished plan alone.
constexpr int MinFieldWidth = 3;
constexpr int MaxFieldWidth = 256;

std::string LineText(std::int64_t line) { return "line " + std::to_string(line); }

// Capped at 2^30 so that the cast cannot turn a huge size negative; the capped length is still far
// wider than a record.
int Length(const std::string& value) { return static_cast<int>(std::min<std::size_t>(value.size(), 1 << 30)); }

void RefuseCtrlZ(const Row& row) {
  // The first value alone matters, since it is laid out from column 1; a Ctrl-Z that starts a
  // later value falls inside the record.
  if (!row.values.empty() && !row.values[0].empty() && static_cast<unsigned char>(row.values[0][0]) == CtrlZ)
    throw LineFailure(LineText(row.line) + ": starts with a Ctrl-Z, which would end the data there");
}

void RefuseMoreValues(const Row& row, std::size_t columns, const std::string& given) {
  if (row.values.size() > columns)
    throw LineFailure(LineText(row.line) + ": " + std::to_string(row.values.size()) + " values, but " + given + " " +
                  std::to_string(columns) + " columns");
}

void RefuseLongValue(const Row& row, std::size_t i, int width, bool plain) {
  if (Length(row.values[i]) <= width) return;
  const std::string what = plain ? "the line" : "value " + std::to_string(i + 1);
  throw LineFailure(LineText(row.line) + ": " + what + " is " + std::to_string(row.values[i].size()) +
                " characters long, more than the width " + std::to_string(width) + " (-t cuts it)");
}

void RefuseTooWide(int width) {
  if (width > MaxTextWidth)
    throw Failure("lines of " + std::to_string(width) + " characters: a record holds at most " +
                  std::to_string(MaxTextWidth) + " (-w and -t cut them)");
}

Layout DelimitedLayout(const std::vector<int>& widths, const Options& o) {
  Layout layout;
  std::int64_t next = 1;
  for (const int width : widths) {
    // The cap keeps the cast within int. It changes a start only when the columns already run past
    // a record, and the width test below then throws.
    layout.columns.push_back({static_cast<int>(std::min<std::int64_t>(next, MaxRecLen)), width});
    next += width + 1;
  }
  // After the loop `next` is two past the last column's end, one for the separating blank. Widths
  // 3, 10 and 5 move it through 1, 5, 16 and 22, giving 20; with no columns it is still 1, and max
  // turns -1 into 0.
  const std::int64_t width = std::max<std::int64_t>(next - 2, 0);
  if (width > MaxTextWidth)
    throw Failure("the columns take " + std::to_string(width) + " characters, more than a record holds (" +
                  std::to_string(MaxTextWidth) + ")");
  layout.width = static_cast<int>(width);
  if (o.width) {
    // For delimited text -w can only widen the record, adding blanks after the last column; it
    // does not narrow the columns, even with -t.
    if (*o.width < layout.width)
      throw Failure("the columns take " + std::to_string(layout.width) + " characters, more than -w " +
                    std::to_string(*o.width));
    layout.width = *o.width;
  }
  return layout;
}

}  // namespace

// A width that -w or -c gives is known before the rows, so a value longer
// than it is refused as its row is taken.
void LayoutSurvey::Take(const Row& row) {
  const Options& o = options_;
  ++rows_;
  RefuseCtrlZ(row);
  // Also keeps the index into `columnWidths` below within range.
  if (!o.columnWidths.empty()) RefuseMoreValues(row, o.columnWidths.size(), "-c gives");
  if (row.values.size() > widest_.size()) widest_.resize(row.values.size(), 0);
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    // The full length is kept even with -t, so plain text cut by -t but given no -w is still
    // planned at its longest line.
    widest_[i] = std::max(widest_[i], Length(row.values[i]));
    if (o.truncate) continue;
    if (!o.delimiter && o.width) RefuseLongValue(row, i, *o.width, true);
    if (!o.columnWidths.empty()) RefuseLongValue(row, i, o.columnWidths[i], false);
  }
}

// Sums and maxima do not depend on order, so parts may be merged in any order. The refusals are
// not repeated here: they belong to Take.
void LayoutSurvey::Merge(const LayoutSurvey& other) {
  rows_ += other.rows_;
  if (other.widest_.size() > widest_.size()) widest_.resize(other.widest_.size(), 0);
  for (std::size_t i = 0; i < other.widest_.size(); ++i) widest_[i] = std::max(widest_[i], other.widest_[i]);
}

Layout LayoutSurvey::Plan() const {
  const Options& o = options_;
  if (!o.delimiter) {
    // With no rows and no -w the width is 0, which is a valid plan.
    const int width = o.width.value_or(widest_.empty() ? 0 : widest_[0]);
    RefuseTooWide(width);
    return {{{1, width}}, width};
  }
  std::vector<int> widths = o.columnWidths;
  // With -c the measured widths are ignored. Without it, a column of empty values still gets 3, so
  // it can serve as a zol field.
  if (widths.empty())
    for (const int widest : widest_) widths.push_back(std::max(widest, MinFieldWidth));
  const Layout layout = DelimitedLayout(widths, o);
  // Needed after DelimitedLayout, which tests the columns' total before -w replaces it with a
  // possibly larger width.
  RefuseTooWide(layout.width);
  return layout;
}

void CheckFits(const Row& row, const Layout& layout, const Options& o) {
  RefuseCtrlZ(row);
  // Applies with -t too, which cuts long values but drops none: FormatRecord needs a column for
  // each value.
  RefuseMoreValues(row, layout.columns.size(), "the layout has");
  if (o.truncate) return;
  for (std::size_t i = 0; i < row.values.size(); ++i) RefuseLongValue(row, i, layout.columns[i].width, !o.delimiter);
}

std::string KeySpecOf(const Layout& layout, const Options& o) {
  std::vector<int> keys = o.keyColumns;
  // Without -k, two columns give keys 1 and 2, and nine give 1 to 7.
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
    // Ranges are inclusive and follow the order of -k, not of the record: keys 3 and 2 over widths
    // 3, 10 and 5 give "16-20,5-14".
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
  // Columns left out by an explicit -k were the user's choice, so they get no note.
  if (!o.delimiter || !o.keyColumns.empty() || columns <= ZolFields) return "";
  const std::string first = std::to_string(ZolFields + 1);
  return (columns == ZolFields + 1 ? "column " + first + " is not a zol field"
                                   : "columns " + first + " to " + std::to_string(columns) + " are not zol fields") +
         ": a zoldex has at most seven, the first seven by default (-k chooses them)";
}

void FormatRecord(const Row& row, const Layout& layout, std::string& record) {
  // Starting from all blanks supplies the padding, the gaps between columns and the missing values
  // of a short row.
  record.assign(static_cast<std::size_t>(layout.width), ' ');
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    const Column& column = layout.columns[i];
    // This min is what carries out -t; without -t, CheckFits has already refused a longer value.
    const std::size_t length = std::min<std::size_t>(row.values[i].size(), static_cast<std::size_t>(column.width));
    // Replaces as many characters as it inserts, so the record keeps its width and later columns
    // stay in place.
    record.replace(static_cast<std::size_t>(column.start - 1), length, row.values[i], 0, length);
  }
  record += "\r\n";
}
