// Opening and closing a handle's two files, and writing the zoldex header.
//
// OpenFiles reads the header (layout in format.h) through the thread's one
// header buffer, which WriteHeader shares. Its outcome is OpenState:
//   "A"  the zoldex file would not open; nothing else but BucketCount changed.
//   "D"  zoldex open, header loaded, Keys emptied; the data file would not open.
//   "Y"  both open, header loaded, Keys emptied.
// A damaged header ends the program through Crash (60 to 64). CloseFiles acts
// on "Y" only. OpenFilesForSearch opens both files for reading only, for a
// program that searches and never writes. A channel that OpenFiles binds
// afresh is closed first, so a handle reopened without CloseFiles holds no
// stale channel. A header is read under the shared update lock (locks.h),
// never while IndexRecord rewrites it.
//
// OpenForSearch is the same opening for a zoldex named by a path of any
// length, with the data file looked for beside the zoldex first (beside the
// file a symbolic link leads to, then beside the link) and checked
// against the header; it reports why it failed as a value. OpenForSearchToo
// opens one more handle on the files a handle open for searching has open,
// by duplicating its channels, and takes the header values from it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zolunit/format.h"
#include "zolunit/locks.h"
#include "zolunit/storage.h"
#include "zolunit/zolunit.h"

namespace zolunit {

using console::Access;
using console::WithoutTrailingBlanks;

namespace {

thread_local std::array<char, HeaderBuffSize> HeaderBuffer;

// A read, write or close of a handle's file that the system refuses is a
// failure the library detects: Crash with the file's name and the system's
// reason. For the zoldex a read (or its size) is damage, 65, a write or a
// close (which may be the write's report) 40; for the data file, which the
// library only reads, 10.
void ReportFailuresOf(console::File& file, std::string_view name, bool zoldex) {
  file.OnFailure([name = std::string(WithoutTrailingBlanks(name)), zoldex](
                     console::FileOperation operation, int error) {
    const bool reading = operation == console::FileOperation::Read || operation == console::FileOperation::Size;
    Crash(!zoldex ? 10 : reading ? 65 : 40, name + ": " + std::strerror(error));
  });
}

std::span<std::uint8_t> HeaderBytes() {
  return {reinterpret_cast<std::uint8_t*>(HeaderBuffer.data()), HeaderBuffer.size()};
}

// Takes the header's values into the handle in header order, emptying each
// key as its zol field is reached; stops through Crash at a damaged field,
// naming the zoldex as `zoldexName`.
void LoadHeader(ZolHandle& h, const HeaderReading& reading, std::string_view zoldexName) {
  const HeaderValues& v = reading.values;
  h.DataName = v.DataName;
  if (reading.damageCode == 61) Crash(61, zoldexName);
  h.Groups = v.Groups;
  if (reading.damageCode == 62) Crash(62, zoldexName);
  h.RecLen = v.RecLen;
  for (int j = 1; j <= ZolFields; ++j) {
    h.Keys[j - 1] = "";
    if (reading.damagedField == j) Crash(reading.damageCode, zoldexName);
    h.FieldStart[j - 1] = v.FieldStart[j - 1];
    h.FieldEnd[j - 1] = v.FieldEnd[j - 1];
  }
}

}  // namespace

void WriteHeader(ZolHandle& h) {
  HeaderBuffer = FormatHeader(h);
  h.IndexFile.Seek(0);
  h.IndexFile.WriteBlock(HeaderBytes());
}

namespace {

// The header into HeaderBuffer; Crash 60 with `name` when it is short.
void ReadHeader(ZolHandle& h, std::string_view name) {
  h.IndexFile.Seek(0);
  if (h.IndexFile.ReadBlock(HeaderBytes()) < HeaderBuffSize) Crash(60, name);
}

// Opens the zoldex at `path` and loads its header, a damaged header reported
// with `path`; false (OpenState "A") when the zoldex would not open.
bool OpenZoldex(ZolHandle& h, std::string_view path, Access access) {
  h.BucketCount = 0;
  h.OpenState = "N";
  ReportFailuresOf(h.IndexFile, path, true);
  if (!h.IndexFile.Open(path, access)) {
    h.OpenState = "A";
    return false;
  }
  {
    const HeaderReadLock lock(h.IndexFile);
    ReadHeader(h, path);
  }
  LoadHeader(h, ParseHeader(HeaderBuffer), path);
  return true;
}

void OpenBoth(ZolHandle& h, Access access) {
  if (!OpenZoldex(h, h.IndexName, access)) return;
  ReportFailuresOf(h.DataFile, h.DataName, false);
  h.OpenState = h.DataFile.Open(h.DataName, access) ? "Y" : "D";
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The folder part of `path` ("dir/" of "dir/NAME"), "" for a bare name.
std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(path.substr(0, slash + 1));
}

// Where a zoldex's relative data name is looked for before the current
// folder: beside the zoldex file itself (for a symbolic link, the file it
// leads to, where the zoldex was made), then beside the path as named.
std::vector<std::string> FoldersOfZoldex(std::string_view zoldexPath) {
  std::vector<std::string> folders;
  const std::string named = console::ResolveName(zoldexPath).path;
  struct stat link {};
  if (::lstat(named.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = ::realpath(named.c_str(), nullptr)) {
      folders.push_back(FolderOf(real));
      std::free(real);
    }
  }
  if (const std::string folder = FolderOf(zoldexPath); !folder.empty()) folders.push_back(folder);
  return folders;
}

// The zoldex path as IndexName holds it: whole when it fits, else its end.
std::string NameForReports(std::string_view path) {
  constexpr std::size_t room = decltype(ZolHandle::IndexName)::MaxLength;
  if (path.size() <= room) return std::string(path);
  return "..." + std::string(path.substr(path.size() - (room - 3)));
}

}  // namespace

void OpenFiles(ZolHandle& h) { OpenBoth(h, Access::ReadWrite); }
void OpenFilesForSearch(ZolHandle& h) { OpenBoth(h, Access::ReadOnly); }

std::string DataFileFor(std::string_view zoldexPath, std::string_view dataName) {
  const std::string name(WithoutTrailingBlanks(dataName));
  if (name.empty() || name.front() == '/') return name;
  for (const std::string& folder : FoldersOfZoldex(zoldexPath)) {
    const std::string beside = folder + name;
    const console::ResolvedName found = console::ResolveName(beside);
    if (found.ambiguous || Exists(found.path)) return beside;
  }
  return name;
}

std::string DataFileMismatch(std::int64_t size, std::int32_t recLen) {
  const std::string bytes = std::to_string(size) + " bytes";
  if (recLen < 2) return "its zoldex's record length " + std::to_string(recLen) + " has no room for CR LF";
  if (size < 1 || (size - 1) % recLen != 0)
    return "its " + bytes + " are not whole records of " + std::to_string(recLen) +
           " bytes and one Ctrl-Z";
  return "";
}

std::int64_t RecordsBeyond(std::int64_t size, std::int32_t recLen, std::int32_t groups) {
  const std::int64_t records = (size - 1) / recLen;
  return std::max<std::int64_t>(0, records - std::int64_t{groups} * GroupRecords);
}

std::string KeySpecOf(const ZolHandle& h) { return KeySpecOf(h.FieldStart, h.FieldEnd); }

std::optional<std::int32_t> ReadCoverage(console::File& zoldex) {
  std::array<char, CoverageWidth> bytes{};
  const std::span<std::uint8_t> into(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  if (zoldex.ReadFrom(CoverageOffset, into) != CoverageWidth) return std::nullopt;
  return ParseCoverage(bytes);
}

std::int32_t ReadCoverage(ZolHandle& h) {
  const std::optional<std::int32_t> covered = ReadCoverage(h.IndexFile);
  if (!covered) Crash(60, h.IndexName);
  return *covered;
}

void WriteCoverageCount(ZolHandle& h, std::int32_t records) {
  const HeaderWriteLock lock(h.IndexFile, h.IndexName);
  const std::array<char, CoverageWidth> count = FormatCoverage(records);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(count.data()), count.size());
  if (h.IndexFile.WriteTo(CoverageOffset, bytes) != CoverageWidth) Crash(40, h.IndexName);
}

std::int64_t FirstMaybeUncovered(ZolHandle& h) {
  const std::int32_t covered = ReadCoverage(h);
  return covered >= 0 ? covered : std::int64_t{std::max(h.Groups - 1, 0)} * GroupRecords;
}

std::int64_t SearchedRecords(ZolHandle& h) {
  const std::int64_t size = h.DataFile.Size();
  const std::int64_t whole = h.RecLen > 0 ? std::max<std::int64_t>(0, (size - 1) / h.RecLen) : 0;
  if (const std::int32_t covered = ReadCoverage(h); covered >= 0) return std::min<std::int64_t>(covered, whole);
  const std::int64_t committed = CommittedDataSize(h.DataFile.Descriptor(), size, h.RecLen, FirstMaybeUncovered(h));
  return committed < 1 ? whole : (committed - 1) / h.RecLen;  // a failed read is met again reading the records
}

std::int64_t CommittedDataSize(int fd, std::int64_t size, std::int32_t recLen, std::int64_t from) {
  // A small chunk, never zeroed, read into again and again: it stays in the
  // cache and costs a few page faults, not a fresh megabyte's (measured:
  // 10,000 records appended to 900,000 in 4.2 ms from the program's start
  // to the coverage count, against 4.8 with a zeroed megabyte).
  constexpr std::int64_t ChunkBytes = std::int64_t{1} << 16;
  const std::int64_t records = (size - 1) / recLen;
  const std::int64_t start = std::max<std::int64_t>(0, from);
  if (start >= records) return size;
  const std::int64_t chunkBytes =
      std::min(std::max<std::int64_t>(1, ChunkBytes / recLen), records - start) * recLen;
  const auto chunk = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(chunkBytes));
  for (std::int64_t record = start; record < records;) {
    const std::int64_t want = std::min(chunkBytes, (records - record) * recLen);
    const ssize_t n = ::pread(fd, chunk.get(), static_cast<std::size_t>(want), record * recLen);
    if (n < 0 && errno == EINTR) continue;
    if (n < recLen) {
      if (n >= 0) errno = EIO;
      return -1;
    }
    for (std::int64_t at = 0; at + recLen <= n; at += recLen, ++record)
      if (static_cast<std::uint8_t>(chunk[static_cast<std::size_t>(at)]) == CtrlZ) return record * recLen + 1;
  }
  return size;
}

namespace {

// Why `file` did not open as `path`: "PATH: " and the files layer's own
// reason ("not a regular file" and the like) where it has one, else `what`
// and the system's reason for `error` (the errno of the failed open).
std::string WhyNotOpen(const console::File& file, const std::string& path, const std::string& what, int error) {
  const std::string_view reason = console::Describe(file.LastOpenFailure());
  return reason.empty() ? what + ": " + std::strerror(error) : path + ": " + std::string(reason);
}

SearchOpening Refused(SearchOpenFailure failure, std::string message) {
  SearchOpening refused;
  refused.failure = failure;
  refused.message = std::move(message);
  return refused;
}

}  // namespace

SearchOpening OpenForSearch(ZolHandle& h, std::string_view zoldexPath) {
  const std::string zoldex(zoldexPath);
  h.IndexName = NameForReports(zoldex);
  if (!OpenZoldex(h, zoldex, Access::ReadOnly)) {
    const int error = errno;
    return Refused(SearchOpenFailure::Zoldex, WhyNotOpen(h.IndexFile, zoldex, "cannot open zoldex file " + zoldex, error));
  }
  const std::string data = DataFileFor(zoldex, h.DataName);
  h.OpenState = "D";
  ReportFailuresOf(h.DataFile, data, false);
  if (!h.DataFile.Open(data, Access::ReadOnly)) {
    const int error = errno;
    return Refused(SearchOpenFailure::DataFile,
            WhyNotOpen(h.DataFile, data,
                       "cannot open data file " + std::string(WithoutTrailingBlanks(h.DataName)) +
                           " named in its header",
                       error));
  }
  const std::int64_t size = h.DataFile.Size();
  const std::string mismatch = DataFileMismatch(size, h.RecLen);
  if (!mismatch.empty()) {
    h.DataFile.Close();
    return Refused(SearchOpenFailure::Mismatch, data + ": not the data file of " + zoldex + ": " + mismatch);
  }
  const std::int64_t committed = CommittedDataSize(h.DataFile.Descriptor(), size, h.RecLen, FirstMaybeUncovered(h));
  if (committed < 0) {
    const int error = errno;
    h.DataFile.Close();
    return Refused(SearchOpenFailure::DataFile, data + ": " + std::strerror(error));
  }
  h.OpenState = "Y";
  SearchOpening opened;
  opened.unindexed = RecordsBeyond(committed, h.RecLen, h.Groups);
  // An append stopped part way has grown the groups but not yet said that
  // it covers the records it was indexing.
  if (const std::int32_t covered = ReadCoverage(h); covered >= 0)
    opened.unindexed = std::max(opened.unindexed, (committed - 1) / h.RecLen - covered);
  opened.dataPath = data;
  return opened;
}

SearchOpening OpenForSearchToo(ZolHandle& h, const ZolHandle& open) {
  h.OpenState = "N";
  h.BucketCount = 0;
  h.IndexName = open.IndexName;
  h.DataName = open.DataName;
  h.RecLen = open.RecLen;
  h.Groups = open.Groups;
  h.FieldStart = open.FieldStart;
  h.FieldEnd = open.FieldEnd;
  for (auto& key : h.Keys) key = "";
  const std::string zoldex(WithoutTrailingBlanks(open.IndexName));
  const bool isOpen = open.OpenState == "Y";
  ReportFailuresOf(h.IndexFile, zoldex, true);
  ReportFailuresOf(h.DataFile, WithoutTrailingBlanks(open.DataName), false);
  if (!isOpen) errno = EBADF;
  if (!isOpen || !h.IndexFile.OpenSame(open.IndexFile)) {
    const int error = errno;
    h.OpenState = "A";
    return Refused(SearchOpenFailure::Zoldex, "cannot open zoldex file " + zoldex + " again: " + std::strerror(error));
  }
  h.OpenState = "D";
  if (!h.DataFile.OpenSame(open.DataFile)) {
    const int error = errno;
    return Refused(SearchOpenFailure::DataFile, "cannot open the data file of " + zoldex + " again: " + std::strerror(error));
  }
  h.OpenState = "Y";
  return {};
}

void ReloadGroups(ZolHandle& h) {
  ReadHeader(h, h.IndexName);
  const HeaderReading reading = ParseHeader(HeaderBuffer);
  if (reading.damageCode == 61) Crash(61, h.IndexName);
  h.Groups = reading.values.Groups;
}

void CloseFiles(ZolHandle& h) {
  if (h.OpenState != "Y") return;
  h.IndexFile.Close();
  h.DataFile.Close();
  h.OpenState = "N";
}

}  // namespace zolunit
