// Input rows to records: the splitting of lines and values, the layout of the
// columns, the key spec and the refusals that name their line.
#include "zolconv/layout.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zolconv/rows.h"

namespace {

// Runs small texts through the real reader, the survey, the plan and the formatter, then compares
// whole records, key specs or failure messages. The helpers build on each other: text becomes
// rows, rows a layout, and both together records. A failure thrown at any of these stages is
// caught in one helper and returned as its message, so a refusal is tested by its exact wording.
Options Delimited(char delimiter) {
  Options o;
  o.delimiter = delimiter;
  return o;
}

// The rows of `text`, read as zolconv reads its input (from a file in memory).
std::vector<Row> RowsOf(const std::string& text, const Options& o) {
  const int fd = ::memfd_create("input", MFD_CLOEXEC);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Input takes a path, so the memory file is opened through /proc. That path names it only while
  // `fd` is open, hence the close comes after.
  Input input("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  // 12288 is 3 * (4094 + 2), the line limit Convert sets for delimited text. Used here for plain
  // text too, it lets a line of 4095 characters through the reader, so that Plan is what refuses
  // it.
  RowReader reader(input, {12288, false, 4094, 1000}, o.delimiter);
  std::vector<Row> rows;
  for (Row row; reader.Next(row);) rows.push_back(row);
  return rows;
}

// The survey holds a reference to `o`, which outlives it here.
Layout LayoutOf(const std::vector<Row>& rows, const Options& o) {
  LayoutSurvey survey(o);
  for (const Row& row : rows) survey.Take(row);
  return survey.Plan();
}

std::string Records(const std::string& text, const Options& o) {
  const std::vector<Row> rows = RowsOf(text, o);
  const Layout layout = LayoutOf(rows, o);
  std::string out, record;
  for (const Row& row : rows) {
    FormatRecord(row, layout, record);
    out += record;
  }
  return out;
}

// The message of the Failure that converting `text` throws, "" for none.
std::string FailureOf(const std::string& text, const Options& o) {
  try {
    const Layout layout = LayoutOf(RowsOf(text, o), o);
    // Called for its failures alone, as faults in -k and in key widths first show there. Plain
    // text skips it, so a line wider than a zol field is no failure.
    if (o.delimiter) KeySpecOf(layout, o);
    return "";
  } catch (const Failure& failure) {
    return failure.what();
  }
}

TEST(PlainText, LinesArePaddedToTheLongestOrTheGivenWidth) {
  // The empty line still becomes a record, all blanks, and the last line counts without a line
  // end.
  EXPECT_EQ(Records("ab\nabcd\n\nc", {}), "ab  \r\nabcd\r\n    \r\nc   \r\n");
  EXPECT_EQ(Records("ab\r\nabcd\r\n", {}), "ab  \r\nabcd\r\n");  // CR LF line ends read the same
  Options wide;
  wide.width = 6;
  EXPECT_EQ(Records("ab\nabcd\n", wide), "ab    \r\nabcd  \r\n");
  Options cut = wide;
  cut.width = 3;
  cut.truncate = true;
  EXPECT_EQ(Records("ab\nabcd\n", cut), "ab \r\nabc\r\n");
  EXPECT_EQ(Records("", {}), "");
}

TEST(DelimitedText, ColumnsAreAsWideAsTheirLongestValueOneBlankApart) {
  const Options o = Delimited(',');
  const std::string text = "1,Jones,Ohio\n22,\"Smith, Ann\",Texas\n333,Li\n";
  // The longest values are 3, 10 and 5 characters, so the columns start at 1, 5 and 16 and the
  // text is 20 wide; the last row has no third value and is blank there.
  EXPECT_EQ(Records(text, o),
            "1   Jones      Ohio \r\n"
            "22  Smith, Ann Texas\r\n"
            "333 Li              \r\n");
  const std::vector<Row> rows = RowsOf(text, o);
  EXPECT_EQ(KeySpecOf(LayoutOf(rows, o), o), "1-3,5-14,16-20");
  Options keys = o;
  keys.keyColumns = {3, 2};
  EXPECT_EQ(KeySpecOf(LayoutOf(rows, keys), keys), "16-20,5-14");
  Options widths = o;
  widths.columnWidths = {4, 12, 6};
  // Widths 4, 12 and 6 put the starts at 1, 6 and 19, one blank after each column's end.
  EXPECT_EQ(KeySpecOf(LayoutOf(rows, widths), widths), "1-4,6-17,19-24");
}

TEST(DelimitedText, QuotesAndTabs) {
  EXPECT_EQ(RowsOf("\"a\"\"b\",,\"\"\n", Delimited(','))[0].values, (std::vector<std::string>{"a\"b", "", ""}));
  EXPECT_EQ(RowsOf("a b\tc,d\n", Delimited('\t'))[0].values, (std::vector<std::string>{"a b", "c,d"}));
}

// The plain Ctrl-Z case splits its literal because the "b" after \x1a would otherwise be read as
// another hex digit. The 257-wide column fits a record and is refused only as a key.
TEST(Refusals, NameTheLineAndWhatTheRecordCannotHold) {
  Options narrow;
  narrow.width = 3;
  Options fixed = Delimited(',');
  fixed.columnWidths = {3, 3};
  Options tooManyKeys = Delimited(',');
  tooManyKeys.keyColumns = {1, 2, 3};
  Options wideKey = Delimited(',');
  struct Case {
    std::string text;
    Options options;
    std::string message;
  } cases[] = {
      {"ok\nabcd\n", narrow, "line 2: the line is 4 characters long, more than the width 3 (-t cuts it)"},
      {"ok\na\rb\n", {}, "line 2: a value holds a line break (CR or LF), which a record cannot hold"},
      {"ok\n\x1a"
       "b\n",
       {},
       "line 2: starts with a Ctrl-Z, which would end the data there"},
      {"a,b\n\x1a,b\n", Delimited(','), "line 2: starts with a Ctrl-Z, which would end the data there"},
      {"a,\"b\nc\",d\n", Delimited(','), "line 1: a value holds a line break (CR or LF), which a record cannot hold"},
      {"a,\"b\"c\n", Delimited(','), "line 1: text after the closing quote of value 2"},
      {"a,b\na,b,c\n", fixed, "line 2: 3 values, but -c gives 2 columns"},
      {"a,bcde\n", fixed, "line 1: value 2 is 4 characters long, more than the width 3 (-t cuts it)"},
      {"a,b\n", tooManyKeys, "-k names column 3, but there are 2"},
      {std::string(257, 'x') + "\n", wideKey,
       "column 1 is 257 wide: a zol field is 3 to 256 columns (-k chooses the key columns, -c their widths)"},
      {std::string(4095, 'x') + "\n", {}, "lines of 4095 characters: a record holds at most 4094 (-w and -t cut them)"},
  };
  // The start of the text is printed to tell which case failed, cut short because some run to
  // thousands of characters.
  for (const Case& c : cases) EXPECT_EQ(FailureOf(c.text, c.options), c.message) << c.text.substr(0, 20);
  // The same faults pass where the format can hold them.
  EXPECT_EQ(FailureOf("ok\nb\x1a\n", {}), "");
  // 4094 is the widest text accepted, one less than the refused case above.
  EXPECT_EQ(FailureOf(std::string(4094, 'x') + "\n", {}), "");
}

}  // namespace
