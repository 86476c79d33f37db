// zolevict: drops the named files' pages from the page cache, so that the
// next read of them comes from the disk: a cold run of one contender of a
// benchmark, with the rest of the machine's cache left as it is.
//
//   zolevict FILE...
//   zolevict --count FILE...   prints the files' pages in the page cache
//                              and the runs of consecutive ones, summed
//
// Dirty pages are written out first, as the kernel drops clean pages only.
// Afterwards the pages still cached are counted (mincore over a mapping
// that touches none of them). Pages that a process which has just ended
// still had mapped may take a moment to be let go of, so the drop is tried
// again for up to a second; any left then (the file is mapped by a running
// process, or its file system keeps every page in memory) would make the
// next run a warm one, and zolevict says so. Exit status: 0 every page
// dropped, 1 some stayed cached, 2 an error.
//
// Counted right after a cold run, the cached pages are what that run read
// from the disk (read ahead included), and each run of them took at least
// one device request.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Outcome {
  std::string error;       // "" when the file was evicted
  std::size_t cached = 0;  // pages still in the page cache afterwards
  std::size_t runs = 0;    // runs of consecutive cached pages
  std::size_t pages = 0;
};

std::string Failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Pages of the first `size` bytes of `fd` that are in the page cache.
Outcome CountCached(int fd, std::size_t size) {
  Outcome outcome;
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  outcome.pages = (size + page - 1) / page;
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return {Failure("mmap"), 0, 0, 0};
  std::vector<unsigned char> resident(outcome.pages);
  if (mincore(map, size, resident.data()) != 0) outcome.error = Failure("mincore");
  munmap(map, size);
  bool last = false;
  for (unsigned char r : resident) {
    const bool cached = r & 1;
    outcome.cached += cached;
    outcome.runs += cached && !last;
    last = cached;
  }
  return outcome;
}

// One try: written out, dropped, and the pages left counted.
Outcome DropOnce(int fd) {
  Outcome outcome;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    outcome.error = Failure("fstat");
  } else if (fdatasync(fd) != 0 && errno != EINVAL) {
    outcome.error = Failure("fdatasync");
  } else if (const int e = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); e != 0) {
    outcome.error = std::string("posix_fadvise: ") + std::strerror(e);
  } else if (st.st_size > 0) {
    outcome = CountCached(fd, std::size_t(st.st_size));
  }
  return outcome;
}

Outcome Count(const char* name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {Failure("open"), 0, 0, 0};
  struct stat st {};
  Outcome outcome = fstat(fd, &st) != 0 ? Outcome{Failure("fstat"), 0, 0, 0}
                    : st.st_size > 0     ? CountCached(fd, std::size_t(st.st_size))
                                         : Outcome{};
  close(fd);
  return outcome;
}

int CountAll(int argc, char** argv) {
  std::size_t cached = 0, runs = 0;
  for (int i = 2; i < argc; ++i) {
    const Outcome outcome = Count(argv[i]);
    if (!outcome.error.empty()) {
      std::cerr << "zolevict: " << argv[i] << ": " << outcome.error << '\n';
      return 2;
    }
    cached += outcome.cached;
    runs += outcome.runs;
  }
  std::cout << cached << ' ' << runs << '\n';
  return 0;
}

Outcome Evict(const char* name) {
  constexpr int Tries = 100;
  constexpr useconds_t Pause = 10000;  // microseconds between tries
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {Failure("open"), 0, 0, 0};
  Outcome outcome = DropOnce(fd);
  for (int i = 1; i < Tries && outcome.error.empty() && outcome.cached > 0; ++i) {
    usleep(Pause);
    outcome = DropOnce(fd);
  }
  close(fd);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::cerr << "usage: zolevict FILE...\n       zolevict --count FILE...\n";
    return 2;
  }
  if (std::string(argv[1]) == "--count") return CountAll(argc, argv);
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const Outcome outcome = Evict(argv[i]);
    if (!outcome.error.empty()) {
      std::cerr << "zolevict: " << argv[i] << ": " << outcome.error << '\n';
      status = 2;
    } else if (outcome.cached > 0) {
      std::cerr << "zolevict: " << argv[i] << ": " << outcome.cached << " of " << outcome.pages
                << " pages still cached\n";
      if (status == 0) status = 1;
    }
  }
  return status;
}
