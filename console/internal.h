// Hooks between the run-time's own parts (console, keys, terminal, program
// end, heap, CONUNIT, test support). Not for programs: they use the public
// headers.
#pragma once

#include <string>
#include <string_view>

namespace console {

// The end of the program: starts the console if needed, hands the screen to
// the presenter's Final and gives the terminal back.
void PresentFinalScreen();

// Ctrl-Break. SIGINT requests it (the handler is installed when the
// product's console starts); HonourBreak acts on it: "^C" and a line end on
// the screen, then EndProgram(255).
void InstallBreakHandler();
void HonourBreak();
void ClearBreak();

// The terminal. RestoreTerminalInput puts the input settings back as they
// were before raw mode and drops the keys typed but not read (safe in a
// signal handler: it is also the termination step of raw mode).
void RestoreTerminalInput();

// Writes all of the bytes to a descriptor, as far as it takes them (safe in
// a signal handler); false (errno set) when it takes not all of them.
bool WriteFully(int fd, std::string_view bytes);

// The exit code of the run-time's write failure.
inline constexpr int WriteFailureExitCode = 101;

// Forgets a SaveScreen that no RestoreScreen followed (its copy on the heap
// is about to be released), for a restart of the console.
void ForgetSavedScreen();

}  // namespace console
