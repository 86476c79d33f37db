// Catching the library's failures in-process. While CrashOf runs an action,
// Crash's failure sink throws the code and text it was given, so a test
// asserts them directly instead of reading the failure report off the screen.
// The sink is put back to the default afterwards, also when the action fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "zolunit/zolunit.h"

struct CrashReport {
  std::int16_t code = 0;
  std::string text;
  bool operator==(const CrashReport&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const CrashReport& r) {
  return out << "Crash(" << r.code << ", \"" << r.text << "\")";
}

// The failure that `action` ended with, or nullopt when it returned.
inline std::optional<CrashReport> CrashOf(const std::function<void()>& action) {
  struct DefaultSinkAfterwards {
    ~DefaultSinkAfterwards() { zolunit::SetFailureSink({}); }
  } restore;
  zolunit::SetFailureSink([](std::int16_t code, std::string_view text) { throw CrashReport{code, std::string(text)}; });
  try {
    action();
  } catch (const CrashReport& report) {
    return report;
  }
  return std::nullopt;
}
