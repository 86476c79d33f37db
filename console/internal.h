// Hooks between the run-time's own parts (console, program end, heap, test
// support). Not for programs: they use the public headers.
#pragma once

#include <string>
#include <string_view>

// Starts the console if needed and hands the screen to the presenter's Final
// (the last screen of the program, terminal restored).
void PresentFinalScreen();
// Acts on a pending Ctrl-Break: "^C" and a line end, then EndProgram(255).
void HonourBreak();

// Fresh state for the next in-process test.
void ResetConsoleForTest(std::string keys);
void ResetProgramForTest();
void ResetHeapForTest();
// Clears the pending Ctrl-Break.
void ClearBreak();
// SIGINT requests Ctrl-Break (installed when the product's console starts).
void InstallBreakHandler();
// Forgets a SaveScreen that no RestoreScreen followed.
void ResetSavedScreenForTest();
// Puts the terminal's input settings back as they were before raw mode
// (safe in a signal handler).
void RestoreTerminalInput();
// SIGTERM, SIGHUP and SIGQUIT give the terminal back before they end the
// program (installed when the product's console starts).
void InstallTerminalRestore();
// Writes all of the bytes to a descriptor, as far as it takes them (safe in
// a signal handler).
void WriteFully(int fd, std::string_view bytes);
