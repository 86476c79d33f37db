// zolfind's lines: see print.h. A record's line is the zoldex's name and the
// record number when asked for, then the record as the search confirmed it,
// less its CR LF (its matched text marked with --color), or the fields
// asked for, trimmed and separated by tabs; --json makes it an object,
// --csv a row under one header row. A count line is "NAME:" with -H, then
// the count.
#include "zolfind/print.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string>
#include <string_view>

using zolunit::ZolHandle;

namespace {

// grep's marks: bold red, the rest of the terminal line unchanged.
constexpr std::string_view MarkStart = "\033[01;31m\033[K";
constexpr std::string_view MarkEnd = "\033[m\033[K";

template <class Out>
void AppendNumber(Out& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, std::size_t(end - digits));
}

std::string_view Trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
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
      : o_(o), recordsBefore_(recordsBefore), out_(out) {}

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
    if (o_.lineEnd == '\0') {
      text += '\0';
    } else {
      text += o_.format == Format::Csv ? "\r\n" : "\n";
    }
  }
  void Take(std::string_view text) override { out_.Append(text); }
  // A zoldex's count has a line of its own with -H only.
  void Counted(std::size_t zoldex, std::int64_t count) override {
    if (o_.withFilename && !o_.quiet) CountLine(o_.zoldexes[zoldex] + ':', count);
  }
  // Without -H, the count of all the zoldexes is the one line.
  void CountedInAll(std::int64_t count) {
    if (!o_.withFilename && !o_.quiet) CountLine("", count);
  }
  // The CSV header: the columns of the first zoldex's items.
  void CsvHeader() {
    std::string line = "zoldex,record";
    for (const FieldItem& item : o_.printed.front()) {
      line += ',';
      AppendCsvCell(line, item.name);
    }
    line += o_.lineEnd == '\0' ? std::string_view("\0", 1) : std::string_view("\r\n");
    out_.Append(line);
  }

 private:
  const Options& o_;
  const std::vector<std::int64_t>& recordsBefore_;
  Output& out_;

  // The line of a record; true when its end is appended too.
  bool Line(std::size_t zoldex, const ZolHandle& found, std::span<const std::uint8_t> record, std::int64_t number,
            std::string& text) {
    if (o_.withFilename) {
      text += o_.zoldexes[zoldex];
      text += ':';
    }
    if (o_.recordNumber) {
      AppendNumber(text, number);
      text += ':';
    }
    if (!o_.fields.empty()) {
      const std::vector<FieldItem>& items = o_.printed[zoldex];
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += '\t';
        text.append(Trimmed(ItemBytes(items[i], found, record)));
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
    if (!o_.color) {
      text.append(line);
      return false;
    }
    std::size_t at = 0;
    for (const auto& [from, to] : o_.query->MarksIn(found, record)) {
      text.append(line.substr(at, from - at));
      text.append(MarkStart);
      text.append(line.substr(from, to - from));
      text.append(MarkEnd);
      at = to;
    }
    text.append(line.substr(at));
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
      AppendJsonString(text, Trimmed(ItemBytes(item, found, record)));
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
      AppendCsvCell(text, Trimmed(ItemBytes(item, found, record)));
    }
  }

  void CountLine(std::string_view prefix, std::int64_t count) {
    std::string line(prefix);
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
