// Program end, exit procedures, the I/O failure stop and the command line.
//
// EndProgram runs the run-time's closing steps: the exit procedures that the
// program registered, last registered first (each may read and change the
// exit code), then the presenter's final screen, then the process exit. The
// final exit goes through a replaceable hook so that tests can end a
// "program" in-process (a hook that throws ProgramExit); the product exits.
// EndProgram and RuntimeError end the program on the thread that owns it
// only; called on another thread, they are handed to it (console/owner.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace console {

// Thrown by the test hook installed with ThrowOnExit.
struct ProgramExit {
  int code;
};

[[noreturn]] void EndProgram(int exitCode);
void AddExitProcedure(std::function<void()> procedure);
// Drops the exit procedures added so far, unrun (a host starting the next
// program in the same process).
void ForgetExitProcedures();
// The exit code of the ending program, for exit procedures to read or change.
int& ExitCode();

// The final step of EndProgram: by default std::exit. Tests install one that
// throws ProgramExit; the hook must not return.
void SetExitHook(std::function<void(int)> hook);
void ThrowOnExit();

// The I/O failure stop of a file operation that the program does not test:
// exit procedures, the final screen, then on standard output
// "Runtime error NNN at PLACE." and a line end; the exit code is `number`.
// Numbers: the OS error for open, create and delete; 100 a read, 101 a write,
// 103 a file not open; 203 a heap allocation.
[[noreturn]] void RuntimeError(int number, std::string_view place);
// Where the "Runtime error" line goes: standard output (1) unless a program
// whose standard output carries only its results sends it elsewhere.
void SendRuntimeErrorsTo(int fd);
// Also writes each "Runtime error" line to `fd` after `prefix` (a program in
// a script: "zoldexp: " on standard error, beside the final screen); -1 stops.
void EchoRuntimeErrorsTo(int fd, std::string_view prefix);

// The command line as the words of the command tail: the arguments joined
// with blanks, split at every character of code 32 or less, no quoting.
void SetCommandLine(int argc, const char* const* argv);
int ArgumentCount();
std::string Argument(int n);  // n from 1; "" beyond the count

}  // namespace console
