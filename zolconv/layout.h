// Rows of values laid out as the records of a data file.
//
// The layout is measured over every row (a LayoutSurvey takes them one by
// one, holding only each column's widest value) and planned once all are
// seen; the rows are then written, each checked against it again.
//
// Plain text has one column, the line: its width is the longest line's, or
// the one -w gives. Delimited text has as many columns as its longest row;
// each column is as wide as its longest value and at least 3 (the narrowest
// zol field), or as wide as -c gives, and the columns follow one another one
// blank apart, from column 1. A row with fewer values has blanks in the
// others. A value longer than its column is refused, naming its line, unless
// -t asks for it to be cut.
//
// Every record holds its row's values, each padded with blanks to its column,
// the whole text padded with blanks to the record width, then CR LF. Its
// first byte is never a Ctrl-Z (that marks the end of the data), and the
// format holds at most MaxRecLen bytes a record; a data file holds at most
// MaxRecords records, more rows go to a collection's shards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zolconv/options.h"
#include "zolconv/rows.h"
#include "zolunit/zolunit.h"

inline constexpr std::int64_t MaxRecords = 999990;
inline constexpr int MaxTextWidth = zolunit::MaxRecLen - 2;  // a record's text, CR LF not counted

struct Column {
  int start;  // first column of the record text, from 1
  int width;
};

struct Layout {
  std::vector<Column> columns;
  int width = 0;  // of the record text, CR LF not counted
};

// What the layout needs from the rows, gathered row by row. Take throws
// Failure for a row that no layout could hold (a Ctrl-Z at its start, more
// values than -c gives columns, a value longer than -c or -w allows).
class LayoutSurvey {
 public:
  explicit LayoutSurvey(const Options& options) : options_(options) {}
  void Take(const Row& row);
  std::int64_t Rows() const { return rows_; }
  // Takes in what `other` took, as if its rows had been taken here.
  void Merge(const LayoutSurvey& other);
  // The layout of the rows taken, or Failure for what a data file cannot hold.
  Layout Plan() const;

 private:
  const Options& options_;
  std::int64_t rows_ = 0;
  std::vector<int> widest_;  // each column's longest value
};

// Failure when `row` does not fit `layout`: a value longer than its column
// (unless -t cuts it), more values than columns, a Ctrl-Z at its start.
void CheckFits(const Row& row, const Layout& layout, const Options& options);

// The key spec whose zol fields are the key columns (-k, by default the first
// seven), as zoldexp takes it: "1-5,7-18".
std::string KeySpecOf(const Layout& layout, const Options& options);

// The key spec that makes the whole line of plain text one zol field
// ("1-60"), "" when the record text is too narrow or too wide for one.
std::string WholeLineKeySpec(const Layout& layout);

// What is said beside the key spec, "" for nothing: for plain text with no
// key spec why there is none; for delimited text the columns that the
// default key columns (the first seven) leave out of the zol fields.
std::string KeySpecNote(const Layout& layout, const Options& options);

// Puts the record of `row` in `record`: its text and CR LF.
void FormatRecord(const Row& row, const Layout& layout, std::string& record);
