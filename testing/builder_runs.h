// Test support for the builder: runs of the built program, the rows of the
// failure report as its final screen shows them, the zoldex a build must
// make, worked out triplet by triplet, and the data files of
// testing/data_files.h.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/data_files.h"
#include "testing/run_program.h"
#include "zolunit/format.h"
#include "zolunit/zolunit.h"

inline ProgramResult RunZoldexp(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(ProgramPath("ZOLDEXP"), args, "", dir.path());
}

// The start of a file that reads as a zoldex (a sound header: one group,
// 72-byte records, a zol field of columns 1 to 70) followed by `rest`: what
// a build may replace, with something of its own to tell it by.
inline std::string ZoldexHeadedText(const std::string& rest) {
  std::string header = "DATA.TXT" + std::string(32, ' ') + "     1    72   1  70";
  for (int field = 2; field <= zolunit::ZolFields; ++field) header += "   0   0";
  return header + rest;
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

// A key spec's column range.
struct Range {
  int from, to;
};

inline std::string FormatRight(long value, std::size_t width) {
  const std::string digits = std::to_string(value);
  return std::string(width - digits.size(), ' ') + digits;
}

// The zoldex that indexes `texts` (record texts without CR LF) with the
// ranges, set one triplet at a time.
inline std::string ExpectedZoldex(const std::string& dataName, const std::vector<std::string>& texts, int recLen,
                                  const std::vector<Range>& ranges) {
  const long groups = (static_cast<long>(texts.size()) + 1009 + 4095) / 4096;
  std::string zoldex(groups * 517120, '\0');
  std::string header = dataName + std::string(40 - dataName.size(), ' ') + FormatRight(groups, 6) +
                       FormatRight(recLen, 6);
  for (int j = 0; j < 7; ++j) {
    const Range r = j < static_cast<int>(ranges.size()) ? ranges[j] : Range{0, 0};
    header += FormatRight(r.from, 4) + FormatRight(r.to, 4);
  }
  header += FormatRight(static_cast<long>(texts.size()), 8);  // the coverage count: every record
  zoldex.replace(0, header.size(), header);
  for (std::size_t n = 0; n < texts.size(); ++n) {
    for (const Range& r : ranges) {
      for (int c = r.from; c <= r.to - 2; ++c) {
        std::string triplet = texts[n].substr(c - 1, 3);
        if (triplet == "   ") continue;
        for (char& ch : triplet)
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        const long offset = static_cast<long>(n / 4096) * 517120 + zolunit::TripletBucket(triplet) * 512L + (n % 4096) / 8;
        zoldex[offset] = static_cast<char>(zoldex[offset] | (0x80 >> (n % 8)));
      }
    }
  }
  return zoldex;
}

// What a test puts in place of a zoldex that a failed build must leave alone:
// it reads as a zoldex, as a build must see to replace it.
inline const std::string OldZoldex = ZoldexHeadedText("an existing zoldex, left alone");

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
