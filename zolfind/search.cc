// zolfind's search: see search.h. One zoldex is searched on the calling
// thread, its lines going straight to the output. Several are searched by a
// pool of threads, one zoldex at a time each, taken in listing order; each
// zoldex's lines travel through a channel of its own to the calling thread,
// which writes them channel after channel. Because zoldexes are taken in
// listing order, the one being written has always been started, so a
// searcher that waits for room in its channel never waits for the writer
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

// A channel's chunks are about this large; the chunks not yet written wait
// up to Backlog bytes for each zoldex.
constexpr std::size_t ChunkBytes = 64 * 1024;
constexpr std::size_t Backlog = 4 * 1024 * 1024;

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
  void Append(std::string_view text) { chunk_.bytes.append(text); }
  void Append(char c) { chunk_.bytes.push_back(c); }
  void EndLine() { chunk_.lineEnds.push_back(chunk_.bytes.size()); }
  bool Full() const { return chunk_.bytes.size() >= ChunkBytes; }
  bool Empty() const { return chunk_.lineEnds.empty(); }
  Chunk Take() { return std::exchange(chunk_, {}); }

 private:
  Chunk chunk_;
};

// The way of one zoldex's results from its searcher to the writer: chunks in
// order, then the end: the number found and the failure that stopped it.
class Channel {
 public:
  // Hands a chunk on, waiting while the chunks not yet taken hold Backlog
  // bytes or more; false once the listing wants no more of this zoldex.
  bool Put(Chunk chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ < Backlog || cancelled_; });
    if (cancelled_) return false;
    waiting_ += chunk.bytes.size();
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
  }
  void Finish(std::int64_t found, std::optional<LibraryFailure> failure) {
    std::lock_guard lock(mutex_);
    found_ = found;
    failure_ = std::move(failure);
    done_ = true;
    changed_.notify_all();
  }
  // The next chunk, waiting for it; false once the zoldex is done and every
  // chunk taken.
  bool Take(Chunk& chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !chunks_.empty() || done_; });
    if (chunks_.empty()) return false;
    chunk = std::move(chunks_.front());
    chunks_.pop_front();
    waiting_ -= chunk.bytes.size();
    changed_.notify_all();
    return true;
  }
  void Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  // Asked at every match, so without the lock.
  bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
  // After Take has returned false.
  std::int64_t Found() {
    std::lock_guard lock(mutex_);
    return found_;
  }
  std::optional<LibraryFailure> Failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> chunks_;
  std::size_t waiting_ = 0;
  bool done_ = false;
  std::atomic<bool> cancelled_{false};
  std::int64_t found_ = 0;
  std::optional<LibraryFailure> failure_;
};

// Searches one zoldex into its channel, on a searcher thread.
void SearchInto(OpenZoldex& z, const Options& o, Channel& channel) {
  ChunkBuilder lines;
  std::int64_t found = 0;
  std::optional<LibraryFailure> failure;
  bool wanted = true;
  try {
    found = WalkMatches(z, o, [&] {
      if (!o.count) {
        AppendMatch(lines, z, o);
        lines.EndLine();
        if (lines.Full()) wanted = channel.Put(lines.Take());
      }
      return wanted && !channel.Cancelled();
    });
  } catch (const LibraryFailure& f) {
    failure = f;
  }
  if (wanted && !lines.Empty()) channel.Put(lines.Take());
  channel.Finish(found, std::move(failure));
}

// The cores this process may run on.
unsigned AvailableCores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return unsigned(std::max(CPU_COUNT(&cores), 1));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// Writes what the listing takes from one zoldex: its lines, at most `budget`
// of them, or with -H its count (of at most `budget`) once its search is
// over without a failure. The number taken.
std::int64_t WriteChannel(Channel& channel, std::string_view name, const Options& o, Output& out,
                          std::int64_t budget) {
  std::int64_t written = 0;
  Chunk chunk;
  if (!o.count) {
    while (written < budget && channel.Take(chunk)) {
      const std::size_t lines = std::min<std::size_t>(chunk.lineEnds.size(), std::size_t(budget - written));
      out.Append(std::string_view(chunk.bytes).substr(0, chunk.lineEnds[lines - 1]));
      written += std::int64_t(lines);
    }
    return written;
  }
  while (channel.Take(chunk)) {
  }
  const std::int64_t counted = std::min(channel.Found(), budget);
  if (o.withFilename && !channel.Failure()) AppendCount(out, name, o, counted);
  return counted;
}

SearchOutcome SearchSeveral(std::vector<OpenZoldex*>& listed, const Options& o, Output& out) {
  const std::size_t n = listed.size();
  const auto channels = std::make_unique<Channel[]>(n);
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> searchers;
  for (unsigned t = 0; t < std::min<std::size_t>(n, AvailableCores()); ++t) {
    searchers.emplace_back([&] {
      for (std::size_t k; (k = next.fetch_add(1)) < n;) SearchInto(*listed[k], o, channels[k]);
    });
  }
  SearchOutcome outcome;
  std::int64_t budget = o.maxCount.value_or(std::numeric_limits<std::int64_t>::max());
  for (std::size_t k = 0; k < n && (o.count || budget > 0); ++k) {
    const std::int64_t taken = WriteChannel(channels[k], listed[k]->name, o, out, budget);
    outcome.found += taken;
    budget -= taken;
    // A listing that took all it wanted ended before any failure further on.
    if (o.count || budget > 0) outcome.failure = channels[k].Failure();
    if (outcome.failure) break;
  }
  for (std::size_t k = 0; k < n; ++k) channels[k].Cancel();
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
