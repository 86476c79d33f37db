// Writing a collection whole over the one it replaces: see collection.h.
#include "zolconv/collection.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/cli.h"
#include "console/signals.h"
#include "zolconv/output.h"
#include "zolunit/manifest.h"
#include "zolunit/zolunit.h"

namespace {

constexpr cli::Tool Zolconv("zolconv");

// OUT less the extension of its last name.
std::string Stem(const std::string& out) {
  const std::size_t dot = out.rfind('.');
  const std::size_t slash = out.rfind('/');
  if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot <= slash + 1)) return out;
  return out.substr(0, dot);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

ShardNames::ShardNames(const std::string& out) : folder_(zolunit::ShardPath(out, "")), base_(BaseName(Stem(out))) {}

std::string ShardNames::Name(int generation, std::int64_t shard, std::string_view extension) const {
  std::string name = base_ + '.';
  if (generation > 1) name.append("g").append(std::to_string(generation)).append(".");
  return name.append(std::to_string(shard)).append(extension);
}

std::string ShardNames::Path(const std::string& name) const { return name.starts_with('/') ? name : folder_ + name; }

namespace {

bool Number(std::string_view text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= 1;
}

}  // namespace

std::optional<int> ShardNames::GenerationOf(std::string_view name) const {
  if (!name.starts_with(base_ + ".") || !(name.ends_with(".txt") || name.ends_with(".zol"))) return std::nullopt;
  name = name.substr(base_.size() + 1, name.size() - base_.size() - 5);
  int generation = 1;
  if (name.starts_with('g')) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || !Number(name.substr(1, dot - 1), generation) || generation < 2)
      return std::nullopt;
    name.remove_prefix(dot + 1);
  }
  int shard = 0;
  if (!Number(name, shard)) return std::nullopt;
  return generation;
}

namespace {


// The manifest in place at OUT, if any: none when no file is there; Failure
// when the file is not a manifest, which a collection would replace.
std::optional<zolunit::Manifest> InstalledManifest(const std::string& out) {
  std::error_code error;
  if (!std::filesystem::exists(out, error)) return std::nullopt;
  if (!zolunit::IsManifest(out)) throw Failure(out + ": not a collection manifest, which the collection's would replace");
  zolunit::Manifest installed;
  if (const std::string why = zolunit::ReadManifest(out, installed); !why.empty()) throw Failure(why);
  return installed;
}

int NextGeneration(const std::optional<zolunit::Manifest>& installed, const ShardNames& names) {
  int highest = 0;
  if (installed)
    for (const zolunit::Shard& shard : installed->shards)
      for (const std::string* name : {&shard.data, &shard.zoldex}) highest = std::max(highest, names.GenerationOf(*name).value_or(0));
  return highest + 1;
}

bool Names(const zolunit::Manifest& manifest, const std::string& name) {
  return std::any_of(manifest.shards.begin(), manifest.shards.end(),
                     [&](const zolunit::Shard& s) { return s.data == name || s.zoldex == name; });
}


// The old collection's shards that the new one does not name, where they
// bear this collection's names; each that cannot be removed is said.
void RemoveOldShards(const zolunit::Manifest& old, const zolunit::Manifest& fresh, const ShardNames& names) {
  for (const zolunit::Shard& shard : old.shards)
    for (const std::string* name : {&shard.data, &shard.zoldex}) {
      if (Names(fresh, *name) || !names.GenerationOf(*name)) continue;
      if (!RemoveFile(names.Path(*name)))
        Zolconv.Complain(names.Path(*name) + ": cannot remove this shard of the replaced collection: " +
                         std::strerror(errno));
    }
}

// In a process of its own: writes shard `shard` (from 0) under `named`;
// its exit status, the failure said, and nothing said when a termination
// signal came (the run gives up).
[[noreturn]] void WriteShard(const ShardRows& rows, std::int64_t shard, const Layout& layout, const Options& o,
                             const std::string& path) {
  try {
    RowReader reader(rows.input, rows.limits, o.delimiter, rows.starts[static_cast<std::size_t>(shard)]);
    ReplacingFile out(path, {rows.input.Descriptor(), o.force});
    WriteRows(reader, layout, o, std::min(rows.perShard, rows.count - shard * rows.perShard), out);
    out.Write(std::string(1, static_cast<char>(zolunit::CtrlZ)));
    out.Commit();
  } catch (const Failure& failure) {
    if (!InterruptionHeldBack()) Zolconv.Complain(Reported(failure, o.in));
    std::_Exit(cli::ExitError);
  }
  std::_Exit(cli::ExitSuccess);
}

// Waits for one of the shards' processes; false when it failed.
bool WaitForShard() {
  int status = 0;
  while (::wait(&status) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes the shards and the manifest; the shards are removed when it fails.
// Each shard is a process's (3M CSV rows in three shards, medians of three
// at load 27: 1.07 s one after another, 0.62 s side by side).
zolunit::Manifest WriteShards(const ShardRows& rows, const Layout& layout, const Options& o, const ShardNames& names,
                              int generation, const std::vector<zolunit::FieldName>& fields) {
  zolunit::Manifest fresh;
  fresh.fields = fields;
  if (rows.perShard < zolunit::ShardRecords) fresh.shardRecords = static_cast<std::int32_t>(rows.perShard);
  const std::int64_t shards = (rows.count + rows.perShard - 1) / rows.perShard;
  for (std::int64_t shard = 1; shard <= shards; ++shard)
    fresh.shards.push_back({names.Name(generation, shard, ".txt"), names.Name(generation, shard, ".zol")});
  long running = 0;
  try {
    for (const zolunit::Shard& named : fresh.shards)
      if (!RemoveFile(names.Path(named.zoldex)))
        throw Failure(names.Path(named.zoldex) + ": cannot remove this zoldex of no shard: " + std::strerror(errno));
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    bool all = true;
    std::cout.flush();
    for (std::int64_t shard = 0; shard < shards; ++shard) {
      const zolunit::Shard& named = fresh.shards[static_cast<std::size_t>(shard)];
      if (running == cores) {
        all = WaitForShard() && all;
        --running;
      }
      const pid_t parent = ::getpid();
      const pid_t child = ::fork();
      if (child < 0) throw Failure("cannot start the writing of a shard: " + std::string(std::strerror(errno)));
      if (child == 0) StopWithParent(parent);
      if (child == 0) WriteShard(rows, shard, layout, o, names.Path(named.data));
      ++running;
    }
    for (; running > 0; --running) all = WaitForShard() && all;
    if (InterruptionHeldBack()) throw Failure(o.out + ": interrupted");
    if (!all) throw Failure("");  // said by the shard's process
    if (const std::string why = zolunit::WriteManifest(o.out, fresh); !why.empty()) throw Failure(why);
  } catch (const Failure&) {
    for (; running > 0; --running) WaitForShard();
    for (const zolunit::Shard& shard : fresh.shards) RemoveFile(names.Path(shard.data));
    throw;
  }
  return fresh;
}

}  // namespace

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

void StopWithParent(int parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) std::_Exit(cli::ExitError);
}

void WriteCollection(const ShardRows& rows, const Layout& layout, const Options& o,
                     const std::vector<zolunit::FieldName>& fields) {
  const zolunit::CollectionLock lock(o.out);
  if (!lock.Failure().empty()) throw Failure(lock.Failure());
  const console::TerminationBlock signalsHeld;  // until the new shards are in place or removed
  const std::optional<zolunit::Manifest> installed = InstalledManifest(o.out);
  const ShardNames names(o.out);
  const zolunit::Manifest fresh = WriteShards(rows, layout, o, names, NextGeneration(installed, names), fields);
  if (installed) RemoveOldShards(*installed, fresh, names);
}
