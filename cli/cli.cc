// The shared command line: see cli.h.
#include "cli/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "console/files.h"

namespace cli {

namespace {

// The long options whose names begin with `name`, for the wording of a
// refusal: getopt_long has chosen already, and this only names its reason.
std::vector<const option*> Beginning(std::string_view name, const option* options) {
  std::vector<const option*> found;
  for (const option* o = options; o->name; ++o) {
    if (std::string_view(o->name).starts_with(name)) found.push_back(o);
  }
  return found;
}

}  // namespace

std::string_view Version() { return ZOL_VERSION; }

std::string RefusedOption(std::string_view word, int code, const option* options) {
  // A short option refused inside a cluster leaves getopt's word at the one
  // before the cluster, which may be a long option: only a long option that
  // takes no argument is refused with its letter and its word's "=".
  if (word.starts_with("--")) {
    const std::string written(word.substr(0, word.find('=')));
    const std::vector<const option*> named = Beginning(std::string_view(written).substr(2), options);
    if (code == 0 && named.size() > 1) {
      std::string list;
      for (const option* o : named) list += (list.empty() ? "--" : ", --") + std::string(o->name);
      return "option " + written + " is ambiguous: " + list;
    }
    if (code == 0) return "unknown option " + written;
    const bool refusedItsArgument = std::any_of(named.begin(), named.end(), [&](const option* o) { return o->val == code; });
    if (refusedItsArgument && word.find('=') != word.npos) return "option " + written + " takes no argument";
  }
  if (code == 0) return "unknown option " + std::string(word);
  return "unknown option -" + std::string(1, static_cast<char>(code));
}

std::string MissingArgument(std::string_view word, std::string_view needs) {
  return "option " + std::string(word) + " needs " + std::string(needs);
}

void Tool::Complain(std::string_view message) const {
  console::WriteAll(STDERR_FILENO, std::string(name_) + ": " + std::string(message) + '\n');
}

int Tool::CannotWrite(std::string_view what) const {
  Complain("cannot write" + std::string(what) + ": " + std::strerror(errno));
  return ExitError;
}

int Tool::Refuse(std::string_view message) const {
  Complain(message);
  console::WriteAll(STDERR_FILENO, "Try '" + std::string(name_) + " --help' for more information.\n");
  return ExitError;
}

std::optional<int> Tool::Answer(Asked asked, std::string_view error, std::string_view usage) const {
  if (!error.empty()) return Refuse(error);
  if (asked == Asked::Help) return Print(usage);
  if (asked == Asked::Version) return Print(VersionLine());
  return std::nullopt;
}

int Tool::Print(std::string_view text) const {
  return console::WriteAll(STDOUT_FILENO, text) ? ExitSuccess : CannotWrite("");
}

std::string Tool::VersionLine() const { return std::string(name_) + ' ' + std::string(Version()) + '\n'; }

}  // namespace cli
