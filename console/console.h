// The program's text console: one Screen, the presenter that shows it and the
// key input, reached through the console services below. Programs and the
// library never touch the terminal themselves.
//
// The console starts on first use (or by StartConsole): the presenter is
// chosen then, by whether standard output is a terminal, unless a program or
// test has installed one with UsePresenter first. Every service that changes
// the screen tells the presenter; a terminal presenter repaints what changed
// at most about 30 times a second, and always before a key wait and at the
// end of the program. A pending Ctrl-Break is acted on at the next console
// write or key read: "^C" and a line end are shown and the program ends with
// exit code 255.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "console/screen.h"

namespace console {
class KeySource;
}

namespace console {

// The exit code of a program ended by Ctrl-Break.
inline constexpr int BreakExitCode = 255;

// Shows a Screen somewhere. Update is called after changes (`force` before a
// key wait: paint now); Final once when the program ends, whichever way.
class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual void Update(const Screen& screen, bool force) = 0;
  virtual void Final(const Screen& screen) = 0;
};

// The presenter for standard output as it is: a terminal presenter when it is
// a terminal, else the headless one that prints the final screen as text.
std::unique_ptr<Presenter> DefaultPresenter();
// A presenter that shows nothing at all (tests, programs with their own output).
std::unique_ptr<Presenter> SilentPresenter();
// Replaces the presenter (before or after start-up).
void UsePresenter(std::unique_ptr<Presenter> presenter);

// Console start-up: makes the console ready; a no-op once started.
void StartConsole();
// Starts the console afresh without touching the terminal: a start-up screen
// shown by `presenter`, keys from `keys`, no Ctrl-Break pending, no screen
// saved by SaveScreen. For a host that runs console programs one after
// another in one process (its heap is the host's to release).
void RestartConsole(std::unique_ptr<Presenter> presenter, std::unique_ptr<KeySource> keys);

// The console's screen, for reading (tests, presenters) and for the services.
Screen& TheScreen();

// Console services on the program's screen (see Screen for their rules).
void SetWindow(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom);
void ClearWindow();
void ClearToEndOfLine();
void GoTo(std::uint8_t x, std::uint8_t y);
void SetTextColour(std::uint8_t colour);
void SetBackground(std::uint8_t colour);
void WriteText(std::string_view text);
std::uint8_t VideoMode();
void SetCursorShape(std::uint8_t start, std::uint8_t end);
std::uint8_t EquipmentByte();
// The 4000 bytes of screen memory at the given segment (B000h or B800h; both
// are the one screen here). Callers that change it call ScreenChanged.
Screen::Memory& ScreenMemory(std::uint16_t segment);
void ScreenChanged();

// Read a key: waits; the key's character code, or 0 and then its scan code on
// the next read for a key without a character (see keys.h for the sources).
std::uint8_t ReadKey();

// Acts on a pending Ctrl-Break now, as the next console write or key read
// would: for a program about to do what an interruption must not follow
// (replace a file), so that Ctrl-C pressed meanwhile stops it before.
void ActOnBreak();

}  // namespace console
