// zolfind's lines: see print.h. A record's line is the zoldex's name and the
// record number when asked for, each with a colon after it, then the record
// as the search confirmed it, less its CR LF, or the fields asked for,
// trimmed and separated by tabs; --json makes it an object, --csv a row
// under one header row. A count line is "NAME:" with -H, then the count.
// With --color the matched text of the record or fields, the name, the
// number and their colons are coloured (colors.h); JSON and CSV, read by
// programs, never are.
#include "zolfind/print.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "console/text.h"
#include "zolfind/colors.h"

using zolunit::ZolHandle;

namespace {

template <class Out>
void AppendNumber(Out& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, std::size_t(end - digits));
}

// The bytes of an item within a record (its text, CR LF not included).
std::string_view ItemBytes(const FieldItem& item, const ZolHandle& h, std::span<const std::uint8_t> record) {
  const int from = item.field ? h.FieldStart[item.field - 1] : item.from;
  const int to = std::min<int>(item.field ? h.FieldEnd[item.field - 1] : item.to, h.RecLen - 2);
  if (from < 1 || to < from) return {};
  return {reinterpret_cast<const char*>(record.data()) + from - 1, std::size_t(to - from + 1)};
}

// The length of the UTF-8 sequence at the start of `s`, or 0 when it is not
// one (an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t Utf8Length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto follows = [&](std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
      if (i >= s.size() || (b(i) & 0xC0) != 0x80) return false;
    }
    return true;
  };
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return follows(2) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!follows(3) || (c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!follows(4) || (c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

// A JSON string: quotes, backslashes and control characters escaped, and
// each byte that is not part of valid UTF-8 as the character of its code.
void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char Hex[] = "0123456789abcdef";
  const auto escaped = [&](unsigned c) {
    out += "\\u00";
    out += Hex[c >> 4];
    out += Hex[c & 15];
  };
  out += '"';
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    const std::size_t length = Utf8Length(s);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || length == 0) {
      escaped(c);
    } else {
      out.append(s.substr(0, length));
    }
    s.remove_prefix(length == 0 ? 1 : length);
  }
  out += '"';
}

// A CSV cell: quoted, its quotes doubled, when it holds a comma, a quote, CR
// or LF.
void AppendCsvCell(std::string& out, std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(s);
    return;
  }
  out += '"';
  for (const char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

class Printer final : public zolunit::CollectionListener {
 public:
  Printer(const Options& o, const std::vector<std::int64_t>& recordsBefore, Output& out)
      : o_(o), recordsBefore_(recordsBefore), out_(out), colors_(ColorsFrom(std::getenv("GREP_COLORS"))) {}

  void Describe(std::size_t zoldex, const ZolHandle& found, std::string& text) override {
    const std::span<const std::uint8_t> record = zolunit::FoundRecord(found);
    const std::int64_t number = recordsBefore_[zoldex] + found.RecPos / found.RecLen + 1;
    switch (o_.format) {
      case Format::Json: JsonLine(zoldex, found, record, number, text); break;
      case Format::Csv: CsvLine(zoldex, found, record, number, text); break;
      case Format::Lines:
        if (Line(zoldex, found, record, number, text)) return;
        break;
    }
    text += o_.format == Format::Csv ? std::string_view("\r\n") : std::string_view(&o_.lineEnd, 1);
  }
  void Take(std::string_view text) override { out_.Append(text); }
  // A zoldex's count has a line of its own with -H only.
  void Counted(std::size_t zoldex, std::int64_t count) override {
    if (o_.withFilename && !o_.quiet) CountLine(&o_.zoldexes[zoldex], count);
  }
  // Without -H, the count of all the zoldexes is the one line.
  void CountedInAll(std::int64_t count) {
    if (!o_.withFilename && !o_.quiet) CountLine(nullptr, count);
  }
  // The CSV header: the columns of the first zoldex's items.
  void CsvHeader() {
    std::string line = "zoldex,record";
    for (const FieldItem& item : o_.printed.front()) {
      line += ',';
      AppendCsvCell(line, item.name);
    }
    line += "\r\n";
    out_.Append(line);
  }

 private:
  const Options& o_;
  const std::vector<std::int64_t>& recordsBefore_;
  Output& out_;
  const Colors colors_;

  // A name or number before the record, and its colon.
  void Prefix(std::string& text, const std::string& sgr, std::string_view what) const {
    if (!o_.color) {
      text.append(what);
      text += ':';
      return;
    }
    AppendColored(text, colors_, sgr, what);
    AppendColored(text, colors_, colors_.separator, ":");
  }

  // Appends `piece`, bytes of `record`, its parts within `marks` (ranges of
  // the record, in order) coloured.
  void AppendMarked(std::string& text, std::span<const std::uint8_t> record, std::string_view piece,
                    const zolunit::Query::Marks& marks) const {
    if (piece.empty()) return;
    const auto from = static_cast<std::size_t>(piece.data() - reinterpret_cast<const char*>(record.data()));
    const std::size_t to = from + piece.size();
    std::size_t at = from;
    for (const auto& [start, end] : marks) {
      const std::size_t a = std::clamp(start, at, to), b = std::clamp(end, at, to);
      if (a == b) continue;
      text.append(piece.substr(at - from, a - at));
      AppendColored(text, colors_, colors_.match, piece.substr(a - from, b - a));
      at = b;
    }
    text.append(piece.substr(at - from));
  }

  // The line of a record; true when its end is appended too.
  bool Line(std::size_t zoldex, const ZolHandle& found, std::span<const std::uint8_t> record, std::int64_t number,
            std::string& text) {
    if (o_.withFilename) Prefix(text, colors_.name, o_.zoldexes[zoldex]);
    if (o_.recordNumber) {
      std::string digits;
      AppendNumber(digits, number);
      Prefix(text, colors_.number, digits);
    }
    const zolunit::Query::Marks marks = o_.color ? o_.query->MarksIn(found, record) : zolunit::Query::Marks{};
    if (!o_.fields.empty()) {
      const std::vector<FieldItem>& items = o_.printed[zoldex];
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += '\t';
        AppendMarked(text, record, console::WithoutBlanksAround(ItemBytes(items[i], found, record)), marks);
      }
      return false;
    }
    if (!o_.color && record.size() >= 2) {
      // The record up to its CR, which then becomes the line's end: one
      // append a match (callgrind, 279,076 matches: 14 fewer instructions
      // each than an append less CR LF and a push_back of the end).
      text.append(reinterpret_cast<const char*>(record.data()), record.size() - 1);
      text.back() = o_.lineEnd;
      return true;
    }
    const std::string_view line(reinterpret_cast<const char*>(record.data()),
                                record.size() - std::min<std::size_t>(record.size(), 2));
    AppendMarked(text, record, line, marks);
    return false;
  }

  void JsonLine(std::size_t zoldex, const ZolHandle& found, std::span<const std::uint8_t> record,
                std::int64_t number, std::string& text) {
    text += "{\"zoldex\":";
    AppendJsonString(text, o_.zoldexes[zoldex]);
    text += ",\"record\":";
    AppendNumber(text, number);
    for (const FieldItem& item : o_.printed[zoldex]) {
      text += ',';
      AppendJsonString(text, item.name);
      text += ':';
      AppendJsonString(text, console::WithoutBlanksAround(ItemBytes(item, found, record)));
    }
    text += '}';
  }

  void CsvLine(std::size_t zoldex, const ZolHandle& found, std::span<const std::uint8_t> record,
               std::int64_t number, std::string& text) {
    AppendCsvCell(text, o_.zoldexes[zoldex]);
    text += ',';
    AppendNumber(text, number);
    for (const FieldItem& item : o_.printed[zoldex]) {
      text += ',';
      AppendCsvCell(text, console::WithoutBlanksAround(ItemBytes(item, found, record)));
    }
  }

  // A count, after the zoldex's name when given.
  void CountLine(const std::string* name, std::int64_t count) {
    std::string line;
    if (name) Prefix(line, colors_.name, *name);
    AppendNumber(line, count);
    line += '\n';
    out_.Append(line);
  }
};

}  // namespace

std::int64_t SearchAndPrint(std::vector<zolunit::CollectionMember>& zoldexes,
                            const std::vector<std::int64_t>& recordsBefore, const Options& o, Output& out) {
  zolunit::CollectionSearch search;
  search.query = o.query;
  search.lastFirst = o.reverse;
  search.most = o.quiet ? std::optional<std::int64_t>(1) : o.maxCount;
  search.counting = o.count || o.quiet;
  Printer printer(o, recordsBefore, out);
  if (o.format == Format::Csv && !search.counting) printer.CsvHeader();
  const std::int64_t found = zolunit::SearchCollection(zoldexes, search, printer);
  if (o.count) printer.CountedInAll(found);
  return found;
}
