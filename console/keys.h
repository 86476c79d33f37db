// Key input for the console's read-a-key service.
//
// A KeySource delivers keys as the BIOS does: a key with a character as its
// code (1 to 255), a key without one as 0 followed by its scan code on the
// next read (F1 59, Up 72, Down 80, Left 75, Right 77, ...).
//
// Sources: standard input as a terminal (raw mode; xterm/VT sequences for the
// cursor keys, Home, End, PgUp, PgDn, Ins, Del and F1 to F12 become the
// two-step codes, with Shift, Ctrl and Alt where the BIOS has codes for them
// (Ctrl-Up 0 141, Shift-F1 0 84); Escape and a printable character at once
// is the Alt key (Alt-X 0 45); a lone Escape 27, Enter 13, Backspace 8,
// Ctrl-C is Ctrl-Break); standard input otherwise (every byte one read as the
// BIOS would deliver it); and a scripted text for tests. At the end of its
// input every source returns Escape (27) on every read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace console {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Waits for and returns the next code of the BIOS key stream.
  virtual std::uint8_t Next() = 0;
};

// The source for standard input as it is (terminal or not).
std::unique_ptr<KeySource> StandardInputKeys();
// Keys from a text, byte by byte, then Escape for ever.
std::unique_ptr<KeySource> ScriptedKeys(std::string bytes);
// Replaces the console's key source.
void UseKeySource(std::unique_ptr<KeySource> source);

// Decodes bytes typed on a terminal into the BIOS key stream (pure; used by
// the terminal source, exposed for tests). A sequence that the end of the
// bytes cuts short is taken as it stands: Escape alone is the Escape key,
// Escape and a printable character that character's Alt key.
std::vector<std::uint8_t> DecodeTerminalBytes(std::string_view bytes);

// Ctrl-Break: set by SIGINT or Ctrl-C in raw mode; the console acts on it at
// its next write or key read.
void RequestBreak();
bool BreakRequested();

}  // namespace console
