// Checking a zoldex against its data file: see check.h.
//
// The faults are found in the order the files are read: the header, its zol
// fields, the two file lengths, then group by group the records and their
// bits. The shared hold that opening takes on the header is kept for the
// whole check, so no IndexRecord changes the zoldex meanwhile (a record
// rewritten in the data file but not yet indexed is seen as it is: missed).
// A fault of the header or of the data file's framing ends the check before
// the bits, which could not be read right.
#include "zolcheck/check.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <span>

#include "console/files.h"
#include "console/text.h"
#include "zolunit/group_bits.h"
#include "zolunit/locks.h"
#include "zolunit/zolunit.h"

namespace zolcheck {

using console::Access;
using console::File;
using console::Quoted;
using zolunit::AddressOfRecord;
using zolunit::BucketBlockOffset;
using zolunit::CarriageReturn;
using zolunit::CtrlZ;
using zolunit::ForEachTriplet;
using zolunit::GroupBytes;
using zolunit::GroupRecords;
using zolunit::HeaderBuffSize;
using zolunit::HeaderValues;
using zolunit::LineFeed;
using zolunit::RecordAddress;
using zolunit::RecordOffset;
using zolunit::ZolBlockSize;
using zolunit::ZolBuckets;
using zolunit::ZolFields;

namespace {

constexpr std::size_t BucketBytes = std::size_t{ZolBuckets} * ZolBlockSize;  // a group's bucket blocks

std::string Number(std::int64_t n) { return std::to_string(n); }

void Add(CheckReport& r, FaultKind kind, std::string text) { r.faults.push_back({kind, std::move(text)}); }

// "cannot open WHAT: reason", right after `file` failed to open.
std::string CannotOpen(const File& file, const std::string& what) {
  const std::string_view reason = console::Describe(file.LastOpenFailure());
  return "cannot open " + what + ": " + (reason.empty() ? std::strerror(errno) : std::string(reason));
}

std::string FieldText(const HeaderValues& h, int j) {
  return "zol field " + Number(j + 1) + " (" + Number(h.FieldStart[j]) + "-" + Number(h.FieldEnd[j]) + ")";
}

// The header as the library reads it; nullopt, with the fault, when damaged.
std::optional<HeaderValues> ReadHeader(File& zoldex, CheckReport& r) {
  std::array<char, HeaderBuffSize> bytes{};
  if (zoldex.ReadFrom(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())) < HeaderBuffSize) {
    Add(r, FaultKind::Header,
        "the zoldex is " + Number(r.zoldexBytes) + " bytes, shorter than its " + Number(HeaderBuffSize) +
            "-byte header (the library stops with error 60)");
    return std::nullopt;
  }
  const zolunit::HeaderReading reading = zolunit::ParseHeader(bytes);
  const std::string_view text(bytes.data(), bytes.size());
  const int j = reading.damagedField - 1;
  std::string what;
  switch (reading.damageCode) {
    case 0: return reading.values;
    case 61: what = "the group count " + Quoted(text.substr(40, 6)) + " is not a number of 1 or more"; break;
    case 62: what = "the record length " + Quoted(text.substr(46, 6)) + " is not a number from 1 to 4096"; break;
    case 63:
      what =
          "the start column " + Quoted(text.substr(52 + 8 * j, 4)) + " of zol field " + Number(j + 1) + " is damaged";
      break;
    default:
      what = "the end column " + Quoted(text.substr(56 + 8 * j, 4)) + " of zol field " + Number(j + 1) + " is damaged";
      break;
  }
  Add(r, FaultKind::Header, "header: " + what + " (the library stops with error " + Number(reading.damageCode) + ")");
  return std::nullopt;
}

// A file whose header does not read is a damaged zoldex when it is a
// zoldex's length (whole groups, or cut inside the header); any other is not
// a zoldex at all (a data file given in its place).
bool HasAZoldexsLength(std::int64_t bytes) { return bytes < HeaderBuffSize || bytes % GroupBytes == 0; }

bool Defined(const HeaderValues& h, int j) { return h.FieldStart[j] != 0; }

// The zol fields against the record and one another; false when a field
// reaches past the record text, so that its triplets cannot be taken.
bool CheckFields(const HeaderValues& h, CheckReport& r) {
  bool inside = true;
  int defined = 0;
  for (int j = 0; j < ZolFields; ++j) {
    if (!Defined(h, j)) continue;
    ++defined;
    const int width = h.FieldEnd[j] - h.FieldStart[j] + 1;
    if (width < 3 || width > 256)
      Add(r, FaultKind::Header,
          "header: " + FieldText(h, j) + " is " + Number(width) + " columns wide; a zol field is 3 to 256 columns");
    if (h.FieldEnd[j] > h.RecLen - 2) {
      Add(r, FaultKind::Header,
          "header: " + FieldText(h, j) + " ends beyond the record text of " + Number(std::max(h.RecLen - 2, 0)) +
              " columns");
      inside = false;
    }
    for (int i = 0; i < j; ++i)
      if (Defined(h, i) && h.FieldStart[i] <= h.FieldEnd[j] && h.FieldStart[j] <= h.FieldEnd[i])
        r.warnings.push_back(FieldText(h, i) + " and " + FieldText(h, j) + " overlap");
  }
  if (defined == 0) Add(r, FaultKind::Header, "header: no zol field is defined");
  return inside && h.RecLen >= 2;
}

// The zoldex's groups that can be checked; a fault when its length is not
// the header's groups.
std::int32_t CheckZoldexLength(const HeaderValues& h, CheckReport& r) {
  const std::int64_t wholeGroups = r.zoldexBytes / GroupBytes;
  if (r.zoldexBytes % GroupBytes != 0)
    Add(r, FaultKind::Zoldex,
        "the zoldex is " + Number(r.zoldexBytes) + " bytes, not whole groups of " + Number(GroupBytes) +
            " bytes (its header says " + Number(h.Groups) + " groups)");
  else if (wholeGroups != h.Groups)
    Add(r, FaultKind::Zoldex,
        "the zoldex holds " + Number(wholeGroups) + " groups, its header says " + Number(h.Groups));
  return static_cast<std::int32_t>(std::min<std::int64_t>(wholeGroups, h.Groups));
}

// False, with the fault, when the data file is not whole records and the Ctrl-Z.
bool CheckDataLength(File& data, const HeaderValues& h, CheckReport& r) {
  std::uint8_t last = 0;
  const bool endsWithCtrlZ =
      r.dataBytes > 0 && data.ReadFrom(r.dataBytes - 1, std::span(&last, 1)) == 1 && last == CtrlZ;
  const bool wholeRecords = r.dataBytes > 0 && (r.dataBytes - 1) % h.RecLen == 0;
  const std::int64_t committed =
      wholeRecords ? zolunit::CommittedDataSize(data.Descriptor(), r.dataBytes, h.RecLen, 0) : r.dataBytes;
  if (committed >= 0 && committed < r.dataBytes) {
    Add(r, FaultKind::DataFile,
        "the data file ends with an append cut off after record " + Number((committed - 1) / h.RecLen) + ": " +
            Number((r.dataBytes - committed) / h.RecLen) +
            " records not yet committed, which searches and appends leave alone; 'zolconv --append' of no rows "
            "cuts them off");
    return false;
  }
  if (!endsWithCtrlZ || !wholeRecords) {
    Add(r, FaultKind::DataFile,
        "the data file is " + Number(r.dataBytes) + " bytes, not whole records of " + Number(h.RecLen) +
            " bytes and the closing Ctrl-Z");
    return false;
  }
  r.records = static_cast<std::int32_t>(std::min<std::int64_t>((r.dataBytes - 1) / h.RecLen, INT32_MAX));
  return true;
}

// Records past the zoldex's groups, or past its coverage count (`counted`,
// -1 for none), which no search reads whatever bits they have.
void CheckCoverage(std::int32_t groups, std::int32_t counted, CheckReport& r) {
  const std::int64_t inGroups = std::int64_t{groups} * GroupRecords;
  const std::int64_t covered = counted >= 0 ? std::min<std::int64_t>(counted, inGroups) : inGroups;
  if (r.records <= covered) return;
  r.firstUncovered = static_cast<std::int32_t>(covered + 1);
  r.lastUncovered = r.records;
  const std::string records = "records " + Number(r.firstUncovered) + " to " + Number(r.lastUncovered) + " lie beyond ";
  Add(r, FaultKind::Coverage,
      covered < inGroups ? records + "the " + Number(covered) +
                               " the zoldex covers: no search reads them ('zoldexp --append' indexes them)"
                         : records + "the zoldex's " + Number(groups) + " groups: no search finds them");
}

// What the records of one group explain, against what the group holds.
class GroupCheck {
 public:
  GroupCheck(const HeaderValues& h, CheckReport& r, std::vector<std::int64_t>& explained,
             std::vector<std::int64_t>& stale)
      : h_(h),
        r_(r),
        explained_(explained),
        stale_(stale),
        actual_(BucketBytes),
        expected_(BucketBytes) {}

  // False when a file was cut short while it was read: what was measured
  // at the start no longer holds, and the group's bits cannot be judged.
  bool Run(File& zoldex, File& data, std::int32_t group) {
    std::fill(expected_.begin(), expected_.end(), 0);
    MarkBeyondData(group);
    if (zoldex.ReadFrom(BucketBlockOffset(group, 1), actual_) != std::int64_t(actual_.size())) return false;
    const std::int32_t first = (group - 1) * GroupRecords + 1;
    const std::int32_t last = std::min(r_.checkedRecords, group * GroupRecords);
    if (first <= last && !CheckRecords(data, first, last)) return false;
    Count(group);
    if (first <= last) ReportMissed(first, last);
    return true;
  }

  std::int32_t badFraming = 0;  // records without their CR LF, or that begin with Ctrl-Z
  std::string firstBadFraming;
  std::int64_t bitsBeyondData = 0;  // set for records past the data file's last one

 private:
  // beyond_: the bits of the group's records past the data file's last
  // record, which a search that meets one reads past its end.
  void MarkBeyondData(std::int32_t group) {
    beyond_.fill(0);
    for (std::int32_t n = std::max((group - 1) * GroupRecords, r_.records) + 1; n <= group * GroupRecords; ++n) {
      const RecordAddress address = AddressOfRecord(n);
      beyond_[std::size_t(address.Byte - 1)] |= address.Mask;
    }
  }

  // The records' framing, and the bits they explain into expected_ the way
  // the builder sets them.
  bool CheckRecords(File& data, std::int32_t first, std::int32_t last) {
    const std::size_t recLen = static_cast<std::size_t>(h_.RecLen);
    records_.resize(std::size_t(last - first + 1) * recLen);
    if (data.ReadFrom(RecordOffset(first, h_.RecLen), records_) != std::int64_t(records_.size())) return false;
    GroupBits bits(expected_, h_.FieldStart, h_.FieldEnd, h_.RecLen);
    for (std::int32_t n = first; n <= last; ++n) {
      const std::size_t at = std::size_t(n - first) * recLen;
      CheckFraming(n, records_.data() + at);
      bits.Add(n - first, records_.data() + at, records_.size() - at);
    }
    bits.Finish();
    return true;
  }

  void CheckFraming(std::int32_t n, const std::uint8_t* record) {
    const std::size_t recLen = static_cast<std::size_t>(h_.RecLen);
    std::string fault;
    if (record[0] == CtrlZ) fault = "record " + Number(n) + " begins with a Ctrl-Z, where the builder ends the data";
    else if (record[recLen - 2] != CarriageReturn || record[recLen - 1] != LineFeed)
      fault = "record " + Number(n) + " does not end with CR LF";
    if (fault.empty()) return;
    if (badFraming++ == 0) firstBadFraming = fault;
  }

  // Each record of the group that lacks a bit it explains, with the first
  // of its triplets whose bit is lacking, in record order.
  void ReportMissed(std::int32_t first, std::int32_t last) {
    const std::size_t recLen = static_cast<std::size_t>(h_.RecLen);
    for (std::int32_t n = first; n <= last; ++n) {
      const RecordAddress address = AddressOfRecord(n);
      if ((lacking_[std::size_t(address.Byte - 1)] & address.Mask) == 0) continue;
      const std::uint8_t* record = records_.data() + std::size_t(n - first) * recLen;
      bool missed = false;
      ForEachTriplet(h_.FieldStart, h_.FieldEnd, record, [&](int field, int column, std::int32_t bucket) {
        const std::size_t at = std::size_t(bucket - 1) * ZolBlockSize + std::size_t(address.Byte - 1);
        if (missed || (actual_[at] & address.Mask) != 0) return;
        missed = true;
        r_.missed.push_back(
            {n, field, column, std::string(reinterpret_cast<const char*>(record) + column - 1, 3), bucket});
      });
    }
  }

  // Set, stale, explained and missing bits of each bucket block, eight bytes
  // at a time, and which records lack a bit (lacking_, a block's bytes).
  void Count(std::int32_t group) {
    GroupFigures figures{group};
    std::array<std::uint64_t, ZolBlockSize / 8> lacking{};
    for (std::size_t b = 0; b < std::size_t{ZolBuckets}; ++b) {
      std::int64_t set = 0, staleHere = 0, explainedHere = 0;
      std::int32_t missingHere = 0;
      for (std::size_t w = 0; w < lacking.size(); ++w) {
        const std::size_t i = b * ZolBlockSize + w * sizeof(std::uint64_t);
        std::uint64_t actual, expected, beyond;
        std::memcpy(&actual, actual_.data() + i, sizeof actual);
        std::memcpy(&expected, expected_.data() + i, sizeof expected);
        std::memcpy(&beyond, beyond_.data() + w * sizeof(std::uint64_t), sizeof beyond);
        set += std::popcount(actual);
        staleHere += std::popcount(actual & ~expected & ~beyond);
        bitsBeyondData += std::popcount(actual & beyond);
        explainedHere += std::popcount(expected);
        missingHere += std::popcount(expected & ~actual);
        lacking[w] |= expected & ~actual;
      }
      figures.setBits += set;
      figures.staleBits += staleHere;
      stale_[b] += staleHere;
      explained_[b] += explainedHere;
      if (missingHere > 0) r_.shortBlocks.push_back({group, static_cast<std::int32_t>(b + 1), missingHere, set == 0});
    }
    std::memcpy(lacking_.data(), lacking.data(), lacking_.size());
    r_.groups.push_back(figures);
  }

  const HeaderValues& h_;
  CheckReport& r_;
  std::vector<std::int64_t>& explained_;
  std::vector<std::int64_t>& stale_;
  std::vector<std::uint8_t> actual_;
  std::vector<std::uint8_t> expected_;
  std::array<std::uint8_t, ZolBlockSize> lacking_{};
  std::array<std::uint8_t, ZolBlockSize> beyond_{};
  std::vector<std::uint8_t> records_;
};

// Completeness and over-selection, group by group; false when a file was
// cut short meanwhile.
bool CheckBits(File& zoldex, File& data, const HeaderValues& h, std::int32_t groups, CheckReport& r,
               const Progress& progress) {
  r.checkedRecords = static_cast<std::int32_t>(std::min<std::int64_t>(r.records, std::int64_t{groups} * GroupRecords));
  std::vector<std::int64_t> explained(ZolBuckets), stale(ZolBuckets);
  GroupCheck check(h, r, explained, stale);
  for (std::int32_t g = 1; g <= groups; ++g) {
    if (!check.Run(zoldex, data, g)) return false;
    if (progress) progress(g, groups);
  }
  if (check.badFraming > 0)
    Add(r, FaultKind::DataFile,
        check.firstBadFraming +
            (check.badFraming > 1 ? " (and " + Number(check.badFraming - 1) + " more such records)" : ""));
  if (check.bitsBeyondData > 0)
    Add(r, FaultKind::Zoldex,
        "records past the data file's last record (" + Number(r.records) +
            ") have bits set: a search that meets one stops, reporting damage to the data file");
  if (!r.missed.empty())
    Add(r, FaultKind::Completeness,
        Number(std::int64_t(r.missed.size())) + (r.missed.size() == 1 ? " record" : " records") +
            " would be missed by a search: not all of " + (r.missed.size() == 1 ? "its" : "their") +
            " triplets are set");
  std::int64_t explainedTotal = 0;
  for (const std::int64_t e : explained) explainedTotal += e;
  if (explainedTotal == 0) return true;
  double extra = 0;
  for (std::size_t b = 0; b < explained.size(); ++b)
    extra += double(explained[b]) / double(explainedTotal) * double(stale[b]);
  r.extraCandidatesPerQuery = extra;
  return true;
}

}  // namespace

std::int64_t CheckReport::SetBits() const {
  std::int64_t n = 0;
  for (const GroupFigures& g : groups) n += g.setBits;
  return n;
}

std::int64_t CheckReport::StaleBits() const {
  std::int64_t n = 0;
  for (const GroupFigures& g : groups) n += g.staleBits;
  return n;
}

bool CheckReport::Repairable() const {
  return !faults.empty() && std::all_of(faults.begin(), faults.end(), [](const Fault& f) {
    return f.kind != FaultKind::Header && f.kind != FaultKind::DataFile;
  });
}

CheckResult CheckZoldex(const std::string& zoldexPath, const Progress& progress) {
  CheckResult result;
  CheckReport& r = result.report;
  r.zoldexPath = zoldexPath;
  File zoldex;
  if (!zoldex.Open(zoldexPath, Access::ReadOnly)) {
    result.error = CannotOpen(zoldex, "zoldex file " + zoldexPath);
    return result;
  }
  // Writers (IndexRecord) wait while the zoldex is read, so that its header
  // and blocks are seen in one state.
  const zolunit::HeaderReadLock hold(zoldex);
  r.zoldexBytes = zoldex.Size();
  r.header = ReadHeader(zoldex, r);
  if (!r.header && !HasAZoldexsLength(r.zoldexBytes)) {
    result.error = zoldexPath + ": not a zoldex file (bad header)";
    return result;
  }
  if (!r.header) return result;
  const HeaderValues& h = *r.header;
  const bool fieldsInside = CheckFields(h, r);
  r.dataPath = zolunit::DataFileFor(zoldexPath, h.DataName.view());
  File data;
  if (!data.Open(r.dataPath, Access::ReadOnly)) {
    result.error = CannotOpen(data, "data file " + r.dataPath + " named in its header");
    return result;
  }
  r.dataBytes = data.Size();
  const std::int32_t groups = CheckZoldexLength(h, r);
  if (!CheckDataLength(data, h, r) || !fieldsInside) return result;
  CheckCoverage(groups, zolunit::ReadCoverage(zoldex).value_or(-1), r);
  if (!CheckBits(zoldex, data, h, groups, r, progress))
    result.error = "the zoldex or its data file " + r.dataPath + " was cut short while it was checked";
  return result;
}

}  // namespace zolcheck
