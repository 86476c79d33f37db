// Test support for the builder: data files, runs of the built program and
// the rows of the failure report as its final screen shows them.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "zolunit/zolunit.h"

// A data file: each text followed by CR LF, then the Ctrl-Z end byte.
inline std::string DataFileOf(const std::vector<std::string>& texts) {
  std::string bytes;
  for (const std::string& text : texts) bytes += text + "\r\n";
  return bytes + '\x1a';
}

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

// Where two byte strings first differ, for golden-bytes failures.
inline std::string FirstDifference(const std::string& got, const std::string& want) {
  for (std::size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": got " + std::to_string(std::uint8_t(got[i])) + ", want " +
             std::to_string(std::uint8_t(want[i]));
  if (got.size() != want.size())
    return "sizes differ: got " + std::to_string(got.size()) + ", want " + std::to_string(want.size());
  return "";
}
