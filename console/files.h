// Byte-addressed files of the run-time, on POSIX descriptors.
//
// Names follow the rules the programs rely on: blanks at the end of a name are
// not part of it, and letter case matters only where it must: the name as
// written wins when it exists; when it does not, the one existing file whose
// name differs only in letter case (compared path component by path
// component) is the one meant, and a name that two or more files match that
// way is refused as ambiguous. A new file is created with the name as given.
//
// A channel is only ever a regular file: Open and Create refuse anything else
// (a folder, a FIFO, a device) without waiting on it, and never empty it.
//
// Open, Create and Delete report failure to the caller, who tests it (and
// may ask why an open failed). Every other operation that fails goes to the
// channel's failure handler, which by default ends the program through
// RuntimeError (100 a read or the size, 101 a write or close); a program or
// library that reports failures its own way sets a handler of its own
// (OnFailure). An operation used on a channel that is not open ends the
// program through RuntimeError 103.
// Offsets and sizes are 64-bit. A short read at the end of the file, or a
// short write, is no failure: the count done is returned.
//
// A channel may also be read in place (ReadMapped), through a read-only
// shared mapping of its file: the same page cache as every read and write, so
// the mapping shows at once what any channel or process has written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// The path that a name means by the rules above: the existing file that
// matches (exactly, else ignoring letter case), or the name as given without
// its trailing blanks; that too when the name is ambiguous.
struct ResolvedName {
  std::string path;
  bool ambiguous = false;
};
ResolvedName ResolveName(std::string_view name);

// The folder part of a path: "." for a name alone, "/" for one at the root.
std::string FolderOf(std::string_view path);

enum class Access { ReadWrite, ReadOnly };

// Why the last Open or Create of a channel failed.
enum class OpenFailure {
  None,
  System,      // the system refused it (errno tells why)
  Ambiguous,   // two or more files match the name but for letter case
  NotRegular,  // the name leads to a folder, a FIFO, a device...
};
// A few words on a failure, for a report that names the file: "not a
// regular file", ...; "" for None and System.
std::string_view Describe(OpenFailure failure);

// The kind of operation that failed, for a failure handler.
enum class FileOperation { Read, Write, Size, Close };
// Called with the operation and the system's error number; it must not
// return: it ends the program or throws.
using FileFailureHandler = std::function<void(FileOperation, int error)>;

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();  // closes silently

  // Opens an existing regular file for reading and writing, or for reading
  // only; false on failure.
  bool Open(std::string_view name, Access access = Access::ReadWrite);
  // Creates a new, empty file for reading and writing (an existing regular
  // file is emptied); false on failure.
  bool Create(std::string_view name);
  // Opens a channel of its own on the very file that `other` has open, with
  // `other`'s access, however it has been renamed or removed meanwhile: an
  // open file of its own, with read-ahead state of its own, where the system
  // offers one (else a duplicate of other's descriptor). False on failure.
  bool OpenSame(const File& other);
  bool IsOpen() const { return fd_ >= 0; }
  // Open for writing too (not with Access::ReadOnly).
  bool Writable() const;
  OpenFailure LastOpenFailure() const { return openFailure_; }
  // Replaces the failure handler (an empty one puts back RuntimeError's);
  // it stays with the channel through later opens and moves with it.
  void OnFailure(FileFailureHandler handler) { onFailure_ = std::move(handler); }

  void Seek(std::int64_t offset);
  // Reads up to buffer.size() bytes at the position; returns the count read.
  std::int64_t ReadBlock(std::span<std::uint8_t> buffer);
  // Writes buffer.size() bytes at the position; returns the count written.
  std::int64_t WriteBlock(std::span<const std::uint8_t> buffer);
  // Reads/writes at an offset without moving the position (pread/pwrite).
  std::int64_t ReadFrom(std::int64_t offset, std::span<std::uint8_t> buffer);
  std::int64_t WriteTo(std::int64_t offset, std::span<const std::uint8_t> buffer);
  // As WriteTo, but a write that fails returns -1, errno telling why, and
  // goes to no failure handler: for a writer that must undo before it reports.
  std::int64_t TryWriteTo(std::int64_t offset, std::span<const std::uint8_t> buffer);
  // Cuts the file to `size` bytes (or extends it with zeros); false, errno
  // telling why, when the system refuses.
  bool Truncate(std::int64_t size);
  // For a reader about to read many scattered places of a file that may not
  // be in memory: whether the bytes at `offset` are (the system's word on
  // their pages, which asking does not bring in; true where it cannot
  // tell); a request that
  // the system start reading a range now (posix_fadvise WILLNEED), so that
  // many reads are under way at once instead of one after another; and word
  // that this channel's reads are scattered (posix_fadvise RANDOM), so that
  // a read of a page not yet there fetches that page, not the pages after.
  bool InMemory(std::int64_t offset, std::int64_t count);
  void ReadAhead(std::int64_t offset, std::int64_t count);
  void ReadsScattered();
  std::int64_t Size();
  // The size of the file as this channel has seen it: its size when opened,
  // grown by the channel's own writes past it. Writes through other channels
  // do not change it, so a record that another channel appended lies at or
  // past it.
  std::int64_t SeenSize() const;
  // Reads as ReadFrom does, the same bytes and the same count, but copied from
  // a read-only shared mapping of the file, with no system call, while they
  // lie within the size the file had when last measured; a read past that
  // measures again (one fstat) and maps more when the file has grown. For
  // many small reads of a file that may change between them. The first call
  // sets a bus error guard that makes a read of a file shortened meanwhile,
  // even by another process, a short read and not a fault (see
  // mapped_read.cc).
  std::int64_t ReadMapped(std::int64_t offset, std::span<std::uint8_t> buffer);
  // The mapped bytes [offset, offset + count), measured and mapped as
  // ReadMapped does, for a caller that looks at many records of a region
  // with no copy; empty when they do not all lie within the file's measured
  // size. Read them only inside ReadInPlace.
  std::span<const std::uint8_t> MappedBytes(std::int64_t offset, std::int64_t count);
  void Close();
  int Descriptor() const { return fd_; }

 private:
  struct Unmapper {
    std::size_t length;
    void operator()(const std::uint8_t* start) const;
  };

  bool MapWholeFile();
  void Unmap();

  bool OpenRegular(std::string_view name, int flags);
  [[noreturn]] void Fail(FileOperation operation, int error, std::string_view place) const;

  int fd_ = -1;
  OpenFailure openFailure_ = OpenFailure::None;
  std::int64_t position_ = 0;
  std::int64_t seenSize_ = 0;
  std::unique_ptr<const std::uint8_t, Unmapper> mapping_;
  std::int64_t mappedSize_ = 0;  // the file's size when last measured
  FileFailureHandler onFailure_;
};

// Reads of many ranges of open channels, started at once and waited for
// together, for a reader about to look at many scattered places of files
// that may not be in memory: the ranges go to the system in one submission
// with a deep queue (io_uring, a queue of the thread's own) instead of a
// system call each, and are under way together. They are the files' own
// buffered reads, so what they bring in
// stays in memory for every later read, as any read would leave it. Add the
// ranges, then Start them and Wait for them (or Run: both), and the batch is
// empty again. Where the system offers no such batch (built without
// io_uring, or the system refuses it: not there, disabled, forbidden) Start
// reads nothing, drops the ranges and says so; the reader then reads its
// own way.
//
// A read's buffer keeps what it held where the read did not reach. A
// reader that must have the bytes asks for the count each read came to,
// and reads any that came up short again the usual way, and finds out.
class ReadBatch {
 public:
  ReadBatch();
  ReadBatch(const ReadBatch&) = delete;
  ReadBatch& operator=(const ReadBatch&) = delete;
  ~ReadBatch();  // waits for any reads started

  // A range whose bytes are wanted, read into `into`, which must stay put
  // until Wait returns. `got`, when given, must stay put as long, and
  // receives the bytes the read came to (short at the file's end), or -1
  // when it failed or was never made (as when Start returns false).
  void Read(const File& file, std::int64_t offset, std::span<std::uint8_t> into, std::int64_t* got = nullptr);
  // A range only to be brought into memory; its bytes are dropped.
  void Fetch(const File& file, std::int64_t offset, std::int64_t count);
  // Starts the reads added (as many as the queue holds; Wait starts the rest
  // as places free up) and returns without waiting: false, with nothing
  // read, when reads cannot be batched here.
  bool Start();
  // Waits until every read started has completed.
  void Wait();
  bool Run() {
    if (!Start()) return false;
    Wait();
    return true;
  }

 private:
  struct Range {
    int fd;
    std::int64_t offset;
    std::uint8_t* into;  // null for a Fetch
    std::int64_t count;
    std::int64_t* got;  // where the count read goes, or null
  };
  struct Ring;
  void Submit(unsigned waitFor);
  void Completed(std::uint64_t range, int result);

  std::vector<Range> ranges_;
  std::vector<std::uint8_t> scratch_;  // where every Fetch lands
  std::unique_ptr<Ring> ring_;         // while reads are started
  std::size_t prepared_ = 0, submitted_ = 0, completed_ = 0;
  bool failed_ = false;  // the system refused a submission
};

// Runs `work()`, which reads bytes of `bytes` (from MappedBytes), under the
// bus error guard: true when it ran to its end, false when it read a page
// that the file's end had meanwhile left, and was cut short there. So work
// owns nothing that needs releasing, hands its results out only once it is
// done, and does not nest another read in place. A byte past the new end in
// the page that holds it reads as zero and does not fault: work checks that
// a byte it knows is not zero (a record's line feed) still is, after reading
// the others.
bool RunGuarded(std::span<const std::uint8_t> bytes, void (*run)(void* context), void* context);
template <class Work>
bool ReadInPlace(std::span<const std::uint8_t> bytes, Work& work) {
  return RunGuarded(bytes, [](void* w) { (*static_cast<Work*>(w))(); }, &work);
}

// Writes all of `bytes` to descriptor `fd`, again after EINTR and after a
// short write; false, with errno, when a write fails.
bool WriteAll(int fd, std::string_view bytes);

// The text file writer: create, write texts, line ends (CR LF) and single
// characters, close. Every step is checked (a failure is RuntimeError).
class TextFile {
 public:
  void Create(std::string_view name);
  void Write(std::string_view text);
  void WriteLineEnd();
  void WriteChar(char c);
  void Close();

 private:
  void Flush();

  File file_;
  std::string pending_;
};

}  // namespace console
