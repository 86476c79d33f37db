// The name rules of the run-time's files: blanks at the end of a name are
// not part of it, and when no file has the name exactly, an existing file
// whose name differs only in letter case (path component by path component)
// is the one meant.
#include <dirent.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "console/files.h"

namespace console {

namespace {

std::string_view WithoutTrailingBlanks(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The entry of `folder` whose name equals `name` but for letter case; of
// several, the first in byte order, so the choice does not depend on the
// folder's order.
std::optional<std::string> FindIgnoringCase(const std::string& folder, std::string_view name) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view candidate = entry->d_name;
    if (SameIgnoringCase(candidate, name) && (!best || candidate < *best)) best = std::string(candidate);
  }
  ::closedir(dir);
  return best;
}

}  // namespace

std::string ResolveName(std::string_view name) {
  const std::string given(WithoutTrailingBlanks(name));
  if (given.empty() || Exists(given)) return given;
  std::string resolved = given.front() == '/' ? "/" : "";
  std::size_t start = 0;
  while (start < given.size()) {
    std::size_t end = given.find('/', start);
    if (end == std::string::npos) end = given.size();
    const std::string_view part = std::string_view(given).substr(start, end - start);
    const bool last = end == given.size();
    start = end + 1;
    if (part.empty()) continue;
    std::string exact = resolved + std::string(part);
    if (part == "." || part == ".." || Exists(exact)) {
      resolved = std::move(exact);
    } else if (auto match = FindIgnoringCase(resolved, part)) {
      resolved += *match;
    } else if (last) {
      resolved = std::move(exact);  // a new file in the folder found so far
    } else {
      return given;
    }
    if (!last) resolved += '/';
  }
  return resolved;
}

}  // namespace console
