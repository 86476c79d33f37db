// zolfind's search: see search.h. One zoldex is searched on the calling
// thread, its lines going straight to the output. Several are searched by a
// pool of threads, one zoldex at a time each, taken in listing order; their
// lines travel through the Board to the calling thread, which writes them
// zoldex after zoldex. Because zoldexes are taken in listing order, the one
// being written has always been started, and its searcher never waits for
// room that only the lines of others could free, so the writer never waits
// in vain. Handles are used by one thread each (the library keeps its
// working storage per thread).
#include "zolfind/search.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

using zolunit::ZolHandle;

namespace {

// Lines travel in chunks of about ChunkBytes; see Board for the backlogs.
constexpr std::size_t ChunkBytes = 64 * 1024;
constexpr std::size_t CurrentBacklog = 4 * 1024 * 1024;
constexpr std::size_t AheadBacklog = 256 * 1024 * 1024;

template <class Out>
void AppendNumber(Out& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.Append(std::string_view(digits, std::size_t(end - digits)));
}

// The line of the record found: the zoldex's name and the record number when
// asked for, then the record as the search confirmed it, less its CR LF.
template <class Out>
void AppendMatch(Out& out, const OpenZoldex& z, const Options& o) {
  const ZolHandle& h = z.handle;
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

// Walks the zoldex's matches in listing order, at most -m of them, while
// `onMatch` returns true; the number of matches walked.
template <class OnMatch>
std::int64_t WalkMatches(OpenZoldex& z, const Options& o, OnMatch&& onMatch) {
  ZolHandle& h = z.handle;
  if (o.maxCount == 0) return 0;
  for (std::size_t i = 0; i < o.keys.size(); ++i) h.Keys[i] = o.keys[i];
  std::int64_t found = 0;
  ReadEach(h, o.reverse, [&](std::int64_t) {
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

SearchOutcome SearchOne(OpenZoldex& z, const Options& o, Output& out) {
  SearchOutcome outcome;
  try {
    outcome.found = WalkMatches(z, o, [&] {
      if (!o.count) AppendMatch(out, z, o);
      return true;
    });
  } catch (const LibraryFailure& failure) {
    outcome.failure = failure;
    return outcome;
  }
  if (o.count) AppendCount(out, z.name, o, outcome.found);
  return outcome;
}

// Lines of one zoldex, and where each ends, so that a listing can stop after
// any whole record.
struct Chunk {
  std::string bytes;
  std::vector<std::size_t> lineEnds;
};

class ChunkBuilder {
 public:
  ChunkBuilder() { Reserve(); }
  void Append(std::string_view text) { chunk_.bytes.append(text); }
  void Append(char c) { chunk_.bytes.push_back(c); }
  void EndLine() { chunk_.lineEnds.push_back(chunk_.bytes.size()); }
  bool Full() const { return chunk_.bytes.size() >= ChunkBytes; }
  bool Empty() const { return chunk_.lineEnds.empty(); }
  Chunk Take() {
    Chunk full = std::exchange(chunk_, {});
    Reserve();
    return full;
  }

 private:
  // Room for a chunk and the longest line after it, so a chunk grows once.
  void Reserve() { chunk_.bytes.reserve(ChunkBytes + 2 * zolunit::MaxRecLen); }

  Chunk chunk_;
};

// The way of every zoldex's results from its searcher to the writer: for
// each, chunks in order, then the end: the number found and the failure
// that stopped it. The writer takes the zoldexes one after another; the
// zoldex it is on may hold CurrentBacklog bytes of chunks not yet written,
// the ones after it AheadBacklog bytes in all. So output that the writer
// cannot pass on at once costs bounded memory, and a searcher waits only
// while others' lines wait for the writer, never for itself.
class Board {
 public:
  explicit Board(std::size_t zoldexes) : queues_(zoldexes) {}

  // Hands a chunk of zoldex k on, waiting while there is no room for it;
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
  // The writer's next chunk of zoldex k, the zoldex it is on from now,
  // waiting for it; false once zoldex k is done and every chunk taken.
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
  std::size_t current_ = 0;  // the zoldex being written
  std::size_t ahead_ = 0;    // bytes waiting in the queues after it
  int searchersWaiting_ = 0;
  std::atomic<bool> cancelled_{false};
};

// Searches zoldex k into the board, on a searcher thread.
void SearchInto(OpenZoldex& z, std::size_t k, const Options& o, Board& board) {
  ChunkBuilder lines;
  std::int64_t found = 0;
  std::optional<LibraryFailure> failure;
  bool wanted = true;
  try {
    found = WalkMatches(z, o, [&] {
      if (!o.count) {
        AppendMatch(lines, z, o);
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

// The cores this process may run on.
unsigned AvailableCores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return unsigned(std::max(CPU_COUNT(&cores), 1));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// Writes what the listing takes from zoldex k: its lines, at most `budget`
// of them, or with -H its count (of at most `budget`) once its search is
// over without a failure. The number taken.
std::int64_t WriteZoldex(Board& board, std::size_t k, std::string_view name, const Options& o, Output& out,
                         std::int64_t budget) {
  std::int64_t written = 0;
  Chunk chunk;
  if (!o.count) {
    while (written < budget && board.Take(k, chunk)) {
      const std::size_t lines = std::min<std::size_t>(chunk.lineEnds.size(), std::size_t(budget - written));
      out.Append(std::string_view(chunk.bytes).substr(0, chunk.lineEnds[lines - 1]));
      written += std::int64_t(lines);
    }
    return written;
  }
  while (board.Take(k, chunk)) {
  }
  const std::int64_t counted = std::min(board.Found(k), budget);
  if (o.withFilename && !board.Failure(k)) AppendCount(out, name, o, counted);
  return counted;
}

SearchOutcome SearchSeveral(std::vector<OpenZoldex*>& listed, const Options& o, Output& out) {
  const std::size_t n = listed.size();
  Board board(n);
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> searchers;
  for (unsigned t = 0; t < std::min<std::size_t>(n, AvailableCores()); ++t) {
    searchers.emplace_back([&] {
      for (std::size_t k; (k = next.fetch_add(1)) < n;) SearchInto(*listed[k], k, o, board);
    });
  }
  SearchOutcome outcome;
  std::int64_t budget = o.maxCount.value_or(std::numeric_limits<std::int64_t>::max());
  for (std::size_t k = 0; k < n && (o.count || budget > 0); ++k) {
    const std::int64_t taken = WriteZoldex(board, k, listed[k]->name, o, out, budget);
    outcome.found += taken;
    budget -= taken;
    // A listing that took all it wanted ended before any failure further on.
    if (o.count || budget > 0) outcome.failure = board.Failure(k);
    if (outcome.failure) break;
  }
  board.CancelAll();
  return outcome;  // the searchers stop at their next match and are joined
}

}  // namespace

SearchOutcome SearchAll(std::vector<OpenZoldex>& zoldexes, const Options& o, Output& out) {
  if (zoldexes.size() == 1) return SearchOne(zoldexes.front(), o, out);
  std::vector<OpenZoldex*> listed;
  for (OpenZoldex& z : zoldexes) listed.push_back(&z);
  if (o.reverse) std::reverse(listed.begin(), listed.end());
  SearchOutcome outcome = SearchSeveral(listed, o, out);
  if (o.count && !o.withFilename && !outcome.failure) AppendCount(out, "", o, outcome.found);
  return outcome;
}
