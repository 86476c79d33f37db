// Writing the check's report: see report.h. The human text lists at most a
// few of each kind of finding; the JSON lists them all.
#include "zolcheck/report.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "console/text.h"

namespace zolcheck {

namespace {

constexpr std::size_t MaxListed = 10;
// Up to this many groups the over-selection line shows each one; from 9 on it shows the three
// worst.
constexpr std::size_t MaxGroupsListed = 8;

std::string Number(std::int64_t n) { return std::to_string(n); }

// Rounds to the decimals asked for, and cuts the text at 63 characters rather than overrun the
// buffer. The decimal sign follows the C locale in force; the JSON numbers built from this need
// the '.' of the default "C" locale.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The cast comes before the division, since whole numbers would divide to 0: 1 of 8 gives 0.125. A
// whole of 0 gives 0, as a NaN would have no form in JSON.
double Share(std::int64_t part, std::int64_t whole) { return whole == 0 ? 0.0 : double(part) / double(whole); }

std::string Percent(std::int64_t part, std::int64_t whole) { return Fixed(100 * Share(part, whole), 2) + "%"; }

// These names are part of the JSON that scripts read, so they stay as they are even if an
// enumerator is renamed.
const char* KindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::Header: return "header";
    case FaultKind::DataFile: return "data_file";
    case FaultKind::Zoldex: return "zoldex";
    case FaultKind::Coverage: return "coverage";
    case FaultKind::Completeness: return "completeness";
  }
  // Reached just for a value outside the enumerators. With no default in the switch, a compiler
  // can warn when a new kind has no name here.
  return "";
}

// Stricter than ShownAsText: line ends and all bytes from 127 up are escaped too, so a triplet
// cannot break its line of the listing.
std::string Visible(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The two halves of the byte pick the digits: 0xE9 gives 14 and 9, so "\xe9". The byte must be
    // unsigned here, or one above 127 could index before the digits.
    if (u < 32 || u >= 127) out += "\\x" + std::string(1, "0123456789abcdef"[u >> 4]) + "0123456789abcdef"[u & 15];
    else out += c;
  }
  return out;
}

std::string MissedLine(const MissedRecord& m) {
  return "  record " + Number(m.record) + ": triplet " + console::Quoted(Visible(m.triplet)) + " at column " + Number(m.column) +
         " of zol field " + Number(m.field) + " has no bit in bucket " + Number(m.bucket) + "\n";
}

std::string BlockLine(const BlockShortfall& b) {
  return "  group " + Number(b.group) + ", bucket " + Number(b.bucket) + ": " + (b.empty ? "empty, " : "") +
         Number(b.missingBits) + (b.missingBits == 1 ? " record lacks its bit" : " records lack their bits") + "\n";
}

// The share for the whole zoldex comes first, then shares by group. A single group is not listed,
// as its figures would repeat the total.
std::string OverSelectionLine(const CheckReport& r) {
  std::string line =
      "over-selection: " + Percent(r.StaleBits(), r.SetBits()) + " of " + Number(r.SetBits()) + " set bits are stale";
  std::vector<GroupFigures> shown = r.groups;
  if (shown.size() > 1) {
    const bool worstOnly = shown.size() > MaxGroupsListed;
    if (worstOnly) {
      // Sorts a copy, so the report keeps its group order for the JSON. The order is by share, not
      // by count: 5 stale of 50 (10%) comes before 20 of 1000 (2%).
      std::sort(shown.begin(), shown.end(), [](const GroupFigures& a, const GroupFigures& b) {
        return Share(a.staleBits, a.setBits) > Share(b.staleBits, b.setBits);
      });
      shown.resize(3);
    }
    line += worstOnly ? " (worst groups:" : " (groups:";
    // Each += returns the line itself, so the parts go on from left to right, as in " 3 0.52%".
    for (const GroupFigures& g : shown) ((line += ' ') += Number(g.group) + ' ') += Percent(g.staleBits, g.setBits);
    line += ")";
  }
  return line + "; about " + Fixed(r.extraCandidatesPerQuery, 1) + " extra candidates per query\n";
}

// `line` must return a whole line with its own indent and line end. No items give no title either;
// 10 items are listed without a note, while 25 give "(the first 10 of 25)" and ten lines.
template <class Item, class Line>
std::string Listing(const std::string& title, const std::vector<Item>& items, Line line) {
  if (items.empty()) return "";
  std::string out =
      title +
      (items.size() > MaxListed ? " (the first " + Number(MaxListed) + " of " + Number(std::int64_t(items.size())) + ")"
                                : "") +
      ":\n";
  for (std::size_t i = 0; i < std::min(items.size(), MaxListed); ++i) out += line(items[i]);
  return out;
}

// Its records when it is whole records and the Ctrl-Z, else its bytes.
std::string DataFileSize(const CheckReport& r) {
  // The count is widened to 64 bits before it is multiplied. 5000 records of 72 bytes make 360001
  // bytes with the Ctrl-Z; a file of 360002 is shown in bytes. The header must be present, which
  // HeaderSummary checks before it calls this.
  if (r.dataBytes != std::int64_t{r.records} * r.header->RecLen + 1) return Number(r.dataBytes) + " bytes";
  return Number(r.records) + (r.records == 1 ? " record" : " records");
}

std::string HeaderSummary(const CheckReport& r) {
  if (!r.header) return "zoldex " + r.zoldexPath + "\n";
  const zolunit::HeaderValues& h = *r.header;
  return "zoldex " + r.zoldexPath + ": " + Number(h.Groups) + (h.Groups == 1 ? " group" : " groups") + ", records of " +
         Number(h.RecLen) + " bytes, zol fields " + zolunit::KeySpecOf(h.FieldStart, h.FieldEnd) + "\n" +
         "data file " + r.dataPath + ": " + DataFileSize(r) + "\n";
}

// JSON text: a string with its escapes.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') out += std::string("\\") + c;
    else if (u < 32 || u >= 127) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else out += c;
  }
  return out + "\"";
}

// `object` must return finished JSON, as its text goes in without further escaping. No items give
// "[]".
template <class Item, class Object>
std::string JsonArray(const std::vector<Item>& items, Object object) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + object(items[i]);
  return out + "]";
}

// A fraction from 0 to 1 where the text report has a percentage: 1 of 8 is 0.125000 here and
// 12.50% there.
std::string JsonShare(std::int64_t part, std::int64_t whole) { return Fixed(Share(part, whole), 6); }

std::string JsonHeader(const CheckReport& r) {
  if (!r.header) return "null";
  return "{\"groups\": " + Number(r.header->Groups) + ", \"record_length\": " + Number(r.header->RecLen) +
         ", \"key_spec\": " + Json(zolunit::KeySpecOf(r.header->FieldStart, r.header->FieldEnd)) + "}";
}

std::string JsonOverSelection(const CheckReport& r) {
  return "{\"set_bits\": " + Number(r.SetBits()) + ", \"stale_bits\": " + Number(r.StaleBits()) +
         ", \"stale_share\": " + JsonShare(r.StaleBits(), r.SetBits()) +
         ", \"extra_candidates_per_query\": " + Fixed(r.extraCandidatesPerQuery, 3) + ", \"groups\": " +
         JsonArray(r.groups,
                   [](const GroupFigures& g) {
                     return "{\"group\": " + Number(g.group) + ", \"set_bits\": " + Number(g.setBits) +
                            ", \"stale_bits\": " + Number(g.staleBits) +
                            ", \"stale_share\": " + JsonShare(g.staleBits, g.setBits) + "}";
                   }) +
         "}";
}

// The bytes of the files that a report quotes (a damaged header's, a
// record's) can be anything; control characters among them (C0, DEL, C1)
// would act on the terminal it is shown on, so they are shown as \xNN.
std::string ShownAsText(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Line ends pass, because this runs over the finished report with its own line ends in it.
    // Bytes from 0xA0 up pass as well.
    if ((byte < 0x20 && c != '\n') || (byte >= 0x7F && byte <= 0x9F)) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

// Warnings are printed but not counted in the verdict, so a report can carry one and still end
// "complete and sound". The verdict stays the last line.
std::string PlainReport(const CheckReport& r) {
  std::string out = HeaderSummary(r);
  for (const Fault& f : r.faults) out += "fault: " + f.text + "\n";
  for (const std::string& w : r.warnings) out += "warning: " + w + "\n";
  out += Listing("records a search would miss", r.missed, MissedLine);
  out += Listing("bucket blocks lacking bits", r.shortBlocks, BlockLine);
  if (!r.groups.empty()) out += OverSelectionLine(r);
  if (r.Clean()) return out + "complete and sound\n";
  return out + "NOT complete and sound: " + Number(std::int64_t(r.faults.size())) +
         (r.faults.size() == 1 ? " fault" : " faults") + (r.Repairable() ? " (--repair rebuilds the zoldex)" : "") +
         "\n";
}

}  // namespace

// Escaping the whole text at once covers paths, faults and warnings alike, so a line added to
// PlainReport needs no escaping of its own. Triplets already made visible hold printable
// characters and pass unchanged.
std::string HumanReport(const CheckReport& r) { return ShownAsText(PlainReport(r)); }

// The object ends with a line end in both returns, which the nesting below relies on. The report
// after a repair is written by the same function with no third report, so its own "repaired" is
// null and the nesting stops there.
std::string JsonReport(const CheckReport& r, const CheckReport* afterRepair) {
  std::string out = "{\"zoldex\": " + Json(r.zoldexPath) + ", \"data_file\": " + Json(r.dataPath) +
                    ", \"complete_and_sound\": " + (r.Clean() ? "true" : "false") +
                    ", \"repairable\": " + (r.Repairable() ? "true" : "false") + ", \"records\": " + Number(r.records) +
                    ", \"checked_records\": " + Number(r.checkedRecords) + ", \"header\": " + JsonHeader(r);
  out += ", \"faults\": " + JsonArray(r.faults, [](const Fault& f) {
           return "{\"kind\": " + Json(KindName(f.kind)) + ", \"text\": " + Json(f.text) + "}";
         });
  out += ", \"warnings\": " + JsonArray(r.warnings, Json);
  // Records are numbered from 1, so a first of 0 means that none is uncovered.
  out += ", \"uncovered\": " + (r.firstUncovered == 0 ? std::string("null")
                                                      : "{\"first\": " + Number(r.firstUncovered) +
                                                            ", \"last\": " + Number(r.lastUncovered) + "}");
  out += ", \"missed_records\": " + JsonArray(r.missed, [](const MissedRecord& m) {
           return "{\"record\": " + Number(m.record) + ", \"field\": " + Number(m.field) +
                  ", \"column\": " + Number(m.column) + ", \"triplet\": " + Json(m.triplet) +
                  ", \"bucket\": " + Number(m.bucket) + "}";
         });
  out += ", \"blocks_lacking_bits\": " + JsonArray(r.shortBlocks, [](const BlockShortfall& b) {
           return "{\"group\": " + Number(b.group) + ", \"bucket\": " + Number(b.bucket) +
                  ", \"missing_bits\": " + Number(b.missingBits) + ", \"empty\": " + (b.empty ? "true" : "false") + "}";
         });
  // Written even when there are no groups, unlike the line in the text report, so scripts find the
  // key in each report.
  out += ", \"over_selection\": " + JsonOverSelection(r);
  out += ", \"field_names\": " + JsonArray(r.fieldNames, [](const zolunit::FieldName& f) {
           return "{\"name\": " + Json(f.name) + ", \"from\": " + Number(f.from) + ", \"to\": " + Number(f.to) + "}";
         });
  if (!afterRepair) return out + ", \"repaired\": null}\n";
  std::string after = JsonReport(*afterRepair);
  after.pop_back();  // its line end
  return out + ", \"repaired\": " + after + "}\n";
}

}  // namespace zolcheck
