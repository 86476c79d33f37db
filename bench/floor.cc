// zolfloor: the read floors of the disk under a file, for a benchmark: how
// many random 4 KiB reads a second it serves at a given queue depth, and how
// fast it streams the file. Random and sequential reads are direct
// (O_DIRECT), so the page cache neither serves nor keeps them and every read
// is one device request; streamed reads go through the page cache, as a
// program's reads of a file not in memory do, with the kernel's read ahead.
//
//   zolfloor random FILE DEPTH READS   READS reads of whole 4 KiB pages drawn
//                                      from the whole file (the same pages
//                                      every run), DEPTH in flight; prints
//                                      the reads a second
//   zolfloor sequential FILE DEPTH     the whole file in DEPTH contiguous
//                                      shares, each read in order in 1 MiB
//                                      reads; prints MB (10^6 bytes) a second
//   zolfloor streamed FILE DEPTH       the same through the page cache, the
//                                      file's pages dropped from it first
//   zolfloor write FILE IN_PLACE GROW  the write floor of indexing in place:
//                                      the last IN_PLACE bytes of the file
//                                      written again and GROW bytes written
//                                      past its end, in writes of a group's
//                                      size each started to the disk at once,
//                                      then one fdatasync; prints the
//                                      milliseconds from the first write to
//                                      the sync's end, and then cuts the file
//                                      back to its size (and syncs it)
//   zolfloor none                      nothing: the start and end of a
//                                      program linked as the programs are
//
// A depth is that many threads each with one blocking pread at a time, so
// the device's queue holds up to DEPTH requests (more when streamed: each
// share's read ahead). The threads are started first and released together;
// the time runs from their release to the last one's end, so that starting
// them is not counted. Exit status: 0 measured, 1 the file system refuses
// direct reads (tmpfs, for one), 2 an error. A write's bytes are not
// zeros (a file system may keep zeros as a hole), and its buffer is touched
// before the clock starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t PageBytes = 4096;
constexpr std::size_t ChunkBytes = std::size_t(1) << 20;

// A direct read's buffer is made of these: aligned as O_DIRECT needs.
struct alignas(PageBytes) Page {
  char bytes[PageBytes];
};

// One direct read: an offset and a length, both multiples of PageBytes.
struct Read {
  std::uint64_t offset;
  std::size_t length;
};

// splitmix64: the same pages on every machine and every run.
std::uint64_t Mix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::vector<Read> RandomPages(std::uint64_t file_bytes, long reads) {
  const std::uint64_t pages = file_bytes / PageBytes;
  std::vector<Read> list;
  std::uint64_t state = 1;
  for (long i = 0; i < reads; ++i) list.push_back({Mix(state) % pages * PageBytes, PageBytes});
  return list;
}

// The reads of share `share` of `shares`: its 1 MiB chunks of the file, in order.
std::vector<Read> Share(std::uint64_t file_bytes, int share, int shares) {
  const std::uint64_t chunks = (file_bytes + ChunkBytes - 1) / ChunkBytes;
  std::vector<Read> list;
  for (std::uint64_t c = chunks * std::uint64_t(share) / std::uint64_t(shares);
       c < chunks * std::uint64_t(share + 1) / std::uint64_t(shares); ++c) {
    // The last read is rounded up to whole pages; it ends short at the file's end.
    const std::uint64_t at = c * ChunkBytes;
    list.push_back({at, std::size_t(std::min<std::uint64_t>(ChunkBytes, (file_bytes - at + PageBytes - 1) / PageBytes * PageBytes))});
  }
  return list;
}

// Runs the reads on one thread a list; with one list and more threads, they
// take its reads in turn. Returns the seconds from their release to the last
// end, or -1 with errno set.
double ReadAll(int fd, const std::vector<std::vector<Read>>& lists, int depth) {
  std::size_t longest = 0;
  for (const auto& list : lists)
    for (const Read& read : list) longest = std::max(longest, read.length / PageBytes);
  std::vector<Page> buffers(std::size_t(depth) * longest);
  std::vector<std::atomic<std::size_t>> next(lists.size());
  std::atomic<int> failure{0};
  std::latch ready(depth + 1);
  std::vector<std::jthread> threads;
  for (int t = 0; t < depth; ++t) {
    const std::size_t mine = std::size_t(t) % lists.size();
    threads.emplace_back([&, mine, buffer = buffers[std::size_t(t) * longest].bytes] {
      const std::vector<Read>& list = lists[mine];
      ready.arrive_and_wait();
      std::size_t i = 0;
      while ((i = next[mine]++) < list.size() && failure == 0) {
        if (::pread(fd, buffer, list[i].length, off_t(list[i].offset)) < 0) failure = errno;
      }
    });
  }
  ready.arrive_and_wait();
  const auto start = std::chrono::steady_clock::now();
  for (auto& thread : threads) thread.join();
  const auto end = std::chrono::steady_clock::now();
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  return std::chrono::duration<double>(end - start).count();
}

int Usage() {
  std::fputs("usage: zolfloor random FILE DEPTH READS\n       zolfloor sequential|streamed FILE DEPTH\n"
             "       zolfloor write FILE IN_PLACE GROW\n       zolfloor none\n",
             stderr);
  return 2;
}

long Positive(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value > 0 ? value : 0;
}

// A group's bytes: 1010 blocks of 512.
constexpr std::size_t GroupBytes = 1010 * 512;

// Writes `bytes` from `offset` on in GroupBytes pieces, each started to the
// disk once written; false with errno set on a failure.
bool WriteStarted(int fd, const std::vector<char>& piece, std::uint64_t offset, std::uint64_t bytes) {
  for (std::uint64_t done = 0; done < bytes;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(piece.size(), bytes - done));
    const ssize_t written = ::pwrite(fd, piece.data(), n, off_t(offset + done));
    if (written < 0) return false;
    ::sync_file_range(fd, off_t(offset + done), off_t(written), SYNC_FILE_RANGE_WRITE);
    done += std::uint64_t(written);
  }
  return true;
}

// zolfloor write: see the top.
int WriteFloor(const char* path, long inPlace, long grow) {
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::fprintf(stderr, "zolfloor: %s: %s\n", path, std::strerror(errno));
    return 2;
  }
  const std::uint64_t size = std::uint64_t(st.st_size);
  if (std::uint64_t(inPlace) > size) {
    std::fprintf(stderr, "zolfloor: %s: shorter than %ld bytes\n", path, inPlace);
    return 2;
  }
  const std::vector<char> piece(GroupBytes, '\x5a');
  const auto start = std::chrono::steady_clock::now();
  const bool written = WriteStarted(fd, piece, size - std::uint64_t(inPlace), std::uint64_t(inPlace)) &&
                       WriteStarted(fd, piece, size, std::uint64_t(grow)) && ::fdatasync(fd) == 0;
  const auto end = std::chrono::steady_clock::now();
  const int error = errno;
  const bool restored = ::ftruncate(fd, off_t(size)) == 0 && ::fdatasync(fd) == 0;
  ::close(fd);
  if (!written || !restored) {
    std::fprintf(stderr, "zolfloor: %s: %s\n", path, std::strerror(written ? errno : error));
    return 2;
  }
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(end - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "none" && argc == 2) return 0;
  if (mode == "write" && argc == 5) {
    char* end = nullptr;
    const long inPlace = std::strtol(argv[3], &end, 10);
    if (*end != '\0' || inPlace < 0) return Usage();
    const long grow = std::strtol(argv[4], &end, 10);
    if (*end != '\0' || grow < 0) return Usage();
    return WriteFloor(argv[2], inPlace, grow);
  }
  const bool streamed = mode == "streamed";
  if (!((mode == "random" && argc == 5) || ((mode == "sequential" || streamed) && argc == 4))) return Usage();
  const long depth = Positive(argv[3]), reads = mode == "random" ? Positive(argv[4]) : 1;
  if (depth == 0 || depth > 1024 || reads == 0) return Usage();
  const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC | (streamed ? 0 : O_DIRECT));
  if (fd < 0) {
    std::fprintf(stderr, "zolfloor: %s: %s\n", argv[2], std::strerror(errno));
    return errno == EINVAL ? 1 : 2;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || std::uint64_t(st.st_size) < PageBytes) {
    std::fprintf(stderr, "zolfloor: %s: not a file of at least one page\n", argv[2]);
    return 2;
  }
  const std::uint64_t bytes = std::uint64_t(st.st_size);
  std::vector<std::vector<Read>> lists;
  if (mode == "random") {
    lists.push_back(RandomPages(bytes, reads));
  } else {
    for (int share = 0; share < depth; ++share) lists.push_back(Share(bytes, share, int(depth)));
  }
  if (streamed && (::fdatasync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)) {
    std::fprintf(stderr, "zolfloor: %s: cannot drop it from the page cache\n", argv[2]);
    return 2;
  }
  const double seconds = ReadAll(fd, lists, int(depth));
  const int error = errno;
  ::close(fd);
  if (seconds < 0) {
    std::fprintf(stderr, "zolfloor: %s: %s\n", argv[2], std::strerror(error));
    return error == EINVAL ? 1 : 2;
  }
  if (mode == "random") {
    std::printf("%.0f\n", double(lists[0].size()) / seconds);
  } else {
    std::printf("%.1f\n", double(bytes) / 1e6 / seconds);
  }
  return 0;
}
