// Reading and writing a collection's manifest: see manifest.h.
#include "zolunit/manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>

#include "console/files.h"
#include "console/replacement.h"

namespace zolunit {

namespace {

// Takes the first line off `rest` and returns it without its LF: "a\nb" gives "a" and leaves "b".
// Without an LF the whole of `rest` is the line and nothing is left, so a last line needs no line
// end; after a final LF no extra empty line follows. A CR stays in the line, which is why a
// manifest with CR LF ends is refused at its first line.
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
  // Only the first tab splits the line. Any later one stays in the zoldex path, where BadPath
  // refuses it: "shard\ta\tb\tc" gives the data file "a" and the zoldex "b\tc".
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return "a shard line needs a data file and a zoldex, separated by a tab";
  shard.data = line.substr(0, tab);
  shard.zoldex = line.substr(tab + 1);
  for (const std::string* path : {&shard.data, &shard.zoldex})
    if (const std::string why = BadPath(*path); !why.empty()) return why;
  return "";
}

constexpr std::string_view ShardRecordsWord = "shard-records\t";
constexpr std::size_t LongestName = 64;
constexpr int WidestText = MaxRecLen - 2;  // a record's text, CR LF not counted

// Folds A to Z only and compares other bytes as they are, so letters outside ASCII must match
// exactly. The sizes are compared first because std::equal is given no end for `b` and would
// otherwise read past it.
bool SameLetters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

// The whole text must be one number that fits an int: "5k", "+5", " 5" and an overflowing number
// all give nullopt. A minus sign does get through, so the callers' range checks have to refuse
// negative values.
std::optional<int> Decimal(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Why a field cannot stand among `before`; "" when it can.
std::string BadField(const FieldName& field, std::span<const FieldName> before) {
  const std::string quoted = "field name \"" + field.name + "\"";
  if (const std::string why = FieldNameProblem(field.name); !why.empty()) return quoted + ": " + why;
  // `before` holds only the fields ahead of this one, so of two equal names the later is the one
  // reported.
  if (FieldNamed(before, field.name)) return quoted + ": named twice (letter case aside)";
  if (field.from < 1 || field.to < field.from || field.to > WidestText)
    return quoted + ": columns FROM-TO within 1-" + std::to_string(WidestText) + " are needed";
  return "";
}

// The field of a "field" line, or the reason the line is not one.
std::string ParseField(std::string_view line, const std::vector<FieldName>& before, FieldName& field) {
  // The caller has already seen that the line starts with "field" and a tab; nothing here checks
  // it again.
  line.remove_prefix(std::string_view("field\t").size());
  const std::size_t tab = line.find('\t');
  // A missing tab leaves `columns` empty and a missing dash leaves `to` empty, so both end in the
  // one refusal below. "id\t5", for instance, gives from 5 but no `to`, while "id\t1-5" gives 1
  // and 5.
  const std::string_view columns = tab == std::string_view::npos ? "" : line.substr(tab + 1);
  const std::size_t dash = columns.find('-');
  const auto from = Decimal(columns.substr(0, dash));
  const auto to = dash == std::string_view::npos ? std::nullopt : Decimal(columns.substr(dash + 1));
  if (!from || !to) return "a field line needs a name and columns FROM-TO, separated by a tab";
  field = {std::string(line.substr(0, tab)), *from, *to};
  return BadField(field, before);
}

// The size of a "shard-records" line, or the reason the line is not one.
std::string ParseShardRecords(std::string_view line, const Manifest& before, std::int32_t& records) {
  // Refused even when it repeats the same number. `before` is the manifest as read so far, so the
  // caller must store each size before it parses the next line.
  if (before.shardRecords) return "a second shard-records line";
  const auto size = Decimal(line.substr(ShardRecordsWord.size()));
  if (!size || *size < 1 || *size > ShardRecords)
    return "a shard-records line needs a number of records from 1 to " + std::to_string(ShardRecords);
  records = *size;
  return "";
}

std::string FileText(std::string_view path, std::string& text) {
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return std::strerror(errno);
  std::ostringstream bytes;
  // An empty file puts no bytes here and leaves `text` empty without an error; ReadManifest then
  // refuses it for its first line.
  bytes << in.rdbuf();
  if (in.bad()) return std::strerror(errno);
  text = std::move(bytes).str();
  return "";
}

using ManifestStart = std::array<char, ManifestMagic.size() + 1>;

// The LF after the magic is part of the test, so a first line that merely begins with the magic,
// such as "zol collection 10", does not pass.
bool StartsAManifest(const ManifestStart& start) {
  return std::string_view(start.data(), ManifestMagic.size()) == ManifestMagic && start.back() == '\n';
}

// The first line's words before the version: a manifest of any version.
constexpr std::string_view ManifestWords = ManifestMagic.substr(0, ManifestMagic.rfind(' ') + 1);

// Stricter than IsManifest: only this version's first line counts, so WriteManifest does not
// replace a manifest of another version. pread leaves the descriptor's position where it was, and
// a file shorter than the 17 bytes gives false.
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
  std::array<char, ManifestWords.size()> start{};
  const bool manifest = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                        ::read(fd, start.data(), start.size()) == static_cast<ssize_t>(start.size()) &&
                        std::string_view(start.data(), start.size()) == ManifestWords;
  ::close(fd);
  return manifest;
}

// When the first line is refused, `manifest` is left as it was. When a later line is refused, it
// holds what was read up to there, so a caller must not use it unless the result is "".
std::string ReadManifest(std::string_view path, Manifest& manifest) {
  const std::string named = std::string(path) + ": ";
  std::string text;
  if (const std::string why = FileText(path, text); !why.empty()) return named + why;
  std::string_view rest = text;
  const std::string_view first = Line(rest);
  if (first != ManifestMagic && first.starts_with(ManifestWords))
    return named + "a collection manifest of version " + std::string(first.substr(ManifestWords.size())) +
           ", which this program does not read (it reads \"" + std::string(ManifestMagic) + "\")";
  if (first != ManifestMagic)
    return named + "not a collection manifest (its first line is not \"" + std::string(ManifestMagic) + "\")";
  // Cleared so that a manifest object can be read into again without keeping shards, names or a
  // size from an earlier reading.
  manifest.shards.clear();
  manifest.fields.clear();
  manifest.shardRecords.reset();
  // Counts from 2 because the first line is already taken. The count goes up for empty and "#"
  // lines too, so that a message names the line an editor shows.
  for (int number = 2; !rest.empty(); ++number) {
    const std::string_view line = Line(rest);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with(ShardRecordsWord)) {
      std::int32_t records = 0;
      if (const std::string why = ParseShardRecords(line, manifest, records); !why.empty())
        return named + "line " + std::to_string(number) + ": " + why;
      manifest.shardRecords = records;
      continue;
    }
    if (line.starts_with("field\t")) {
      FieldName field;
      if (const std::string why = ParseField(line, manifest.fields, field); !why.empty())
        return named + "line " + std::to_string(number) + ": " + why;
      manifest.fields.push_back(std::move(field));
      continue;
    }
    // What is neither a size nor a field line is taken for a shard line, so ParseShard's refusal
    // also serves for unknown words.
    Shard shard;
    if (const std::string why = ParseShard(line, shard); !why.empty())
      return named + "line " + std::to_string(number) + ": " + why;
    manifest.shards.push_back(std::move(shard));
  }
  if (manifest.shards.empty()) return named + "the manifest names no shard";
  return "";
}

std::string FieldNameProblem(std::string_view name) {
  // Must come before the tests below, since front() and back() may not be called on an empty name.
  if (name.empty()) return "a name is needed";
  if (name.size() > LongestName) return "longer than " + std::to_string(LongestName) + " bytes";
  if (name.front() == ' ' || name.back() == ' ') return "a blank at its start or end";
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and every name
  // with UTF-8 letters would count as holding a control character.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return "a control character (a tab or a line end, say) in it";
  if (name.find_first_of("=,") != std::string_view::npos) return "an \"=\" or \",\" in it";
  return "";
}

// The pointer leads into the caller's own fields and is good only until that container changes or
// goes. The whole name must match, not just its start.
const FieldName* FieldNamed(std::span<const FieldName> fields, std::string_view name) {
  const auto found = std::find_if(fields.begin(), fields.end(), [&](const FieldName& f) { return SameLetters(f.name, name); });
  return found == fields.end() ? nullptr : &*found;
}

std::string FieldNameList(const std::vector<FieldName>& fields) {
  std::string list;
  for (const FieldName& field : fields) list += (list.empty() ? "" : ", ") + field.name;
  return list;
}

// Checks nothing: a path with a tab would give a text that ReadManifest refuses, which is why
// WriteManifest checks first. A size is written whenever one is set, even 999,990, and fields keep
// the order they have in the vector.
std::string ManifestText(const Manifest& manifest) {
  std::string text = std::string(ManifestMagic) + '\n';
  if (manifest.shardRecords) text.append(ShardRecordsWord).append(std::to_string(*manifest.shardRecords)) += '\n';
  for (const FieldName& field : manifest.fields)
    text += "field\t" + field.name + '\t' + std::to_string(field.from) + '-' + std::to_string(field.to) + '\n';
  for (const Shard& shard : manifest.shards) text += "shard\t" + shard.data + '\t' + shard.zoldex + '\n';
  return text;
}

// Applies the reader's own rules to shards, size and fields before it touches the disk, so that
// what it writes can be read back. Then the text goes to the replacement's descriptor, and Install
// comes last, after every byte has been written.
std::string WriteManifest(const std::string& path, const Manifest& manifest) {
  const std::string named = path + ": ";
  if (manifest.shards.empty()) return named + "a manifest names at least one shard";
  if (manifest.shardRecords && (*manifest.shardRecords < 1 || *manifest.shardRecords > ShardRecords))
    return named + "a shard size of " + std::to_string(*manifest.shardRecords) + " records, not 1 to " +
           std::to_string(ShardRecords);
  for (const Shard& shard : manifest.shards)
    for (const std::string* written : {&shard.data, &shard.zoldex})
      if (const std::string why = BadPath(*written); !why.empty()) return named + "a shard with " + why;
  for (std::size_t i = 0; i < manifest.fields.size(); ++i) {
    // The first `i` fields, so that each is compared with those ahead of it, as in reading.
    const std::span<const FieldName> before(manifest.fields.data(), i);
    if (const std::string why = BadField(manifest.fields[i], before); !why.empty()) return named + why;
  }
  console::ReplacementRules rules;
  // An empty answer lets the existing file be replaced; any other text is the reason it is kept.
  rules.whyKept = [](int fd) {
    return DescriptorIsManifest(fd) ? std::string() : std::string("not a collection manifest, which it would replace");
  };
  console::Replacement file;
  if (!file.Begin(path, std::move(rules))) return named + file.Failure().reason;
  const std::string text = ManifestText(manifest);
  if (!console::WriteAll(file.Descriptor(), text)) {
    // Saved before Abandon, whose own system calls could change errno and so the reason reported.
    const int error = errno;
    file.Abandon();
    return named + std::strerror(error);
  }
  if (!file.Install()) return named + file.Failure().reason;
  return "";
}

// Does not throw when the lock cannot be had: the caller must look at Failure() before it relies
// on the lock. The manifest itself need not exist yet, only its folder.
CollectionLock::CollectionLock(std::string_view manifestPath) {
  const std::string folder = console::FolderOf(manifestPath);
  // A folder can only be opened for reading, which is enough for flock. O_CLOEXEC keeps a program
  // started from this one from inheriting the descriptor and holding the lock on.
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // When the open failed, no flock is tried and errno still tells why, so one message below serves
  // both failures. A wait broken off by a signal (EINTR) is begun again.
  int locked = fd_ < 0 ? -1 : ::flock(fd_, LOCK_EX);
  while (locked != 0 && fd_ >= 0 && errno == EINTR) locked = ::flock(fd_, LOCK_EX);
  if (locked != 0) failure_ = folder + ": cannot lock the collection's folder: " + std::strerror(errno);
}

// No explicit unlock is needed: closing the only descriptor of this open gives the lock back.
CollectionLock::~CollectionLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Finds each folder's identity, sorts, drops repeats and only then starts locking. Given "x/a" and
// "y/b" in one program and "y/b" and "x/a" in another, both lock the two folders in the same
// order.
CollectionLocks::CollectionLocks(std::span<const std::string> manifestPaths) {
  struct Folder {
    dev_t device;
    ino_t inode;
    const std::string* manifest;
  };
  std::vector<Folder> folders;
  for (const std::string& path : manifestPaths) {
    struct stat info {};
    // Folders are compared by device and inode, not by path, so two spellings of one folder, or a
    // symbolic link to it, count once.
    if (::stat(console::FolderOf(path).c_str(), &info) == 0) folders.push_back({info.st_dev, info.st_ino, &path});
  }
  const auto identity = [](const Folder& f) { return std::pair(f.device, f.inode); };
  // Also needed by std::unique below, which only finds repeats that stand next to each other.
  std::sort(folders.begin(), folders.end(), [&](const Folder& a, const Folder& b) { return identity(a) < identity(b); });
  // Two locks of one folder, each through its own descriptor, would wait for each other.
  folders.erase(std::unique(folders.begin(), folders.end(),
                            [&](const Folder& a, const Folder& b) { return identity(a) == identity(b); }),
                folders.end());
  for (const Folder& folder : folders) {
    auto lock = std::make_unique<CollectionLock>(*folder.manifest);
    if (lock->Failure().empty()) locks_.push_back(std::move(lock));
  }
}

// Joins text only: no file is looked up and ".." is left in place. The slash is kept with the
// folder, so a manifest in the root folder gives "/" and the path.
std::string ShardPath(std::string_view manifestPath, std::string_view written) {
  if (written.starts_with('/')) return std::string(written);
  const std::size_t slash = manifestPath.rfind('/');
  if (slash == std::string_view::npos) return std::string(written);
  return std::string(manifestPath.substr(0, slash + 1)) + std::string(written);
}

// Compares the paths as written and in order, so the same shards in another order count as
// replaced, while changed field names or a changed size do not. The four-iterator std::equal also
// tells lists of different length apart.
bool ShardsReplaced(std::string_view path, const Manifest& read) {
  Manifest now;
  if (!ReadManifest(path, now).empty()) return false;
  return !std::equal(now.shards.begin(), now.shards.end(), read.shards.begin(), read.shards.end(),
                     [](const Shard& a, const Shard& b) { return a.data == b.data && a.zoldex == b.zoldex; });
}

std::string ShardOpenFailure(std::string_view manifestPath, const Shard& shard, const SearchOpening& opened) {
  const std::string zoldex = ShardPath(manifestPath, shard.zoldex);
  struct stat info {};
  // The order matters: errno is looked at right after the zoldex's stat failed, before the data
  // file's stat can change it. Any reason but ENOENT, such as a folder that may not be searched,
  // keeps the opening's own message.
  if (opened.failure != SearchOpenFailure::Zoldex || ::stat(zoldex.c_str(), &info) == 0 || errno != ENOENT ||
      ::stat(ShardPath(manifestPath, shard.data).c_str(), &info) != 0)
    return opened.message;
  return zoldex + ": this shard of " + std::string(manifestPath) + " has no zoldex yet ('zoldexp " +
         std::string(manifestPath) + " KEYSPEC' builds it)";
}

std::string OpenShards(std::string_view manifestPath, const Manifest& manifest,
                       std::vector<CollectionMember>& members, std::vector<std::int64_t>* records) {
  for (const Shard& shard : manifest.shards) {
    // The member is added before its zoldex is opened. After a failure `members` therefore ends
    // with one that did not open, behind those that did, and `records` has no entry for it.
    ZolHandle& h = members.emplace_back().handle;
    const SearchOpening opened = OpenForSearch(h, ShardPath(manifestPath, shard.zoldex));
    if (!opened) return ShardOpenFailure(manifestPath, shard, opened);
    // The data file's one closing byte is taken off before dividing: 9 bytes with records of 8
    // give (9 - 1) / 8 = 1. A record length of 0 counts as no records instead of dividing by it.
    if (records) records->push_back(h.RecLen > 0 ? (h.DataFile.SeenSize() - 1) / h.RecLen : 0);
  }
  return "";
}

}  // namespace zolunit
