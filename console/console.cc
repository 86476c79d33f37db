// The program's console: the one Screen, its presenter and its key source,
// and the services that programs call. Each service applies the screen rule
// and tells the presenter; the write and key services first act on a pending
// Ctrl-Break.
#include "console/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "console/internal.h"
#include "console/keys.h"
#include "console/program.h"
#include "console/render.h"
#include "console/signals.h"
#include "console/terminal.h"

namespace console {

namespace {

class SilentScreen : public Presenter {
 public:
  void Update(const Screen&, bool) override {}
  void Final(const Screen&) override {}
};

// Prints nothing while running; at the end, the 25 rows as UTF-8 text lines
// without their trailing blanks. A final screen that cannot be written (a
// full disk, a closed pipe) is the run-time's write failure: one line on
// standard error, and exit code 101 unless the program is ending on a
// failure of its own already.
class HeadlessScreen : public Presenter {
 public:
  void Update(const Screen&, bool) override {}
  void Final(const Screen& screen) override {
    if (WriteFully(STDOUT_FILENO, ScreenText(screen))) return;
    WriteFully(STDERR_FILENO, std::string(program_invocation_short_name) +
                                  ": cannot write the final screen: " + std::strerror(errno) + "\n");
    if (ExitCode() == 0) ExitCode() = WriteFailureExitCode;
  }
};

struct Console {
  Screen screen;
  std::unique_ptr<Presenter> presenter;
  std::unique_ptr<KeySource> keys;
  bool started = false;
  bool ended = false;  // the final screen has been presented
};

Console& The() {
  static Console console;
  return console;
}

Console& Started() {
  Console& c = The();
  if (!c.started) StartConsole();
  return c;
}

// After a change of the screen.
void Changed(Console& c) { c.presenter->Update(c.screen, false); }

}  // namespace

std::unique_ptr<Presenter> DefaultPresenter() {
  if (::isatty(STDOUT_FILENO)) return TerminalPresenter();
  return std::make_unique<HeadlessScreen>();
}
std::unique_ptr<Presenter> SilentPresenter() { return std::make_unique<SilentScreen>(); }

void UsePresenter(std::unique_ptr<Presenter> presenter) { The().presenter = std::move(presenter); }

void UseKeySource(std::unique_ptr<KeySource> source) { The().keys = std::move(source); }

void StartConsole() {
  Console& c = The();
  if (c.started) return;
  c.started = true;
  // A program drawn on the terminal takes its keys from the start (in raw
  // mode, so that typing does not echo over the screen); any other opens
  // its key source at its first key read, leaving the terminal alone.
  const bool drawnOnTerminal = !c.presenter && ::isatty(STDOUT_FILENO);
  if (!c.presenter) c.presenter = DefaultPresenter();
  if (!c.keys && drawnOnTerminal) c.keys = StandardInputKeys();
  InstallBreakHandler();
  IgnoreFileSizeSignal();
  // A program that ends without EndProgram still leaves its last screen
  // and gets its terminal back.
  std::atexit([] {
    if (!The().ended) PresentFinalScreen();
  });
}

Screen& TheScreen() { return Started().screen; }

void SetWindow(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom) {
  Console& c = Started();
  c.screen.SetWindow(left, top, right, bottom);
  Changed(c);
}

void ClearWindow() {
  Console& c = Started();
  c.screen.ClearWindow();
  Changed(c);
}

void ClearToEndOfLine() {
  Console& c = Started();
  c.screen.ClearToEndOfLine();
  Changed(c);
}

void GoTo(std::uint8_t x, std::uint8_t y) {
  Console& c = Started();
  c.screen.GoTo(x, y);
  Changed(c);
}

void SetTextColour(std::uint8_t colour) { Started().screen.SetTextColour(colour); }
void SetBackground(std::uint8_t colour) { Started().screen.SetBackground(colour); }

void WriteText(std::string_view text) {
  Console& c = Started();
  if (BreakRequested()) HonourBreak();
  c.screen.WriteText(text);
  Changed(c);
}

std::uint8_t VideoMode() { return Started().screen.VideoMode(); }

void SetCursorShape(std::uint8_t start, std::uint8_t end) {
  Console& c = Started();
  c.screen.SetCursorShape(start, end);
  Changed(c);
}

std::uint8_t EquipmentByte() { return Started().screen.EquipmentByte(); }

Screen::Memory& ScreenMemory(std::uint16_t) { return Started().screen.ScreenMemory(); }

void ScreenChanged() { Changed(Started()); }

std::uint8_t ReadKey() {
  Console& c = Started();
  if (BreakRequested()) HonourBreak();
  c.presenter->Update(c.screen, true);
  if (!c.keys) c.keys = StandardInputKeys();
  const std::uint8_t code = c.keys->Next();
  if (BreakRequested()) HonourBreak();
  return code;
}

void ActOnBreak() {
  if (BreakRequested()) HonourBreak();
}

void HonourBreak() {
  ClearBreak();
  Console& c = Started();
  c.screen.WriteText("^C");
  c.screen.WriteLineEnd();
  EndProgram(BreakExitCode);
}

void PresentFinalScreen() {
  Console& c = Started();
  c.ended = true;
  c.presenter->Final(c.screen);
  RestoreTerminalInput();
}

void RestartConsole(std::unique_ptr<Presenter> presenter, std::unique_ptr<KeySource> keys) {
  Console& c = The();
  c.screen = Screen();
  c.presenter = std::move(presenter);
  c.keys = std::move(keys);
  c.started = true;
  c.ended = false;
  ClearBreak();
  ForgetSavedScreen();
}

}  // namespace console
