// Test support for the builder: runs of the built program, the rows of the
// failure report as its final screen shows them, and the data files of
// testing/data_files.h.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/data_files.h"
#include "testing/run_program.h"
#include "zolunit/zolunit.h"

inline ProgramResult RunZoldexp(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(ProgramPath("ZOLDEXP"), args, "", dir.path());
}

// Row 20 and row 22 of the final screen after Crash(code, text).
inline std::string CrashBanner(int code) {
  std::string number = std::to_string(code);
  return "CRASH!   ZOLUNIT got error #" + std::string(4, ' ') + std::string(4 - number.size(), ' ') + number;
}
inline std::string CrashLine(int code, const std::string& text) {
  std::string line = std::string(zolunit::CrashMessage(static_cast<std::int16_t>(code))) + text;
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// The names of the entries of a folder.
inline std::set<std::string> FolderEntries(const std::string& path) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.insert(entry.path().filename());
  return names;
}

// True when process `pid` has a file open in `folder` other than the ones
// named: the new zoldex, named or not ("#123 (deleted)" for an unnamed one).
inline bool HasNewFileOpenIn(pid_t pid, const std::string& folder, const std::set<std::string>& known) {
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), error);
    if (!error && target.parent_path() == folder && !known.contains(target.filename())) return true;
  }
  return false;
}
