// Appending rows to a collection: see append.h.
#include "zolconv/append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <vector>

#include "cli/cli.h"
#include "console/console.h"
#include "console/program.h"
#include "console/signals.h"
#include "zolconv/collection.h"
#include "zolconv/header.h"
#include "zolconv/layout.h"
#include "zolconv/output.h"
#include "zolunit/append.h"
#include "zolunit/build.h"
#include "zolunit/manifest.h"
#include "zolunit/zolunit.h"

namespace {

constexpr cli::Tool Zolconv("zolconv");
constexpr std::size_t WriteBytes = std::size_t{1} << 20;

[[noreturn]] void SystemFailure(const std::string& file) { throw Failure(file + ": " + std::strerror(errno)); }

// Runs `work` in a child process in the manifest's folder, where a zoldex's
// names are the manifest's and short enough for its header; the child says
// its own failure. False when it fails.
bool InFolder(const std::string& folder, const std::function<std::string()>& work) {
  std::cout.flush();
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) SystemFailure("a process for the indexing");
  if (child == 0) {
    StopWithParent(parent);
    console::UsePresenter(console::SilentPresenter());
    console::SendRuntimeErrorsTo(STDERR_FILENO);
    zolunit::SetFailureSink([](std::int16_t code, std::string_view text) {
      Zolconv.Complain(zolunit::FailureText(code, text));
      std::_Exit(cli::ExitError);
    });
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
      Zolconv.Complain(folder + ": " + std::strerror(errno));
      std::_Exit(cli::ExitError);
    }
    const std::string why = work();
    if (!why.empty()) Zolconv.Complain(why);
    std::_Exit(why.empty() ? cli::ExitSuccess : cli::ExitError);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Indexes the records of the shard's data file that its zoldex does not
// cover (in the manifest's folder).
std::string IndexAppended(const zolunit::Shard& shard) {
  zolunit::ZolHandle h;
  if (shard.zoldex.size() > 40) return shard.zoldex + ": longer than the 40 characters of a zoldex's name";
  h.IndexName = shard.zoldex;
  zolunit::OpenFiles(h);
  if (h.OpenState == "A") return shard.zoldex + ": " + std::strerror(errno);
  const std::string data = zolunit::DataFileFor(shard.zoldex, h.DataName);
  if (!h.DataFile.Open(data, console::Access::ReadOnly)) return data + ": " + std::strerror(errno);
  h.OpenState = "Y";
  zolunit::BatchProgress silent;
  const zolunit::BatchOutcome outcome = zolunit::AppendRecords(h, silent);
  zolunit::CloseFiles(h);
  return outcome.refusal.empty() ? "" : data + ": " + outcome.refusal;
}

std::string BuildShard(const zolunit::Shard& shard, const std::string& keySpec) {
  zolunit::BuildProgress silent;
  if (const auto failure = zolunit::BuildZoldex({shard.data, shard.zoldex, keySpec, ""}, silent))
    return shard.zoldex + ": " + failure->FullText();
  return "";
}

// What the last shard tells of the collection's layout.
struct LastShard {
  zolunit::Shard shard;
  std::string dataPath;
  int recLen = 0;
  std::int32_t groups = 0;
  std::vector<std::pair<int, int>> fields;  // its zoldex's zol fields, from-to
  std::string keySpec;                      // the same as a key spec
};

LastShard OpenLast(const zolunit::Manifest& manifest, const ShardNames& names) {
  LastShard last;
  last.shard = manifest.shards.back();
  last.dataPath = names.Path(last.shard.data);
  zolunit::ZolHandle h;
  const zolunit::SearchOpening opened = zolunit::OpenForSearch(h, names.Path(last.shard.zoldex));
  if (!opened) throw Failure(opened.message + " (zoldexp builds it, before an append)");
  struct stat indexed {}, named {};
  const std::string indexedPath = zolunit::DataFileFor(names.Path(last.shard.zoldex), h.DataName);
  if (::stat(indexedPath.c_str(), &indexed) != 0 || ::stat(last.dataPath.c_str(), &named) != 0 ||
      indexed.st_dev != named.st_dev || indexed.st_ino != named.st_ino)
    throw Failure(names.Path(last.shard.zoldex) + ": the zoldex of " + indexedPath + ", not of " + last.dataPath);
  last.recLen = h.RecLen;
  last.groups = h.Groups;
  for (int f = 0; f < zolunit::ZolFields && h.FieldStart[f] != 0; ++f) last.fields.emplace_back(h.FieldStart[f], h.FieldEnd[f]);
  last.keySpec = zolunit::KeySpecOf(h);
  zolunit::CloseFiles(h);
  return last;
}

// Columns one blank apart from column 1 that fill `width`: their widths, or
// none when `ranges` are not such.
std::optional<std::vector<int>> FullColumns(const std::vector<std::pair<int, int>>& ranges, int width) {
  std::vector<int> widths;
  int next = 1;
  for (const auto& [from, to] : ranges) {
    if (from != next || to < from) return std::nullopt;
    widths.push_back(to - from + 1);
    next = to + 2;
  }
  if (widths.empty() || next - 2 != width) return std::nullopt;
  return widths;
}

Layout AppendLayout(const Options& o, const zolunit::Manifest& manifest, const LastShard& last) {
  const int width = last.recLen - 2;
  if (o.width && *o.width != width)
    throw Failure(o.out + ": its records are " + std::to_string(width) + " wide, not " + std::to_string(*o.width));
  // Named fields were columns of delimited rows: plain lines appended to
  // them would fill the records across the columns.
  if (!o.delimiter && !manifest.fields.empty())
    throw Failure(o.out + ": its records hold named columns of delimited rows: -d gives the delimiter of the rows to append");
  if (!o.delimiter) return {{{1, width}}, width};
  std::optional<std::vector<int>> widths;
  if (!o.columnWidths.empty()) widths = o.columnWidths;
  std::vector<std::pair<int, int>> named;
  for (const zolunit::FieldName& field : manifest.fields) named.emplace_back(field.from, field.to);
  if (!widths) widths = FullColumns(named, width);
  if (!widths) widths = FullColumns(last.fields, width);
  if (!widths)
    throw Failure(o.out + ": the widths of its columns are not known from its field names or key spec: -c gives them");
  Layout layout;
  int next = 1;
  for (const int w : *widths) {
    layout.columns.push_back({next, w});
    next += w + 1;
  }
  if (next - 2 > width)
    throw Failure("-c: the columns take " + std::to_string(next - 2) + " characters, more than the " +
                  std::to_string(width) + " of " + o.out + "'s records");
  layout.width = width;
  return layout;
}

// The size of the data file without the uncommitted append a killed run may
// have left (zolunit::CommittedDataSize). Records before `from` are known
// to be whole.
std::int64_t CommittedSize(int fd, std::int64_t size, int recLen, std::int64_t from, const std::string& name) {
  const std::int64_t committed = zolunit::CommittedDataSize(fd, size, recLen, from);
  if (committed < 0) SystemFailure(name);
  return committed;
}

void WriteAt(int fd, std::string_view bytes, std::int64_t offset, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) SystemFailure(name);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
}

// The last shard's data file, grown by records that stay uncommitted until
// Commit, and cut back to its old size when it is not committed.
class PendingAppend {
 public:
  PendingAppend(const std::string& name, int recLen, std::int64_t from) : name_(name) {
    fd_ = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) SystemFailure(name);
    const std::int64_t size = ::lseek(fd_, 0, SEEK_END);
    if (size < 1 || (size - 1) % recLen != 0) throw Failure(name + ": not whole records and one Ctrl-Z");
    size_ = CommittedSize(fd_, size, recLen, from, name);
    if (size_ != size && ::ftruncate(fd_, size_) != 0) SystemFailure(name);
    end_ = size_;
  }
  ~PendingAppend() {
    if (!committed_ && end_ != size_ && ::ftruncate(fd_, size_) != 0) Zolconv.Complain(name_ + ": " + std::strerror(errno));
    ::close(fd_);
  }
  PendingAppend(const PendingAppend&) = delete;
  PendingAppend& operator=(const PendingAppend&) = delete;

  std::int64_t Records(int recLen) const { return (size_ - 1) / recLen; }
  // Grows the file to hold `records` more of `recLen` bytes.
  void Grow(std::int64_t records, int recLen) {
    end_ = size_ + records * recLen;
    if (records > 0 && ::ftruncate(fd_, end_) != 0) SystemFailure(name_);
  }
  // The next records' bytes, in order; the first byte is held back.
  void Write(std::string_view bytes) {
    if (written_ == 0 && !bytes.empty()) {
      first_ = bytes[0];
      bytes.remove_prefix(1);
      ++written_;
    }
    WriteAt(fd_, bytes, size_ - 1 + written_, name_);
    written_ += static_cast<std::int64_t>(bytes.size());
  }
  void Finish() {
    if (written_ == 0) return;
    WriteAt(fd_, std::string(1, static_cast<char>(zolunit::CtrlZ)), end_ - 1, name_);
    if (!console::SyncToDisk(fd_)) SystemFailure(name_);
  }
  void Commit() {
    if (written_ > 0) {
      WriteAt(fd_, std::string(1, first_), size_ - 1, name_);
      if (!console::SyncToDisk(fd_)) SystemFailure(name_);
    }
    committed_ = true;
  }
  // Takes a commit back (the manifest that goes with it could not be put in
  // place): the old end again, and the file cut back when this goes.
  void Undo() {
    if (!committed_) return;
    committed_ = false;
    if (written_ > 0) WriteAt(fd_, std::string(1, static_cast<char>(zolunit::CtrlZ)), size_ - 1, name_);
  }

 private:
  std::string name_;
  int fd_ = -1;
  std::int64_t size_ = 0;  // committed
  std::int64_t end_ = 0;
  std::int64_t written_ = 0;
  char first_ = 0;
  bool committed_ = false;
};

// A data file alone, as the one shard of a collection: the data file OUT,
// its zoldex OUT less its extension with ".zol", beside it.
zolunit::Shard DataFileAlone(const std::string& out) {
  const std::string name = out.substr(out.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return {name, stem + ".zol"};
}

// The shards whose records the append indexes: the last, and any before it
// whose data file holds records its zoldex does not cover (an append killed
// after its manifest). Each of their zoldexes is opened for writing, so that
// one that may not be written is refused before anything is.
std::vector<zolunit::Shard> ShardsToIndex(const zolunit::Manifest& manifest, const ShardNames& names) {
  std::vector<zolunit::Shard> shards;
  for (std::size_t s = 0; s < manifest.shards.size(); ++s) {
    const zolunit::Shard& shard = manifest.shards[s];
    const std::string zoldex = names.Path(shard.zoldex);
    zolunit::ZolHandle h;
    const zolunit::SearchOpening opened = zolunit::OpenForSearch(h, zoldex);
    if (!opened) throw Failure(opened.message);
    zolunit::CloseFiles(h);
    if (opened.unindexed == 0 && s + 1 < manifest.shards.size()) continue;
    const int fd = ::open(zoldex.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) SystemFailure(zoldex);
    ::close(fd);
    shards.push_back(shard);
  }
  return shards;
}

// With --header, takes the input's first row, which must name the
// collection's fields: no record.
void SkipHeader(RowReader& rows, const zolunit::Manifest& manifest, const Options& o) {
  if (!o.header) return;
  if (manifest.fields.empty()) throw Failure(o.out + ": it has no field names for a header to name");
  if (Row header; rows.Next(header)) CheckHeaderNames(header, manifest.fields);
}

// Counts the rows, each checked against the layout; nothing is written.
std::int64_t CheckRows(Input& input, const InputLimits& limits, const Layout& layout, const zolunit::Manifest& manifest,
                       const Options& o) {
  RowReader rows(input, limits, o.delimiter);
  SkipHeader(rows, manifest, o);
  std::int64_t count = 0;
  for (Row row; rows.Next(row); ++count) CheckFits(row, layout, o);
  return count;
}

void WriteToLast(RowReader& rows, const Layout& layout, const Options& o, std::int64_t count, PendingAppend& last) {
  Row row;
  std::string record, block;
  for (std::int64_t i = 0; i < count; ++i) {
    if (!rows.Next(row)) throw Failure(o.in + ": changed while it was read, it has fewer lines than at first");
    CheckFits(row, layout, o);
    FormatRecord(row, layout, record);
    block += record;
    if (block.size() >= WriteBytes || i + 1 == count) {
      last.Write(block);
      block.clear();
    }
  }
  last.Finish();
}

}  // namespace

void AppendToCollection(Input& input, const InputLimits& limits, const Options& o, std::int64_t unsaid) {
  const zolunit::CollectionLock lock(o.out);
  if (!lock.Failure().empty()) throw Failure(lock.Failure());
  const bool collection = zolunit::IsManifest(o.out);
  zolunit::Manifest manifest;
  if (!collection) manifest.shards.push_back(DataFileAlone(o.out));
  else if (const std::string why = zolunit::ReadManifest(o.out, manifest); !why.empty()) throw Failure(why);
  const std::int64_t perShard = manifest.shardRecords.value_or(unsaid);
  const ShardNames names(o.out);
  const LastShard last = OpenLast(manifest, names);
  const Layout layout = AppendLayout(o, manifest, last);
  const std::int64_t count = CheckRows(input, limits, layout, manifest, o);
  const std::vector<zolunit::Shard> toIndex = ShardsToIndex(manifest, names);
  const std::string folder = names.Folder();
  const console::TerminationBlock signalsHeld;  // until the append is committed or undone
  PendingAppend pending(last.dataPath, last.recLen, std::max<std::int64_t>(0, std::int64_t{last.groups - 2} * zolunit::GroupRecords));
  const std::int64_t shardLimit = collection ? perShard : zolunit::MostRecords;
  const std::int64_t room = std::clamp<std::int64_t>(shardLimit - pending.Records(last.recLen), 0, count);
  if (!collection && room < count)
    throw Failure(o.out + ": " + std::to_string(pending.Records(last.recLen) + count) +
                  " records, more than a data file holds: a collection (zolconv IN MANIFEST) takes them");
  const std::int64_t shards = std::int64_t(manifest.shards.size()) + (count - room + perShard - 1) / perShard;
  if (shards > MostShards)
    throw Failure(o.out + ": the rows would make " + std::to_string(shards) + " shards of " + std::to_string(perShard) +
                  (perShard == 1 ? " record" : " records") + ", more than the " + std::to_string(MostShards) + " a collection holds");
  RowReader rows(input, limits, o.delimiter);
  SkipHeader(rows, manifest, o);
  pending.Grow(room, last.recLen);
  WriteToLast(rows, layout, o, room, pending);
  zolunit::Manifest grown = manifest;
  const int generation = names.GenerationOf(last.shard.data).value_or(1);
  try {
    for (std::int64_t first = room, shard = static_cast<std::int64_t>(manifest.shards.size()) + 1; first < count;
         first += perShard, ++shard) {
      if (InterruptionHeldBack()) throw Failure(o.out + ": interrupted");
      const zolunit::Shard named{names.Name(generation, shard, ".txt"), names.Name(generation, shard, ".zol")};
      if (!RemoveFile(names.Path(named.zoldex))) SystemFailure(names.Path(named.zoldex));
      ReplacingFile out(names.Path(named.data), {input.Descriptor(), o.force});
      WriteRows(rows, layout, o, std::min(perShard, count - first), out);
      out.Write(std::string(1, static_cast<char>(zolunit::CtrlZ)));
      out.Commit();
      grown.shards.push_back(named);
      if (!InFolder(folder, [&] { return BuildShard(named, last.keySpec); })) throw Failure("");
    }
    if (InterruptionHeldBack()) throw Failure(o.out + ": interrupted");
    pending.Commit();
    if (grown.shards.size() > manifest.shards.size())
      if (const std::string why = zolunit::WriteManifest(o.out, grown); !why.empty()) {
        pending.Undo();
        throw Failure(why);
      }
  } catch (const Failure&) {
    for (std::size_t s = manifest.shards.size(); s < grown.shards.size(); ++s)
      for (const std::string* name : {&grown.shards[s].data, &grown.shards[s].zoldex}) RemoveFile(names.Path(*name));
    throw;
  }
  const auto indexAll = [&] {
    for (const zolunit::Shard& shard : toIndex)
      if (std::string why = IndexAppended(shard); !why.empty()) return why;
    return std::string();
  };
  if (!InFolder(folder, indexAll)) throw Failure("");
}
