// Reading and writing a collection's manifest: see manifest.h.
#include "zolunit/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "console/replacement.h"

namespace zolunit {

namespace {

std::string_view Line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

// Why a shard path cannot stand in a manifest; "" when it can.
std::string BadPath(std::string_view path) {
  if (path.empty()) return "an empty path";
  if (path.find_first_of("\t\n\r") != std::string_view::npos) return "a path holding a tab or a line end";
  return "";
}

// The shard of a "shard" line, or the reason the line is not one.
std::string ParseShard(std::string_view line, Shard& shard) {
  constexpr std::string_view word = "shard\t";
  if (!line.starts_with(word)) return "not a shard line (shard, tab, data file, tab, zoldex)";
  line.remove_prefix(word.size());
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return "a shard line needs a data file and a zoldex, separated by a tab";
  shard.data = line.substr(0, tab);
  shard.zoldex = line.substr(tab + 1);
  for (const std::string* path : {&shard.data, &shard.zoldex})
    if (const std::string why = BadPath(*path); !why.empty()) return why;
  return "";
}

std::string FileText(std::string_view path, std::string& text) {
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return std::strerror(errno);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::strerror(errno);
  text = std::move(bytes).str();
  return "";
}

using ManifestStart = std::array<char, ManifestMagic.size() + 1>;

bool StartsAManifest(const ManifestStart& start) {
  return std::string_view(start.data(), ManifestMagic.size()) == ManifestMagic && start.back() == '\n';
}

bool DescriptorIsManifest(int fd) {
  ManifestStart start;
  return ::pread(fd, start.data(), start.size(), 0) == static_cast<ssize_t>(start.size()) && StartsAManifest(start);
}

}  // namespace

// Opened without waiting (a FIFO would hold the open), and only a regular
// file is looked at; read, not pread, so that a zoldex's reads are the
// search's own.
bool IsManifest(std::string_view path) {
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  ManifestStart start;
  const bool manifest = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                        ::read(fd, start.data(), start.size()) == static_cast<ssize_t>(start.size()) &&
                        StartsAManifest(start);
  ::close(fd);
  return manifest;
}

std::string ReadManifest(std::string_view path, Manifest& manifest) {
  const std::string named = std::string(path) + ": ";
  std::string text;
  if (const std::string why = FileText(path, text); !why.empty()) return named + why;
  std::string_view rest = text;
  if (Line(rest) != ManifestMagic)
    return named + "not a collection manifest (its first line is not \"" + std::string(ManifestMagic) + "\")";
  manifest.shards.clear();
  for (int number = 2; !rest.empty(); ++number) {
    const std::string_view line = Line(rest);
    if (line.empty() || line.starts_with('#')) continue;
    Shard shard;
    if (const std::string why = ParseShard(line, shard); !why.empty())
      return named + "line " + std::to_string(number) + ": " + why;
    manifest.shards.push_back(std::move(shard));
  }
  if (manifest.shards.empty()) return named + "the manifest names no shard";
  return "";
}

std::string ManifestText(const Manifest& manifest) {
  std::string text = std::string(ManifestMagic) + '\n';
  for (const Shard& shard : manifest.shards) text += "shard\t" + shard.data + '\t' + shard.zoldex + '\n';
  return text;
}

std::string WriteManifest(const std::string& path, const Manifest& manifest) {
  const std::string named = path + ": ";
  if (manifest.shards.empty()) return named + "a manifest names at least one shard";
  for (const Shard& shard : manifest.shards)
    for (const std::string* written : {&shard.data, &shard.zoldex})
      if (const std::string why = BadPath(*written); !why.empty()) return named + "a shard with " + why;
  console::ReplacementRules rules;
  rules.whyKept = [](int fd) {
    return DescriptorIsManifest(fd) ? std::string() : std::string("not a collection manifest, which it would replace");
  };
  console::Replacement file;
  if (!file.Begin(path, std::move(rules))) return named + file.Failure().reason;
  const std::string text = ManifestText(manifest);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(file.Descriptor(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      file.Abandon();
      return named + std::strerror(error);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!file.Install()) return named + file.Failure().reason;
  return "";
}

std::string ShardPath(std::string_view manifestPath, std::string_view written) {
  if (written.starts_with('/')) return std::string(written);
  const std::size_t slash = manifestPath.rfind('/');
  if (slash == std::string_view::npos) return std::string(written);
  return std::string(manifestPath.substr(0, slash + 1)) + std::string(written);
}

std::string OpenShards(std::string_view manifestPath, const Manifest& manifest,
                       std::vector<CollectionMember>& members, std::vector<std::int64_t>* records) {
  for (const Shard& shard : manifest.shards) {
    ZolHandle& h = members.emplace_back().handle;
    const SearchOpening opened = OpenForSearch(h, ShardPath(manifestPath, shard.zoldex));
    if (!opened) return opened.message;
    if (records) records->push_back(h.RecLen > 0 ? (h.DataFile.SeenSize() - 1) / h.RecLen : 0);
  }
  return "";
}

}  // namespace zolunit
