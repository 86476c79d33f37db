// Searching a collection: see collection.h. The members' groups are cut
// into parts, ranges of a member's groups, so that every core has work even
// for one zoldex (a small zoldex, or a machine of one core, is one part).
// A single part, the parts on a machine of one core, and those of zoldexes
// of few groups in all are searched on the calling thread one after
// another, their text handed on in chunks as they fill. Others are searched
// by a pool of threads, one part at a time each, taken in listing order,
// each thread with handles of its own (the library keeps its working
// storage per thread, and a handle is used by one thread at a time); their
// text travels through the Board to the calling thread, which hands it on
// part after part. Because parts are taken in listing order, the one being
// handed on has always been started, and its searcher never waits for room
// that only the text of others could free, so the calling thread never
// waits in vain. A failure a searcher meets travels with its part's results
// to the calling thread, which meets it where the listing reaches it, after
// the text before it; a failure that the library reports (Crash, a file
// operation the system refuses) comes as a stop handed to the thread that
// owns the program (console/owner.h), done there: the failure sink runs on
// that thread.
#include "zolunit/collection.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "console/owner.h"
#include "zolunit/query_ahead.h"

namespace zolunit {
namespace {

// Text travels in chunks of about ChunkBytes; see Board for the backlogs.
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
// The parts in all of zoldexes whose search reads from the disk. One that
// reads groups whole: a disk streams a file faster to a few readers in
// order than to many, and the search lets no more than DenseReaders threads
// at once read such groups ahead, so that one part more waits for a whole
// part's reads (a 1M-record zoldex, keys of 18,000 to 470,000 matches:
// 50-60 ms cold in three parts, 55-80 in thirty). One that reads scattered
// pages: each part's read ahead puts all of its reads on one deep queue,
// and three queues, not thirty, keep the disk as busy (2FEATH cold, 1M
// records: 2,815 system calls to 187, 284 context switches to 81, 34 ms of
// CPU to 22; one part: 74 system calls, but up to half as long again).
// Several such zoldexes get a part each.
constexpr std::int32_t ColdParts = DenseReaders;

// A range of one member's groups. The member's own handle searches it when
// the member is one part; else each thread opens a handle of its own on the
// member's files (Searcher).
struct Part {
  CollectionMember* member;
  std::size_t memberIndex;  // in the order given
  GroupRange groups;
  bool whole;  // the member's one part
  const ZoldexAhead* ahead;  // what was read ahead for the member, or null
};

// Walks the part's matches in listing order with `h`, at most `most` of
// them, while `onMatch` returns true; the number of matches walked.
template <class OnMatch>
std::int64_t WalkMatches(const Part& part, ZolHandle& h, const CollectionSearch& search,
                         std::optional<std::int64_t> most, OnMatch&& onMatch) {
  if (most == 0) return 0;
  std::int64_t found = 0;
  auto onFound = [&](auto&&...) {
    ++found;
    return onMatch() && found != most;
  };
  if (search.query) {
    SearchEach(h, *search.query, search.lastFirst, part.groups, onFound, part.ahead);
    return found;
  }
  for (std::size_t i = 0; i < search.keys.size(); ++i) h.Keys[i] = search.keys[i];
  ReadEach(h, search.lastFirst, part.groups, onFound);
  return found;
}

// The text of one part's matches, and where each match's ends, so that a
// listing can stop after any whole match.
struct Chunk {
  std::string bytes;
  std::vector<std::size_t> lineEnds;
};

// Reserves a chunk's room at its first match, so that a search that lists
// nothing allocates nothing (a searcher thread's first allocation makes the
// allocator set up memory of its own for the thread).
class ChunkBuilder {
 public:
  // The text the next match's is appended to.
  std::string& Text() {
    if (chunk_.bytes.capacity() == 0) Reserve();
    return chunk_.bytes;
  }
  void EndLine() { chunk_.lineEnds.push_back(chunk_.bytes.size()); }
  bool Full() const { return chunk_.bytes.size() >= ChunkBytes; }
  bool Empty() const { return chunk_.lineEnds.empty(); }
  Chunk Take() { return std::exchange(chunk_, {}); }
  // Empties the chunk, keeping its room.
  void Clear() {
    chunk_.bytes.clear();
    chunk_.lineEnds.clear();
  }
  std::string_view Bytes() const { return chunk_.bytes; }

 private:
  // Room for a chunk and the longest line after it, so a chunk grows once.
  void Reserve() { chunk_.bytes.reserve(ChunkBytes + 2 * MaxRecLen); }

  Chunk chunk_;
};

// Searches one part on the calling thread, its text handed on a chunk at a
// time, and what came before a failure handed on before it is thrown: at
// most `budget` matches listed or counted, the walk of a count going on to
// the search's most, as one of many parts' would.
std::int64_t SearchOne(const Part& part, const CollectionSearch& search, CollectionListener& listener,
                       std::int64_t budget) {
  ZolHandle& h = part.member->handle;
  ChunkBuilder text;
  const auto handOn = [&] {
    if (!text.Bytes().empty()) listener.Take(text.Bytes());
    text.Clear();
  };
  std::int64_t found = 0;
  try {
    found = WalkMatches(part, h, search, search.counting ? search.most : budget, [&] {
      if (search.counting) return true;
      listener.Describe(part.memberIndex, h, text.Text());
      if (text.Full()) handOn();
      return true;
    });
  } catch (...) {
    handOn();
    throw;
  }
  handOn();
  found = std::min(found, budget);
  if (search.counting) listener.Counted(part.memberIndex, found);
  return found;
}

// Searches the parts, each a whole zoldex, one after another on the calling
// thread: where one core is all there is, or the zoldexes are small, a
// thread would cost more than it saves (2FEATH over three 1M-record
// zoldexes on one core: no thread started, 8 context switches to none).
std::int64_t SearchInTurn(const std::vector<Part>& parts, const CollectionSearch& search,
                          CollectionListener& listener) {
  const std::int64_t most = search.most.value_or(std::numeric_limits<std::int64_t>::max());
  std::int64_t listed = 0;
  for (const Part& part : parts) {
    if (!search.counting && listed == most) break;
    listed += SearchOne(part, search, listener, most - listed);
  }
  return listed;
}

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
  void Finish(std::size_t k, std::int64_t found, std::exception_ptr failure) {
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
  std::exception_ptr Failure(std::size_t k) {
    std::lock_guard lock(mutex_);
    return queues_[k].failure;
  }

 private:
  struct Queue {
    std::deque<Chunk> chunks;
    std::size_t bytes = 0;
    bool done = false;
    std::int64_t found = 0;
    std::exception_ptr failure;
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

// A searcher thread's handles: for a member that is one part, its own; for
// the others, one opened on its files when the thread first takes one of its
// parts and kept with the member (CollectionMember::more).
class Searcher {
 public:
  Searcher(std::size_t members, std::mutex& keeping) : handles_(members), keeping_(keeping) {}

  // Searches part k into the board.
  void Search(const Part& part, std::size_t k, const CollectionSearch& search, CollectionListener& listener,
              Board& board) {
    ChunkBuilder lines;
    std::int64_t found = 0;  // up to a failure too
    std::exception_ptr failure;
    bool wanted = true;
    try {
      ZolHandle& h = HandleFor(part);
      WalkMatches(part, h, search, search.most, [&] {
        ++found;
        if (!search.counting) {
          listener.Describe(part.memberIndex, h, lines.Text());
          lines.EndLine();
          if (lines.Full()) wanted = board.Put(k, lines.Take());
        }
        return wanted && !board.Cancelled();
      });
    } catch (...) {
      failure = std::current_exception();
    }
    if (wanted && !lines.Empty()) board.Put(k, lines.Take());
    board.Finish(k, found, std::move(failure));
  }

 private:
  ZolHandle& HandleFor(const Part& part) {
    if (part.whole) return part.member->handle;
    ZolHandle*& h = handles_[part.memberIndex];
    if (h) return *h;
    ZolHandle* opened;
    {
      const std::lock_guard lock(keeping_);
      opened = &part.member->more.emplace_back();
    }
    const SearchOpening opening = OpenForSearchToo(*opened, part.member->handle);
    if (!opening) throw CollectionFailure{opening.message};
    return *(h = opened);
  }

  std::vector<ZolHandle*> handles_;  // by member, once opened
  std::mutex& keeping_;              // for CollectionMember::more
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
  ~Threads() { JoinAll(); }

  void JoinAll() {
    for (const pthread_t t : started_) ::pthread_join(t, nullptr);
    started_.clear();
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
  std::exception_ptr failure;
};

// Hands on the text of parts [first, end), one zoldex's, at most `budget`
// matches. A failure counts while the listing wants more: a listing that
// took all it wanted ended before it.
Taken TakeText(Board& board, std::size_t first, std::size_t end, CollectionListener& listener,
               std::int64_t budget) {
  Taken taken;
  Chunk chunk;
  for (std::size_t k = first; k < end && taken.count < budget; ++k) {
    while (taken.count < budget && board.Take(k, chunk)) {
      const std::size_t lines = std::min<std::size_t>(chunk.lineEnds.size(), std::size_t(budget - taken.count));
      listener.Take(std::string_view(chunk.bytes).substr(0, chunk.lineEnds[lines - 1]));
      taken.count += std::int64_t(lines);
    }
    if (taken.count < budget) taken.failure = board.Failure(k);
    if (taken.failure) break;
  }
  return taken;
}

// Counts the matches of parts [first, end), one zoldex's, as one walk of it
// would: at most `most` of them, and a failure only where such a walk would
// have gone on to it; then, at most `budget` counted, hands on its count
// when it met no failure.
Taken CountZoldex(Board& board, std::size_t first, std::size_t end, std::size_t member, std::int64_t most,
                  CollectionListener& listener, std::int64_t budget) {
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
  if (!taken.failure) listener.Counted(member, taken.count);
  return taken;
}

// A searcher's failure, met on the calling thread: a stop handed over is
// done (it ends the program, or the failure sink throws), anything else is
// thrown again.
[[noreturn]] void MeetHere(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const console::HandedStop& stop) {
    stop.Do();
  }
}

// The listing of the parts' results as they come through the board, zoldex
// after zoldex: each one's text, or counting its count, at most `most` in
// all, up to the first failure, which is thrown.
std::int64_t ListParts(Board& board, const std::vector<Part>& parts, const CollectionSearch& search,
                       CollectionListener& listener) {
  const std::size_t n = parts.size();
  const std::int64_t most = search.most.value_or(std::numeric_limits<std::int64_t>::max());
  std::int64_t listed = 0;
  for (std::size_t first = 0, end; first < n && (search.counting || listed < most); first = end) {
    for (end = first + 1; end < n && parts[end].member == parts[first].member;) ++end;
    const std::int64_t budget = most - listed;
    const Taken taken = search.counting
                            ? CountZoldex(board, first, end, parts[first].memberIndex, most, listener, budget)
                            : TakeText(board, first, end, listener, budget);
    listed += taken.count;
    if (taken.failure) MeetHere(taken.failure);
  }
  return listed;
}

// Wants no more of the searchers when the listing is over, whichever way
// it ends: they stop at their next match, and can then be joined.
class CancelAtEnd {
 public:
  explicit CancelAtEnd(Board& board) : board_(board) {}
  CancelAtEnd(const CancelAtEnd&) = delete;
  CancelAtEnd& operator=(const CancelAtEnd&) = delete;
  ~CancelAtEnd() { board_.CancelAll(); }

 private:
  Board& board_;
};

// Searches the parts on threads of their own, the calling thread handing on
// what they find. Threads are started one after another, each costing about
// what a rare key's search of a part does, while parts are left that no
// thread has taken: a search that the first threads finish needs no more.
std::int64_t SearchParts(const std::vector<Part>& parts, std::size_t zoldexes, const CollectionSearch& search,
                         CollectionListener& listener) {
  const std::size_t n = parts.size();
  Board board(n);
  std::atomic<std::size_t> next{0};
  std::mutex keeping;
  // Each searcher keeps what ends its part, a stop handed over included,
  // for the listing to meet (Searcher::Search).
  const std::function<void()> work = [&] {
    Searcher searcher(zoldexes, keeping);
    for (std::size_t k; (k = next.fetch_add(1)) < n;) searcher.Search(parts[k], k, search, listener, board);
  };
  Threads searchers(std::min<std::size_t>(n, AvailableCores()));
  // Before a stop that this thread meets itself, the searchers end first.
  const console::ThreadWork threads([&] {
    board.CancelAll();
    searchers.JoinAll();
  });
  const CancelAtEnd cancel(board);  // before the searchers are joined
  while (next.load() < n && searchers.Start(work)) {
  }
  if (searchers.Started() == 0) {
    throw CollectionFailure{std::string("cannot start a thread to search: ") + std::strerror(errno)};
  }
  return ListParts(board, parts, search, listener);
}

// For each zoldex cut into parts: whether its search reads from files not
// in memory. A failure met here is left for the search itself to meet and
// report.
std::vector<bool> ColdOf(std::vector<CollectionMember>& zoldexes, const CollectionSearch& search) {
  std::vector<bool> cold(zoldexes.size(), false);
  for (std::size_t i = 0; i < zoldexes.size(); ++i) {
    ZolHandle& h = zoldexes[i].handle;
    if (h.Groups <= WholeGroups) continue;  // one part whatever it reads
    for (std::size_t k = 0; k < search.keys.size(); ++k) h.Keys[k] = search.keys[k];
    try {
      cold[i] = PlanOutlook(h).cold;
    } catch (...) {
    }
  }
  return cold;
}

// What a query's search reads ahead for the zoldexes it would read from
// the disk, all of their reads started at once (read_ahead.h): for each
// zoldex, the pieces read for it, in group order (none when not read).
// The groups are shared among up to ColdParts submitters (a large zoldex
// cut into pieces where the zoldexes are fewer), each share on one queue,
// the calling thread taking the first: the system's work for a read (about
// 12 µs of CPU here) holds one submitter to about the disk's best rate,
// which several share (10 zoldexes, 2FEATH cold, loaded machine: 260 ms on
// one queue, CPU-bound, 175 on three, 169 with a queue per part on thirty
// threads, at 22 context switches in place of 2,538). A failure met here is
// left for the search itself to meet and report.
std::vector<std::vector<const ZoldexAhead*>> ReadAheadOf(std::vector<CollectionMember>& zoldexes,
                                                         const Query& query, std::deque<SearchAhead>& shares) {
  std::vector<std::vector<const ZoldexAhead*>> of(zoldexes.size());
  std::vector<std::size_t> cold;
  try {
    for (std::size_t i = 0; i < zoldexes.size(); ++i) {
      ZolHandle& h = zoldexes[i].handle;
      if (ReadsFromDisk(h, query, {1, h.Groups})) cold.push_back(i);
    }
  } catch (...) {
    return of;
  }
  if (cold.empty()) return of;
  const std::size_t count = std::min<std::size_t>(ColdParts, AvailableCores());
  const std::size_t perZoldex = std::max<std::size_t>(1, count / cold.size());
  struct Piece {
    std::size_t zoldex, share, at;
  };
  std::vector<Piece> pieces;
  shares.resize(std::min(count, cold.size() * perZoldex));
  for (const std::size_t i : cold) {
    const std::int32_t groups = zoldexes[i].handle.Groups;
    const auto n = std::int32_t(groups <= WholeGroups ? 1 : perZoldex);
    for (std::int32_t j = 0; j < n; ++j) {
      const std::size_t share = pieces.size() % shares.size();
      pieces.push_back({i, share, shares[share].Count()});
      shares[share].Add(zoldexes[i].handle, {std::int32_t(1 + std::int64_t{groups} * j / n),
                                             std::int32_t(std::int64_t{groups} * (j + 1) / n)});
    }
  }
  std::vector<char> read(shares.size(), 0);
  const auto readShare = [&](std::size_t s) {
    try {
      ReadQueryAhead(shares[s], query);
      read[s] = 1;
    } catch (...) {
    }
  };
  std::vector<std::function<void()>> work;
  for (std::size_t s = 1; s < shares.size(); ++s) work.emplace_back([&readShare, s] { readShare(s); });
  if (work.empty()) {
    readShare(0);
  } else {
    Threads readers(work.size());
    std::size_t started = 0;
    while (started < work.size() && readers.Start(work[started])) ++started;
    for (std::size_t s = started + 1; s < shares.size(); ++s) readShare(s);  // no thread would start for these
    readShare(0);
  }
  std::vector<bool> missed(zoldexes.size(), false);  // a piece of it was not read: its search reads for itself
  for (const Piece& p : pieces) {
    if (read[p.share]) of[p.zoldex].push_back(&shares[p.share].Of(p.at));
    missed[p.zoldex] = missed[p.zoldex] || !read[p.share];
  }
  for (std::size_t i = 0; i < of.size(); ++i) {
    if (missed[i]) of[i].clear();
  }
  return of;
}

// Whether every zoldex was read ahead in one piece and its records all
// read, so that its search is a walk through memory, one part.
bool AllReadAhead(const std::vector<std::vector<const ZoldexAhead*>>& ahead) {
  return std::all_of(ahead.begin(), ahead.end(), [](const std::vector<const ZoldexAhead*>& pieces) {
    return pieces.size() == 1 && !pieces[0]->AnyDense();
  });
}

// The parts of the zoldexes in listing order: zoldex after zoldex in the
// order given, each one's groups in order, all reversed last first. A
// zoldex read ahead is a part a piece. Otherwise, on a machine of one core
// and up to WholeGroups groups, a zoldex is one part; one that a search
// reads from the disk is cut into ColdParts parts or fewer (shared among
// such zoldexes, one at least).
std::vector<Part> PartsOf(std::vector<CollectionMember>& zoldexes, const CollectionSearch& search,
                          const std::vector<std::vector<const ZoldexAhead*>>& ahead) {
  const std::size_t cores = AvailableCores();
  const auto share = std::int32_t((PartsPerCore * cores + zoldexes.size() - 1) / zoldexes.size());
  const std::vector<bool> cold = cores == 1 ? std::vector<bool>(zoldexes.size(), false) : ColdOf(zoldexes, search);
  const auto coldZoldexes = std::int32_t(std::count(cold.begin(), cold.end(), true));
  const std::int32_t coldShare = std::max(1, ColdParts / std::max(1, coldZoldexes));
  std::vector<Part> parts;
  for (std::size_t i = 0; i < zoldexes.size(); ++i) {
    for (const ZoldexAhead* piece : ahead[i]) {
      parts.push_back({&zoldexes[i], i, piece->Groups(), ahead[i].size() == 1, piece});
    }
    if (!ahead[i].empty()) continue;
    const std::int32_t groups = zoldexes[i].handle.Groups;  // at least one
    const bool whole = cores == 1 || groups <= WholeGroups;
    const std::int32_t most = cold[i] ? coldShare : share;
    const std::int32_t count = whole ? 1 : std::min((groups + PartGroups - 1) / PartGroups, most);
    for (std::int32_t j = 0; j < count; ++j) {
      const GroupRange range{std::int32_t(1 + std::int64_t{groups} * j / count),
                             std::int32_t(std::int64_t{groups} * (j + 1) / count)};
      parts.push_back({&zoldexes[i], i, range, count == 1, nullptr});
    }
  }
  if (search.lastFirst) std::reverse(parts.begin(), parts.end());
  return parts;
}

}  // namespace

std::int64_t SearchCollection(std::vector<CollectionMember>& members, const CollectionSearch& search,
                              CollectionListener& listener) {
  std::deque<SearchAhead> read;
  const std::vector<std::vector<const ZoldexAhead*>> ahead =
      search.query ? ReadAheadOf(members, *search.query, read)
                   : std::vector<std::vector<const ZoldexAhead*>>(members.size());
  const std::vector<Part> parts = PartsOf(members, search, ahead);
  std::int64_t groups = 0;
  for (const CollectionMember& m : members) groups += m.handle.Groups;
  if (parts.size() == 1 || AvailableCores() == 1 || groups <= WholeGroups || AllReadAhead(ahead)) {
    return SearchInTurn(parts, search, listener);
  }
  return SearchParts(parts, members.size(), search, listener);
}

}  // namespace zolunit
