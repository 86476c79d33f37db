// zolfind's search: see search.h. The zoldexes' groups are cut into parts,
// ranges of a zoldex's groups, so that every core has work even for one
// zoldex (a small zoldex, or a machine of one core, is one part). A single
// part is searched on the calling thread, its lines going straight to the
// output. Several are searched by a pool of threads, one part at a time
// each, taken in listing order, each thread with handles of its own (the
// library keeps its working storage per thread, and a handle is used by one
// thread at a time); their lines travel through the Board to the calling thread,
// which writes them part after part. Because parts are taken in listing
// order, the one being written has always been started, and its searcher
// never waits for room that only the lines of others could free, so the
// writer never waits in vain.
#include "zolfind/search.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

using zolunit::GroupRange;
using zolunit::ZolHandle;

namespace {

// Lines travel in chunks of about ChunkBytes; see Board for the backlogs.
constexpr std::size_t ChunkBytes = 64 * 1024;
constexpr std::size_t CurrentBacklog = 4 * 1024 * 1024;
constexpr std::size_t AheadBacklog = 256 * 1024 * 1024;
// The groups of a part: few, so that the parts spread evenly over the
// threads, yet many times the cost of a part's start (the keys parsed, its
// first map loaded). Zoldexes that share the cores are cut into no more
// than about PartsPerCore parts a core in all, since each part of a zoldex
// that a thread takes costs it a handle and a mapping of its own.
constexpr std::int32_t PartGroups = 8;
constexpr std::size_t PartsPerCore = 2;
// The most groups of a zoldex searched in one part: below about this many,
// the threads' start costs more than they save (a query of a few thousand
// matches: a millisecond or so in one part).
constexpr std::int32_t WholeGroups = 64;
// The parts in all of zoldexes whose search reads groups whole from the
// disk: a disk streams a file faster to a few readers in order than to many,
// and the search lets no more than DenseReaders threads at once read such
// groups ahead, so that one part more waits for a whole part's reads (a
// 1M-record zoldex, keys of 18,000 to 470,000 matches: 50-60 ms cold in
// three parts, 55-80 in thirty). Several such zoldexes get a part each.
constexpr std::int32_t DenseParts = zolunit::DenseReaders;

// A range of one zoldex's groups. The zoldex's own handle searches it when
// the zoldex is one part; else each thread opens a handle of its own on the
// zoldex's files (Searcher).
struct Part {
  OpenZoldex* zoldex;
  std::size_t zoldexIndex;  // in the command line's order
  GroupRange groups;
  bool whole;  // the zoldex's one part
};

template <class Out>
void AppendNumber(Out& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.Append(std::string_view(digits, std::size_t(end - digits)));
}

// The line of the record found: the zoldex's name and the record number when
// asked for, then the record as the search confirmed it, less its CR LF.
template <class Out>
void AppendMatch(Out& out, const OpenZoldex& z, const ZolHandle& h, const Options& o) {
  if (o.withFilename) {
    out.Append(z.name);
    out.Append(':');
  }
  if (o.recordNumber) {
    AppendNumber(out, h.RecPos / h.RecLen + 1);
    out.Append(':');
  }
  const std::span<const std::uint8_t> record = zolunit::FoundRecord(h);
  const std::size_t text = record.size() - std::min<std::size_t>(record.size(), 2);
  out.Append(std::string_view(reinterpret_cast<const char*>(record.data()), text));
  out.Append('\n');
}

// Walks the part's matches in listing order with `h`, at most -m of them,
// while `onMatch` returns true; the number of matches walked.
template <class OnMatch>
std::int64_t WalkMatches(const Part& part, ZolHandle& h, const Options& o, OnMatch&& onMatch) {
  if (o.maxCount == 0) return 0;
  for (std::size_t i = 0; i < o.keys.size(); ++i) h.Keys[i] = o.keys[i];
  std::int64_t found = 0;
  ReadEach(h, o.reverse, part.groups, [&](std::int64_t) {
    ++found;
    return onMatch() && found != o.maxCount;
  });
  return found;
}

// A count line: "NAME:" first with -H.
void AppendCount(Output& out, std::string_view name, const Options& o, std::int64_t count) {
  if (o.withFilename) {
    out.Append(name);
    out.Append(':');
  }
  AppendNumber(out, count);
  out.Append('\n');
}

SearchOutcome SearchOne(const Part& part, const Options& o, Output& out) {
  SearchOutcome outcome;
  try {
    outcome.found = WalkMatches(part, part.zoldex->handle, o, [&] {
      if (!o.count) AppendMatch(out, *part.zoldex, part.zoldex->handle, o);
      return true;
    });
  } catch (const LibraryFailure& failure) {
    outcome.failure = failure;
    return outcome;
  }
  if (o.count) AppendCount(out, part.zoldex->name, o, outcome.found);
  return outcome;
}

// Lines of one part, and where each ends, so that a listing can stop after
// any whole record.
struct Chunk {
  std::string bytes;
  std::vector<std::size_t> lineEnds;
};

// Reserves a chunk's room at its first line, so that a search that lists
// nothing allocates nothing (a searcher thread's first allocation makes the
// allocator set up memory of its own for the thread).
class ChunkBuilder {
 public:
  void Append(std::string_view text) {
    if (chunk_.bytes.capacity() == 0) Reserve();
    chunk_.bytes.append(text);
  }
  void Append(char c) { chunk_.bytes.push_back(c); }
  void EndLine() { chunk_.lineEnds.push_back(chunk_.bytes.size()); }
  bool Full() const { return chunk_.bytes.size() >= ChunkBytes; }
  bool Empty() const { return chunk_.lineEnds.empty(); }
  Chunk Take() { return std::exchange(chunk_, {}); }

 private:
  // Room for a chunk and the longest line after it, so a chunk grows once.
  void Reserve() { chunk_.bytes.reserve(ChunkBytes + 2 * zolunit::MaxRecLen); }

  Chunk chunk_;
};

// The way of every part's results from its searcher to the writer: for
// each, chunks in order, then the end: the number found and the failure
// that stopped it. The writer takes the parts one after another; the part
// it is on may hold CurrentBacklog bytes of chunks not yet written, the ones
// after it AheadBacklog bytes in all. So output that the writer cannot pass
// on at once costs bounded memory, and a searcher waits only while others'
// lines wait for the writer, never for itself.
class Board {
 public:
  explicit Board(std::size_t parts) : queues_(parts) {}

  // Hands a chunk of part k on, waiting while there is no room for it;
  // false once the listing wants no more.
  bool Put(std::size_t k, Chunk chunk) {
    std::unique_lock lock(mutex_);
    ++searchersWaiting_;
    roomMade_.wait(lock, [&] { return HasRoom(k) || cancelled_; });
    --searchersWaiting_;
    if (cancelled_) return false;
    queues_[k].bytes += chunk.bytes.size();
    if (k != current_) ahead_ += chunk.bytes.size();
    queues_[k].chunks.push_back(std::move(chunk));
    if (k == current_) handedOn_.notify_one();
    return true;
  }
  void Finish(std::size_t k, std::int64_t found, std::optional<LibraryFailure> failure) {
    std::lock_guard lock(mutex_);
    queues_[k].found = found;
    queues_[k].failure = std::move(failure);
    queues_[k].done = true;
    if (k == current_) handedOn_.notify_one();
  }
  // The writer's next chunk of part k, the part it is on from now, waiting
  // for it; false once part k is done and every chunk taken.
  bool Take(std::size_t k, Chunk& chunk) {
    std::unique_lock lock(mutex_);
    if (k != current_) {
      current_ = k;
      ahead_ -= queues_[k].bytes;
      MakeRoom();
    }
    Queue& q = queues_[k];
    handedOn_.wait(lock, [&] { return !q.chunks.empty() || q.done; });
    if (q.chunks.empty()) return false;
    chunk = std::move(q.chunks.front());
    q.chunks.pop_front();
    q.bytes -= chunk.bytes.size();
    MakeRoom();
    return true;
  }
  void CancelAll() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    roomMade_.notify_all();
  }
  // Asked at every match, so without the lock.
  bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
  // After Take(k) has returned false.
  std::int64_t Found(std::size_t k) {
    std::lock_guard lock(mutex_);
    return queues_[k].found;
  }
  std::optional<LibraryFailure> Failure(std::size_t k) {
    std::lock_guard lock(mutex_);
    return queues_[k].failure;
  }

 private:
  struct Queue {
    std::deque<Chunk> chunks;
    std::size_t bytes = 0;
    bool done = false;
    std::int64_t found = 0;
    std::optional<LibraryFailure> failure;
  };

  bool HasRoom(std::size_t k) const {
    return k == current_ ? queues_[k].bytes < CurrentBacklog : ahead_ < AheadBacklog;
  }
  void MakeRoom() {
    if (searchersWaiting_ > 0) roomMade_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable handedOn_;  // the writer waits on it
  std::condition_variable roomMade_;  // searchers wait on it
  std::vector<Queue> queues_;
  std::size_t current_ = 0;  // the part being written
  std::size_t ahead_ = 0;    // bytes waiting in the queues after it
  int searchersWaiting_ = 0;
  std::atomic<bool> cancelled_{false};
};

// A searcher thread's handles: for a zoldex that is one part, its own; for
// the others, one opened on its files when the thread first takes one of its
// parts and kept with the zoldex (OpenZoldex::more).
class Searcher {
 public:
  Searcher(std::size_t zoldexes, std::mutex& keeping) : handles_(zoldexes), keeping_(keeping) {}

  // Searches part k into the board.
  void Search(const Part& part, std::size_t k, const Options& o, Board& board) {
    ChunkBuilder lines;
    std::int64_t found = 0;  // up to a failure too
    std::optional<LibraryFailure> failure;
    bool wanted = true;
    try {
      ZolHandle& h = HandleFor(part);
      WalkMatches(part, h, o, [&] {
        ++found;
        if (!o.count) {
          AppendMatch(lines, *part.zoldex, h, o);
          lines.EndLine();
          if (lines.Full()) wanted = board.Put(k, lines.Take());
        }
        return wanted && !board.Cancelled();
      });
    } catch (const LibraryFailure& f) {
      failure = f;
    }
    if (wanted && !lines.Empty()) board.Put(k, lines.Take());
    board.Finish(k, found, std::move(failure));
  }

 private:
  ZolHandle& HandleFor(const Part& part) {
    if (part.whole) return part.zoldex->handle;
    ZolHandle*& h = handles_[part.zoldexIndex];
    if (h) return *h;
    ZolHandle* opened;
    {
      const std::lock_guard lock(keeping_);
      opened = &part.zoldex->more.emplace_back();
    }
    const zolunit::SearchOpening opening = zolunit::OpenForSearchToo(*opened, part.zoldex->handle);
    if (!opening) throw LibraryFailure{0, opening.message};
    return *(h = opened);
  }

  std::vector<ZolHandle*> handles_;  // by zoldex, once opened
  std::mutex& keeping_;              // for OpenZoldex::more
};

// The cores this process may run on.
unsigned AvailableCores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return unsigned(std::max(CPU_COUNT(&cores), 1));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// Stacks for searcher threads (StackBytes each, a guard page below each),
// one for each core, carved from one mapping made at the process's first
// search on threads and kept for its life: no search unmaps them, since
// unmapping memory that threads on other cores have used makes the system
// stop each of those cores to drop what it holds of the mapping (here about
// a twentieth of a rare key's search, every time); the process's end drops
// them with the rest. A stack is made usable (Ready) as the thread that
// takes it is about to start, so that the first threads start at once, not
// after every stack is made. That one short call holds the process's memory
// lock, which the page faults of the threads already searching wait for
// only where the system takes them under it, and then only that long. The
// searches of one process take the stacks one search at a time: a lease
// holds them, and a search leasing them meanwhile waits.
class StackLease {
 public:
  static constexpr std::size_t PageBytes = 4096;
  static constexpr std::size_t StackBytes = std::size_t{1} << 20;

  StackLease() : lock_(TheKept().mutex), mapping_(TheKept().mapping) {}

  // Whether stack i (each taken after the one before it) can be used,
  // making it usable if it is not yet.
  bool Ready(std::size_t i) {
    if (i < mapping_.ready) return true;
    if (i >= mapping_.slots || ::mprotect(Stack(i), StackBytes, PROT_READ | PROT_WRITE) != 0) return false;
    mapping_.ready = i + 1;
    return true;
  }
  std::uint8_t* Stack(std::size_t i) const { return mapping_.at + i * SlotBytes + PageBytes; }

 private:
  static constexpr std::size_t SlotBytes = PageBytes + StackBytes;

  struct Mapping {
    std::uint8_t* at = nullptr;
    std::size_t slots = 0;
    std::size_t ready = 0;  // the first this many are usable
  };
  struct Kept {
    std::mutex mutex;
    Mapping mapping = Map(AvailableCores());
  };
  static Kept& TheKept() {
    static Kept kept;
    return kept;
  }

  static Mapping Map(std::size_t slots) {
    void* at = ::mmap(nullptr, slots * SlotBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return {};
    return {static_cast<std::uint8_t*>(at), slots, 0};
  }

  std::unique_lock<std::mutex> lock_;
  Mapping& mapping_;
};

// At most `most` threads, each on a stack of its own (StackLease): a
// thread's start maps nothing (at most it makes its stack usable), nor does
// its end unmap anything. Joined when destroyed.
class Threads {
 public:
  explicit Threads(std::size_t most) : most_(most) {}
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  ~Threads() {
    for (const pthread_t t : started_) ::pthread_join(t, nullptr);
  }

  // Starts `run` (which lives until the threads are joined) on a thread of
  // its own; false, with errno set, when no more will start.
  bool Start(const std::function<void()>& run) {
    if (started_.size() == most_ || !stacks_.Ready(started_.size())) {
      errno = EAGAIN;
      return false;
    }
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstack(&attributes, stacks_.Stack(started_.size()), StackLease::StackBytes);
    pthread_t thread;
    const int error = ::pthread_create(&thread, &attributes, Run, const_cast<std::function<void()>*>(&run));
    ::pthread_attr_destroy(&attributes);
    if (error != 0) {
      errno = error;
      return false;
    }
    started_.push_back(thread);
    return true;
  }
  std::size_t Started() const { return started_.size(); }

 private:
  static void* Run(void* run) {
    (*static_cast<std::function<void()>*>(run))();
    return nullptr;
  }

  std::size_t most_;
  StackLease stacks_;
  std::vector<pthread_t> started_;
};

// What the listing took from one zoldex's parts, and the failure it met.
struct Taken {
  std::int64_t count = 0;
  std::optional<LibraryFailure> failure;
};

// Writes the lines of parts [first, end), one zoldex's, at most `budget` of
// them. A failure counts while the listing wants more: a listing that took
// all it wanted ended before it.
Taken WriteLines(Board& board, std::size_t first, std::size_t end, Output& out, std::int64_t budget) {
  Taken taken;
  Chunk chunk;
  for (std::size_t k = first; k < end && taken.count < budget; ++k) {
    while (taken.count < budget && board.Take(k, chunk)) {
      const std::size_t lines = std::min<std::size_t>(chunk.lineEnds.size(), std::size_t(budget - taken.count));
      out.Append(std::string_view(chunk.bytes).substr(0, chunk.lineEnds[lines - 1]));
      taken.count += std::int64_t(lines);
    }
    if (taken.count < budget) taken.failure = board.Failure(k);
    if (taken.failure) break;
  }
  return taken;
}

// Counts the matches of parts [first, end), one zoldex's, as one walk of it
// would: at most -m of them, and a failure only where such a walk would have
// gone on to it; then, at most `budget` counted, its count line with -H when
// it met no failure.
Taken CountZoldex(Board& board, std::size_t first, std::size_t end, std::string_view name, const Options& o,
                  Output& out, std::int64_t budget) {
  const std::int64_t most = o.maxCount.value_or(std::numeric_limits<std::int64_t>::max());
  Taken taken;
  std::int64_t walked = 0;
  Chunk chunk;
  for (std::size_t k = first; k < end && walked < most; ++k) {
    while (board.Take(k, chunk)) {
    }
    const std::int64_t found = board.Found(k);
    if (found < most - walked) taken.failure = board.Failure(k);
    walked += std::min(found, most - walked);
    if (taken.failure) break;
  }
  taken.count = std::min(walked, budget);
  if (o.withFilename && !taken.failure) AppendCount(out, name, o, taken.count);
  return taken;
}

// The listing of the parts' results as they come through the board, zoldex
// after zoldex: each one's lines, or with -c its count, at most -m in all,
// up to the first failure.
SearchOutcome ListParts(Board& board, const std::vector<Part>& parts, const Options& o, Output& out) {
  const std::size_t n = parts.size();
  SearchOutcome outcome;
  std::int64_t budget = o.maxCount.value_or(std::numeric_limits<std::int64_t>::max());
  for (std::size_t first = 0, end; first < n && (o.count || budget > 0); first = end) {
    for (end = first + 1; end < n && parts[end].zoldex == parts[first].zoldex;) ++end;
    const Taken taken = o.count ? CountZoldex(board, first, end, parts[first].zoldex->name, o, out, budget)
                                : WriteLines(board, first, end, out, budget);
    outcome.found += taken.count;
    budget -= taken.count;
    outcome.failure = taken.failure;
    if (outcome.failure) break;
  }
  return outcome;
}

// Searches the parts on threads of their own, the calling thread writing what
// they find. Threads are started one after another, each costing about what
// a rare key's search of a part does, while parts are left that no thread
// has taken: a search that the first threads finish needs no more.
SearchOutcome SearchParts(const std::vector<Part>& parts, std::size_t zoldexes, const Options& o,
                          Output& out) {
  const std::size_t n = parts.size();
  Board board(n);
  std::atomic<std::size_t> next{0};
  std::mutex keeping;
  const std::function<void()> search = [&] {
    Searcher searcher(zoldexes, keeping);
    for (std::size_t k; (k = next.fetch_add(1)) < n;) searcher.Search(parts[k], k, o, board);
  };
  Threads searchers(std::min<std::size_t>(n, AvailableCores()));
  while (next.load() < n && searchers.Start(search)) {
  }
  if (searchers.Started() == 0) {
    throw LibraryFailure{0, std::string("cannot start a thread to search: ") + std::strerror(errno)};
  }
  SearchOutcome outcome = ListParts(board, parts, o, out);
  board.CancelAll();
  return outcome;  // the searchers stop at their next match and are joined
}

// For each zoldex cut into parts: whether its search reads groups with many
// candidates from files not in memory, the density judged by the first such
// zoldex that is not in memory, since the key is the same in all and each
// look at a cold zoldex's map costs a read or so. A failure met here is left
// for the search itself to meet and report.
std::vector<bool> ColdAndDense(std::vector<OpenZoldex>& zoldexes, const Options& o) {
  std::vector<bool> coldAndDense(zoldexes.size(), false);
  std::optional<bool> dense;
  for (std::size_t i = 0; i < zoldexes.size(); ++i) {
    ZolHandle& h = zoldexes[i].handle;
    if (h.Groups <= WholeGroups) continue;  // one part whatever it reads
    for (std::size_t k = 0; k < o.keys.size(); ++k) h.Keys[k] = o.keys[k];
    try {
      if (!dense) {
        const zolunit::ReadOutlook outlook = zolunit::PlanOutlook(h);
        if (outlook.cold) dense = outlook.dense;
        coldAndDense[i] = outlook.cold && outlook.dense;
      } else {
        coldAndDense[i] = *dense && zolunit::PlanOutlook(h).cold;
      }
    } catch (const LibraryFailure&) {
    }
  }
  return coldAndDense;
}

// The parts of the zoldexes in listing order: zoldex after zoldex in the
// order given, each one's groups in order, all reversed with -r. On a
// machine of one core, and up to WholeGroups groups, a zoldex is one part.
// A zoldex that a search reads mostly whole from the disk is cut into
// DenseParts parts or fewer (shared among such zoldexes, one at least).
std::vector<Part> PartsOf(std::vector<OpenZoldex>& zoldexes, const Options& o) {
  const std::size_t cores = AvailableCores();
  const auto share = std::int32_t((PartsPerCore * cores + zoldexes.size() - 1) / zoldexes.size());
  const std::vector<bool> coldAndDense =
      cores == 1 ? std::vector<bool>(zoldexes.size(), false) : ColdAndDense(zoldexes, o);
  const auto denseZoldexes = std::int32_t(std::count(coldAndDense.begin(), coldAndDense.end(), true));
  const std::int32_t denseShare = std::max(1, DenseParts / std::max(1, denseZoldexes));
  std::vector<Part> parts;
  for (std::size_t i = 0; i < zoldexes.size(); ++i) {
    const std::int32_t groups = zoldexes[i].handle.Groups;  // at least one
    const bool whole = cores == 1 || groups <= WholeGroups;
    const std::int32_t most = coldAndDense[i] ? denseShare : share;
    const std::int32_t count = whole ? 1 : std::min((groups + PartGroups - 1) / PartGroups, most);
    for (std::int32_t j = 0; j < count; ++j) {
      const GroupRange range{std::int32_t(1 + std::int64_t{groups} * j / count),
                             std::int32_t(std::int64_t{groups} * (j + 1) / count)};
      parts.push_back({&zoldexes[i], i, range, count == 1});
    }
  }
  if (o.reverse) std::reverse(parts.begin(), parts.end());
  return parts;
}

}  // namespace

SearchOutcome SearchAll(std::vector<OpenZoldex>& zoldexes, const Options& o, Output& out) {
  const std::vector<Part> parts = PartsOf(zoldexes, o);
  if (parts.size() == 1) return SearchOne(parts.front(), o, out);
  SearchOutcome outcome = SearchParts(parts, zoldexes.size(), o, out);
  if (o.count && !o.withFilename && !outcome.failure) AppendCount(out, "", o, outcome.found);
  return outcome;
}
