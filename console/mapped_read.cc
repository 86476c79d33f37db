// Reading a file channel in place (File::ReadMapped, and MappedBytes with
// ReadInPlace for a caller that reads the mapping itself).
//
// A mapped byte is the file's byte while it
// lies before the file's end. A file shortened since it was measured (by
// another channel, or by another process even during the read) leaves two
// kinds of mapped bytes past its new end: those in the page that holds the
// end read as zero, and those in pages wholly past it fault (SIGBUS). So a
// copy runs under a guard that turns that fault into a failed copy, and a
// copy whose last byte is zero is not trusted; either is read again through
// the channel, which reads what the file holds now. A copy whose last byte is
// not zero ended before the file's end, so all of it is the file's. The guard
// is the bus error handler of the signals module, set on the first read in
// place; RunGuarded lends it to any work on mapped bytes.
#include <sys/mman.h>

#include <atomic>
#include <csetjmp>
#include <cstring>

#include "console/files.h"
#include "console/program.h"
#include "console/signals.h"

namespace console {

namespace {

// A mapping is made in whole steps of this size, so that a file growing by
// a record at a time is not mapped anew on every read. Mapping past the end
// of a file is allowed; only reading there faults.
constexpr std::size_t MapStep = std::size_t{1} << 20;

// The guarded work in progress, if any: where it resumes and the bytes it
// reads.
struct BusGuard {
  sigjmp_buf* resume;
  std::uintptr_t from, to;
};
thread_local BusGuard busGuard{};

// Called by the bus error handler: leaves it for the guarded work when the
// fault lies in that work's bytes.
void ResumeFaultedCopy(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  if (busGuard.resume && at >= busGuard.from && at < busGuard.to) siglongjmp(*busGuard.resume, 1);
}

// Copies `count` mapped bytes; false when the copy faulted.
bool CopyGuarded(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
  auto copy = [&] { std::memcpy(to, from, count); };
  return ReadInPlace(std::span(from, count), copy);
}

}  // namespace

bool RunGuarded(std::span<const std::uint8_t> bytes, void (*run)(void*), void* context) {
  static const bool guarded = HandleBusError(ResumeFaultedCopy);
  if (!guarded) return false;
  sigjmp_buf resume;
  if (sigsetjmp(resume, 0) != 0) {
    busGuard = {};
    return false;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  busGuard = {&resume, start, start + bytes.size()};
  // Off again however run ends, an exception included.
  struct Lifted {
    ~Lifted() {
      std::atomic_signal_fence(std::memory_order_seq_cst);
      busGuard = {};
    }
  } lifted;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  run(context);
  return true;
}

std::span<const std::uint8_t> File::MappedBytes(std::int64_t offset, std::int64_t count) {
  if (fd_ < 0) RuntimeError(103, "MappedBytes");
  const auto fits = [&] { return count > 0 && offset >= 0 && offset <= mappedSize_ - count; };
  if (fits() || (MapWholeFile() && fits())) {
    return {mapping_.get() + offset, static_cast<std::size_t>(count)};
  }
  return {};
}

std::int64_t File::ReadMapped(std::int64_t offset, std::span<std::uint8_t> buffer) {
  if (fd_ < 0) RuntimeError(103, "ReadMapped");
  const auto count = static_cast<std::int64_t>(buffer.size());
  const auto fits = [&] { return count > 0 && offset >= 0 && offset <= mappedSize_ - count; };
  if ((fits() || (MapWholeFile() && fits())) &&
      CopyGuarded(mapping_.get() + offset, buffer.data(), buffer.size()) && buffer.back() != 0) {
    return count;
  }
  return ReadFrom(offset, buffer);
}

// Measures the file and maps all of it; true when more of it is mapped now.
bool File::MapWholeFile() {
  const std::int64_t size = Size();
  if (size <= mappedSize_) {
    mappedSize_ = size;
    return false;
  }
  const auto length = static_cast<std::size_t>(size);
  if (!mapping_ || mapping_.get_deleter().length < length) {
    Unmap();
    const std::size_t rounded = (length + MapStep - 1) / MapStep * MapStep;
    void* start = ::mmap(nullptr, rounded, PROT_READ, MAP_SHARED, fd_, 0);
    if (start == MAP_FAILED) return false;
    mapping_ = decltype(mapping_)(static_cast<const std::uint8_t*>(start), Unmapper{rounded});
  }
  mappedSize_ = size;
  return true;
}

void File::Unmap() {
  mapping_.reset();
  mappedSize_ = 0;
}

void File::Unmapper::operator()(const std::uint8_t* start) const {
  ::munmap(const_cast<std::uint8_t*>(start), length);
}

}  // namespace console
