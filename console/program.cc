// Program end, exit procedures, the I/O failure stop and the command line.
//
// The closing steps run once per end, on the thread that owns the program: a
// stop met on another thread is handed to it (owner.h). They are: the exit
// procedures, popped last registered first (so one that ends the program
// itself cannot run again), then the final screen. Only then does the
// failure line go out and the exit hook end the process (or, in tests, throw).
#include "console/program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "console/internal.h"
#include "console/owner.h"

namespace console {

namespace {

struct ProgramState {
  std::vector<std::function<void()>> exitProcedures;
  std::function<void(int)> exitHook;
  int exitCode = 0;
  int runtimeErrorFd = STDOUT_FILENO;
  int runtimeErrorEchoFd = -1;
  std::string runtimeErrorEchoPrefix;
  std::vector<std::string> words;
  std::string programName;
};

ProgramState& State() {
  static ProgramState state;
  return state;
}

// On the owner thread only (owner.h): the threads still working are halted
// first, so that nothing runs beside the closing steps.
void RunClosingSteps(int exitCode) {
  HaltThreadWork();
  ProgramState& s = State();
  s.exitCode = exitCode;
  while (!s.exitProcedures.empty()) {
    std::function<void()> procedure = std::move(s.exitProcedures.back());
    s.exitProcedures.pop_back();
    procedure();
  }
  PresentFinalScreen();
}

[[noreturn]] void Exit() {
  ProgramState& s = State();
  std::fflush(stdout);
  if (s.exitHook) s.exitHook(s.exitCode);
  std::exit(s.exitCode);
}

}  // namespace

void EndProgram(int exitCode) {
  if (!OnOwnerThread()) throw HandedStop([exitCode] { EndProgram(exitCode); });
  RunClosingSteps(exitCode);
  Exit();
}

void AddExitProcedure(std::function<void()> procedure) {
  State().exitProcedures.push_back(std::move(procedure));
}

int& ExitCode() { return State().exitCode; }

void SetExitHook(std::function<void(int)> hook) { State().exitHook = std::move(hook); }

void ThrowOnExit() {
  SetExitHook([](int code) { throw ProgramExit{code}; });
}

void RuntimeError(int number, std::string_view place) {
  if (!OnOwnerThread()) throw HandedStop([number, where = std::string(place)] { RuntimeError(number, where); });
  RunClosingSteps(number);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", number);
  const std::string line = "Runtime error " + std::string(digits) + " at " + std::string(place) + ".\n";
  const ProgramState& s = State();
  WriteFully(s.runtimeErrorFd, line);
  if (s.runtimeErrorEchoFd >= 0) WriteFully(s.runtimeErrorEchoFd, s.runtimeErrorEchoPrefix + line);
  Exit();
}

void SendRuntimeErrorsTo(int fd) { State().runtimeErrorFd = fd; }

void EchoRuntimeErrorsTo(int fd, std::string_view prefix) {
  State().runtimeErrorEchoFd = fd;
  State().runtimeErrorEchoPrefix = prefix;
}

void SetCommandLine(int argc, const char* const* argv) {
  ProgramState& s = State();
  s.programName = argc > 0 && argv[0] ? argv[0] : "";
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  s.words.clear();
  std::string word;
  for (char c : tail) {
    if (static_cast<unsigned char>(c) <= 32) {
      if (!word.empty()) s.words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) s.words.push_back(std::move(word));
}

int ArgumentCount() { return static_cast<int>(State().words.size()); }

std::string Argument(int n) {
  const ProgramState& s = State();
  if (n == 0) return s.programName;
  if (n < 0 || n > ArgumentCount()) return {};
  return s.words[n - 1];
}

bool WriteFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ForgetExitProcedures() { State().exitProcedures.clear(); }

}  // namespace console
