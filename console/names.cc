// The name rules of the run-time's files: blanks at the end of a name are
// not part of it; the name as written wins wherever it exists; where it does
// not, the one entry of the folder whose name differs only in letter case
// (path component by path component) is the one meant, and two or more such
// entries make the name ambiguous, so that no guess picks a wrong file.
#include <dirent.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "console/files.h"
#include "console/text.h"

namespace console {

namespace {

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

// The entries of `folder` whose names equal `name` but for letter case: none,
// one, or (ambiguous) more.
struct CaseMatch {
  std::optional<std::string> entry;
  bool ambiguous = false;
};

CaseMatch FindIgnoringCase(const std::string& folder, std::string_view name) {
  CaseMatch match;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return match;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view candidate = entry->d_name;
    if (!SameIgnoringCase(candidate, name)) continue;
    if (match.entry) match.ambiguous = true;
    match.entry = std::string(candidate);
  }
  ::closedir(dir);
  return match;
}

}  // namespace

std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

ResolvedName ResolveName(std::string_view name) {
  const std::string given(WithoutTrailingBlanks(name));
  if (given.empty() || Exists(given)) return {given};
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
    } else if (CaseMatch match = FindIgnoringCase(resolved, part); match.ambiguous) {
      return {given, true};
    } else if (match.entry) {
      resolved += *match.entry;
    } else if (last) {
      resolved = std::move(exact);  // a new file in the folder found so far
    } else {
      return {given};
    }
    if (!last) resolved += '/';
  }
  return {resolved};
}

}  // namespace console
