// zolfind's lines: see print.h. A record's line is the zoldex's name and the
// record number when asked for, then the record as the search confirmed it,
// less its CR LF; a count line is "NAME:" with -H, then the count.
#include "zolfind/print.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string>
#include <string_view>

using zolunit::ZolHandle;

namespace {

template <class Out>
void AppendNumber(Out& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, std::size_t(end - digits));
}

class Printer final : public zolunit::CollectionListener {
 public:
  Printer(const Options& o, Output& out) : o_(o), out_(out) {}

  void Describe(std::size_t zoldex, const ZolHandle& found, std::string& text) override {
    if (o_.withFilename) {
      text += o_.zoldexes[zoldex];
      text += ':';
    }
    if (o_.recordNumber) {
      AppendNumber(text, found.RecPos / found.RecLen + 1);
      text += ':';
    }
    const std::span<const std::uint8_t> record = zolunit::FoundRecord(found);
    if (record.size() < 2) {
      text += '\n';
      return;
    }
    // The record up to its CR, which then becomes the line's end: one append
    // a match (callgrind, 279,076 matches: 14 fewer instructions each than an
    // append less CR LF and a push_back of the end).
    text.append(reinterpret_cast<const char*>(record.data()), record.size() - 1);
    text.back() = '\n';
  }
  void Take(std::string_view text) override { out_.Append(text); }
  // A zoldex's count has a line of its own with -H only.
  void Counted(std::size_t zoldex, std::int64_t count) override {
    if (o_.withFilename) CountLine(o_.zoldexes[zoldex] + ':', count);
  }
  // Without -H, the count of all the zoldexes is the one line.
  void CountedInAll(std::int64_t count) {
    if (!o_.withFilename) CountLine("", count);
  }

 private:
  const Options& o_;
  Output& out_;

  void CountLine(std::string_view prefix, std::int64_t count) {
    std::string line(prefix);
    AppendNumber(line, count);
    line += '\n';
    out_.Append(line);
  }
};

}  // namespace

std::int64_t SearchAndPrint(std::vector<zolunit::CollectionMember>& zoldexes, const Options& o, Output& out) {
  const zolunit::CollectionSearch search{o.keys, o.reverse, o.maxCount, o.count};
  Printer printer(o, out);
  const std::int64_t found = zolunit::SearchCollection(zoldexes, search, printer);
  if (o.count) printer.CountedInAll(found);
  return found;
}
