// The terminal presenter: shows the console's screen on standard output
// through the renderer, and gives the terminal's output back (attributes,
// line wrap, cursor) when a termination signal ends the program.
//
// Painting happens on the program's own thread: from Update when the last
// paint is old enough or a key wait comes, and from a one-shot SIGALRM timer
// for changes that arrive too soon after a paint. The main thread blocks that
// signal while it paints, and the handler renders into a buffer reserved in
// advance, so it neither allocates nor meets a half-done paint. A handler
// paint may catch the screen in the middle of a change; the diff against what
// was actually painted puts that right on the next paint.
//
// A change of the terminal's size (SIGWINCH) brings, soon after, the whole
// screen on a cleared terminal, so no old text stays outside the 80 by 25
// cells. A terminal smaller than that shows one line saying so in place of
// the screen until it is large enough again.
#include "console/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "console/internal.h"
#include "console/render.h"
#include "console/signals.h"

namespace console {

namespace {

constexpr long RepaintNanoseconds = 33'000'000;  // about 30 paints a second
constexpr long TrailingPaintMicroseconds = 40'000;

class TerminalScreen;
TerminalScreen* volatile activeScreen = nullptr;
const Screen* volatile latestScreen = nullptr;
volatile sig_atomic_t timerArmed = 0;
volatile sig_atomic_t resized = 0;  // the terminal's size changed, or others drew on it: paint all

void OnPaintTimer();
void OnResize();
void ResetTerminalOutput();

class TerminalScreen : public Presenter {
 public:
  TerminalScreen() {
    out_.reserve(RenderCapacity);
    HandleTimerAndResize(OnPaintTimer, OnResize);
    AddTerminationStep(ResetTerminalOutput);
    activeScreen = this;
  }
  ~TerminalScreen() override {
    Disarm();
    activeScreen = nullptr;
  }

  void Update(const Screen& screen, bool force) override {
    latestScreen = &screen;
    if (!force && !Due()) {
      Arm();
      return;
    }
    BlockTimer block;
    Paint(screen);
  }

  void Final(const Screen& screen) override {
    Disarm();
    activeScreen = nullptr;
    Paint(screen);
    if (!fits_) {
      // No room for the screen: leave it as text lines, folded and scrolled
      // by the terminal, the shell's cursor below them.
      std::string text = "\x1b[?7h";
      text += ClearTerminal;
      text += ScreenText(screen);
      text += "\x1b[?25h";
      WriteFully(STDOUT_FILENO, text);
      return;
    }
    // Leave the last screen in view and the shell's cursor on the line below.
    static constexpr char Leave[] = "\x1b[0m\x1b[?7h\x1b[25;1H\r\n\x1b[?25h";
    WriteFully(STDOUT_FILENO, std::string_view(Leave, sizeof Leave - 1));
  }

  // From the timer: paints the screen last seen by Update.
  void PaintLatest() {
    if (latestScreen) Paint(*latestScreen);
  }

  static void Arm() {  // safe in a signal handler
    if (timerArmed) return;
    timerArmed = 1;
    itimerval once{};
    once.it_value.tv_usec = TrailingPaintMicroseconds;
    ::setitimer(ITIMER_REAL, &once, nullptr);
  }

 private:
  struct BlockTimer {
    sigset_t saved;
    BlockTimer() {
      sigset_t alarm;
      sigemptyset(&alarm);
      sigaddset(&alarm, SIGALRM);
      ::pthread_sigmask(SIG_BLOCK, &alarm, &saved);
    }
    ~BlockTimer() { ::pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
  };

  static long long Now() {
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  }

  bool Due() const { return Now() - lastPaint_ >= RepaintNanoseconds; }

  static void Disarm() {
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    timerArmed = 0;
  }

  // Paints what changed; after a change of the terminal's size, the whole
  // screen on a cleared terminal, or the too-small line while the terminal
  // cannot show the screen (nothing more until its size changes again).
  void Paint(const Screen& screen) {
    out_.clear();
    const bool first = !painted_;
    if (first) BeginOnTerminal();
    const bool sizeChanged = first || resized;
    if (sizeChanged) {
      resized = 0;  // before the query, so that a resize during it is not lost
      const winsize size = TerminalSize();
      fits_ = ShowsScreen(size.ws_col, size.ws_row);
      if (!fits_) AppendWindowTooSmall(out_, size.ws_col, size.ws_row);
      else if (!first) out_ += ClearTerminal;  // the first paint begins on a clear terminal
    }
    if (fits_) {
      AppendScreenDiff(out_, shown_, screen, sizeChanged);
      shown_ = screen;
    }
    painted_ = true;
    lastPaint_ = Now();
    WriteFully(STDOUT_FILENO, out_);
  }

  // The terminal's size; 80 by 25 when it cannot be told.
  static winsize TerminalSize() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
      size.ws_col = Screen::Columns;
      size.ws_row = Screen::Rows;
    }
    return size;
  }

  // Moves what the terminal shows into its scroll-back, so the screen starts
  // on a clean page at the top, and turns off the terminal's line wrap, so
  // a terminal narrower than 80 columns cuts the rows instead of folding them.
  void BeginOnTerminal() {
    out_.append(static_cast<std::size_t>(std::min<int>(TerminalSize().ws_row, 200)), '\n');
    out_ += ClearTerminal;
    out_ += "\x1b[?7l";
  }

  Screen shown_;
  bool painted_ = false;
  bool fits_ = true;  // the terminal can show the screen whole
  long long lastPaint_ = 0;
  std::string out_;
};

void OnPaintTimer() {
  timerArmed = 0;
  if (TerminalScreen* screen = activeScreen) screen->PaintLatest();
}

void OnResize() {
  resized = 1;
  if (activeScreen) TerminalScreen::Arm();
}

void ResetTerminalOutput() {
  static constexpr char Reset[] = "\x1b[0m\x1b[?7h\x1b[?25h\r\n";
  WriteFully(STDOUT_FILENO, std::string_view(Reset, sizeof Reset - 1));
}

}  // namespace

std::unique_ptr<Presenter> TerminalPresenter() { return std::make_unique<TerminalScreen>(); }

}  // namespace console
