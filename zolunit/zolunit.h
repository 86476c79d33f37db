// ZOLUNIT: the zoldex index library.
//
// A program opens a zoldex file and the data file it indexes through a
// ZolHandle, searches by substrings of up to seven zol fields (Read,
// ReadLast, ReadKG, ReadKP, or ReadEach for all matches in one call), and
// adds changed or appended records to the index (IndexRecord); a whole
// zoldex is built by BuildZoldex (zolunit/build.h). Operations
// take the handle by reference; their outcome is in the handle's fields
// (ReadEach, PlanOutlook and FoundRecord return theirs too). Every failure
// the library detects goes to Crash, a read, write, lock or close of its
// files that the system refuses included (the text then names the file and
// gives the system's reason), which never returns: its failure sink ends the
// program (by default after the report on the screen) or throws. Crash met
// on a thread other than main's is handed to main's thread, where the sink
// runs (console/owner.h).
// Only opening and building report a failure back: OpenFiles through
// OpenState, OpenForSearch and OpenForSearchToo as a value too, BuildZoldex
// as a value.
// Different threads may work on different handles at the same time; a handle
// is used by one thread at a time. Several zoldexes are searched at once, as
// if one file, by SearchCollection (collection.h).
//
// Arrays are indexed from 0 here: Keys[0] is the first key, FieldStart[j - 1]
// the first column of zol field j. Columns, groups, bytes and bits keep their
// 1-based numbers. Byte offsets and sizes are 64-bit.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "console/files.h"
#include "console/text.h"

namespace zolunit {

inline constexpr int ZolBlockSize = 512;        // one bucket block
inline constexpr int HeaderBuffSize = 108;      // the zoldex header
inline constexpr int ZolBuckets = 1009;         // buckets 1..1009
inline constexpr int GroupBlocks = 1010;        // block 0 and the buckets
inline constexpr std::int64_t GroupBytes = std::int64_t{GroupBlocks} * ZolBlockSize;  // 517120
inline constexpr int GroupRecords = ZolBlockSize * 8;  // 4096 records a group
inline constexpr int MaxRecLen = 4096;          // record length, CR LF included
inline constexpr int ZolFields = 7;
inline constexpr int MaxBuckets = 200;          // room in Buckets
// A data record ends in CR LF; the data ends with one Ctrl-Z.
inline constexpr std::uint8_t CarriageReturn = 13;
inline constexpr std::uint8_t LineFeed = 10;
inline constexpr std::uint8_t CtrlZ = 26;

struct ZolHandle {
  console::File IndexFile;
  console::File DataFile;
  console::Text<40> IndexName;
  console::Text<40> DataName;
  std::int32_t RecLen = 0;
  std::int32_t Groups = 0;
  std::int64_t RecPos = 0;
  std::array<console::Text<30>, ZolFields> Keys;
  std::array<std::int16_t, ZolFields> FieldStart{};
  std::array<std::int16_t, ZolFields> FieldEnd{};
  console::Text<1> OpenState = "N";
  console::Text<1> Found = "N";
  std::int16_t KeyCount = 0;
  std::int16_t CurBit = 0;
  std::int32_t CurGroup = 0;
  std::int32_t CurByte = 0;
  console::Text<1> Active = "N";
  std::array<std::uint8_t, ZolBlockSize> Candidates{};
  std::array<std::int32_t, MaxBuckets> Buckets{};
  std::int32_t BucketCount = 0;
  std::array<console::Text<30>, ZolFields> KeyText;
  std::array<console::Text<1>, ZolFields> KeyField;
};

// A detected failure: the code and the caller's text go to the failure sink,
// by default ReportOnScreen. Never returns.
[[noreturn]] void Crash(std::int16_t code, std::string_view text);
// Receives Crash's code and text (at most 255 characters). It must not return:
// it ends the program or throws.
using FailureSink = std::function<void(std::int16_t code, std::string_view text)>;
// Installs the sink for every later Crash; an empty one puts back the default.
void SetFailureSink(FailureSink sink);
// The default sink: the numbered failure report on rows 19 to 25, then Finish(1).
[[noreturn]] void ReportOnScreen(std::int16_t code, std::string_view text);
// The message of the code joined with the text, trailing blanks removed: the
// report as one plain line.
std::string FailureText(std::int16_t code, std::string_view text);
// Cursor to column 78 row 23, cursor shown, program end with the exit code.
[[noreturn]] void Finish(std::int16_t exitCode);
// The message of the failure table for a code ("" when no row holds it).
std::string_view CrashMessage(std::int16_t code);

// The bucket (1..1009) of a triplet: its first three characters, padded with
// blanks. Callers upper-case first.
std::int32_t TripletBucket(std::string_view triplet);

// Writes the 108-byte header from DataName, Groups, RecLen, FieldStart and
// FieldEnd at offset 0 of IndexFile.
void WriteHeader(ZolHandle& h);

void OpenFiles(ZolHandle& h);
// As OpenFiles, with both files opened for reading only, so that a program
// that only searches can use files it may not write; IndexRecord refuses such
// a handle (code 40).
void OpenFilesForSearch(ZolHandle& h);
void CloseFiles(ZolHandle& h);

// The way in for a program that searches: errors come back as values.
enum class SearchOpenFailure {
  None,
  Zoldex,    // the zoldex file would not open (OpenState "A")
  DataFile,  // no data file would open where the header's name leads ("D")
  Mismatch,  // the data file found cannot be the one the zoldex indexes ("D")
};
struct SearchOpening {
  SearchOpenFailure failure = SearchOpenFailure::None;
  std::string message;  // why not, naming the file; "" when open
  // Once open: the records at the data file's end beyond the ones its
  // zoldex covers (appended, not yet indexed), which a search does not
  // reach (SearchedRecords), and the data file's path as found.
  std::int64_t unindexed = 0;
  std::string dataPath;
  explicit operator bool() const { return failure == SearchOpenFailure::None; }
};
// Opens for reading only the zoldex at `zoldexPath`, a path of any length,
// and the data file its header names, found by DataFileFor; both open gives
// OpenState "Y". The current folder is not changed. IndexName holds the path
// when it fits, else "..." and the path's end, for failure reports only. The
// handle is for searching only: IndexRecord refuses it (code 40), since its
// channels are read-only and a reopen by IndexName and DataName could reach
// other files. A damaged header ends the program through Crash, naming the
// path. A data file holding records beyond what the zoldex covers opens: a
// search finds what the zoldex covers, and `unindexed` tells the rest.
SearchOpening OpenForSearch(ZolHandle& h, std::string_view zoldexPath);
// Opens `h` for searching on the very files that `open`, a handle open for
// searching, has open: new channels to them, not a lookup by name, which a
// rename meanwhile could lead to other files. Its header values and names
// are `open`'s, its Keys empty. For one more thread searching one zoldex.
SearchOpening OpenForSearchToo(ZolHandle& h, const ZolHandle& open);
// Where the data file of the zoldex at `zoldexPath` is, for the data name of
// its header (trailing blanks not part of it): an absolute name as it stands;
// a relative one beside the zoldex when a file of that name is there (for a
// zoldex named through a symbolic link, beside the file the link leads to,
// then beside the link), else from the current folder (the name as it
// stands). Names resolve by the file name rules of console/files.h.
std::string DataFileFor(std::string_view zoldexPath, std::string_view dataName);
// "" when a data file of `size` bytes can be the one a zoldex indexes for
// records of `recLen` bytes: whole records and the one Ctrl-Z. Else the
// reason, as a phrase ("its 726 bytes are not ..."). Records beyond what the
// zoldex's groups cover are no mismatch: they were appended and are not yet
// indexed (RecordsBeyond).
std::string DataFileMismatch(std::int64_t size, std::int32_t recLen);
// The records of a data file of `size` bytes, records of `recLen` bytes,
// beyond the ones a zoldex of `groups` groups covers; 0 when none.
std::int64_t RecordsBeyond(std::int64_t size, std::int32_t recLen, std::int32_t groups);
// The bytes of a data file of `size` bytes, records of `recLen` bytes, read
// through descriptor `fd`, without an append not yet committed: an appender
// grows the file by whole records and keeps the old Ctrl-Z where its first
// new record starts until all of them are written, so the data ends at the
// first record, from record `from` (counted from 0) on, that starts with a
// Ctrl-Z. `size` when there is none; -1, errno set, when a read fails.
std::int64_t CommittedDataSize(int fd, std::int64_t size, std::int32_t recLen, std::int64_t from);
// The key spec of the zol fields open in `h` (format.h's KeySpecOf).
std::string KeySpecOf(const ZolHandle& h);

void Read(ZolHandle& h);
void ReadKG(ZolHandle& h);
void ReadKP(ZolHandle& h);
// As Read, from the last record backward: Found and RecPos tell the last
// matching record; ReadKP goes on backward from it, ReadKG forward.
void ReadLast(ZolHandle& h);
// After a hit, the record found (RecLen bytes) exactly as the search read and
// confirmed it, whatever the data file holds by now. Valid until the
// thread's next library operation.
std::span<const std::uint8_t> FoundRecord(const ZolHandle& h);
// Read and then ReadKG (or, `lastFirst`, ReadLast and then ReadKP) for as
// long as a match is found and `sink` takes it, without a call's cost per
// match: sink(context, RecPos) for each match in turn, with the handle as
// those calls leave it and FoundRecord telling the record. False when sink
// returned false (the handle then on that match); true when the walk ran off
// the end. The sink runs while the data file is read in place: it calls no
// library operation but FoundRecord.
using MatchSink = bool (*)(void* context, std::int64_t recPos);
bool ReadEach(ZolHandle& h, bool lastFirst, MatchSink sink, void* context);
template <class Sink>
bool ReadEach(ZolHandle& h, bool lastFirst, Sink&& sink) {
  using Type = std::remove_reference_t<Sink>;
  return ReadEach(
      h, lastFirst, [](void* s, std::int64_t recPos) { return (*static_cast<Type*>(s))(recPos); },
      &sink);
}

// Groups first..last of a zoldex, numbered from 1; empty when last < first.
struct GroupRange {
  std::int32_t first = 1;
  std::int32_t last = 0;
};
// ReadEach over the records of `groups` only (as far as they lie within
// 1..Groups), so that several handles on one zoldex may walk parts of it at
// once: the walk starts before the range's first record (`lastFirst`: after
// its last) and hands on the range's matches as ReadEach would. Off the
// range's end the cursor rests just past it, at (last + 1, 1, 1) forward and
// (first - 1, 512, 8) backward; there, unless that end is the zoldex's, the
// search is over (Active "N"): ReadKG and ReadKP find nothing. An empty
// range finds nothing: true, Found and Active "N", the cursor as it was.
bool ReadEach(ZolHandle& h, bool lastFirst, GroupRange groups, MatchSink sink, void* context);
template <class Sink>
bool ReadEach(ZolHandle& h, bool lastFirst, GroupRange groups, Sink&& sink) {
  using Type = std::remove_reference_t<Sink>;
  return ReadEach(
      h, lastFirst, groups, [](void* s, std::int64_t recPos) { return (*static_cast<Type*>(s))(recPos); },
      &sink);
}

// What a search of the handle's Keys would read, told by its plan, for a
// caller choosing how many threads to search it with. Cold: its files are
// not in memory (a query block of the group before the last is not, as a
// search tests its range's last group to choose to read ahead; ranges of a
// few groups or more end elsewhere, so that this probe leaves their test
// alone). Dense, only when cold: the first group's map, which this reads,
// holds many candidates, so that the search reads groups whole rather than
// records here and there. Both false without a valid key or an open handle.
// No field of the handle changes; a read failure goes to the failure sink as
// a search's would.
struct ReadOutlook {
  bool cold = false;
  bool dense = false;
};
ReadOutlook PlanOutlook(ZolHandle& h);
// How many threads at once read ahead groups with many candidates: a disk
// streams a file faster to a few readers in order than to many at once, as
// threads searching parts of one zoldex would be (here 69 MB in parts took
// a quarter less time three at a time than fifteen at a time).
inline constexpr int DenseReaders = 3;

// Several programs may index into one zoldex, and rebuild it, at the same
// time: IndexRecord takes the locks described in locks.h.
void IndexRecord(ZolHandle& h);

}  // namespace zolunit
