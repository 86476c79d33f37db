// A console program on a pseudo-terminal, as a user would run it: raw key
// input, the screen drawn and left in view, the terminal given back as it
// was, Ctrl-C as Ctrl-Break.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <utmp.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace console {

namespace {

class Session {
 public:
  // The probe reading keys. With `typedAhead`, those keys wait on the
  // terminal before it starts, the probe ends without reading a key, and the
  // test keeps the terminal open to see what is left of them (UnreadInput).
  explicit Session(const std::string& typedAhead = "") {
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    // The settings are read before the program starts, as it changes them.
    int slave = -1;
    EXPECT_EQ(::openpty(&master_, &slave, nullptr, nullptr, &size), 0);
    ::tcgetattr(slave, &before_);
    if (!typedAhead.empty()) Type(typedAhead);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(master_);
      if (::login_tty(slave) != 0) ::_exit(126);
      ::execl(TERMINAL_PROBE, TERMINAL_PROBE, typedAhead.empty() ? nullptr : "--end", nullptr);
      ::_exit(127);
    }
    if (typedAhead.empty()) ::close(slave);
    else heldSlave_ = slave;
  }
  ~Session() {
    if (master_ >= 0) ::close(master_);
    if (heldSlave_ >= 0) ::close(heldSlave_);
  }

  // Waits for the end of a probe whose terminal the test holds; the exit
  // code, and then the bytes typed that no one has read.
  int EndHeld() {
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) ReadSome(20);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int UnreadInput() const {
    int bytes = -1;
    ::ioctl(heldSlave_, FIONREAD, &bytes);
    return bytes;
  }

  // Reads the program's output until `text` shows up in what it painted
  // (or a few seconds pass). Control sequences are left out of the search, so
  // a text painted in two parts is found all the same.
  bool WaitFor(const std::string& text, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Painted(from).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) return false;
    }
    return true;
  }
  void Type(const std::string& bytes) { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Gives the terminal a new size, as a user dragging its window does.
  void Resize(unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
  }
  // Stops the program and lets it go on, as a shell's job control does.
  void StopAndContinue() {
    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, WUNTRACED), pid_);
    ASSERT_EQ(::kill(pid_, SIGCONT), 0);
  }
  // Where the output read so far ends.
  std::size_t Mark() const { return output_.size(); }

  // Waits for the end; the exit code.
  int End() {
    while (ReadSome(100)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& Output() const { return output_; }
  // The output from `from` on without its control sequences.
  std::string Painted(std::size_t from = 0) const {
    std::string text;
    for (std::size_t i = from; i < output_.size(); ++i) {
      if (output_[i] != '\x1b') {
        text += output_[i];
        continue;
      }
      if (i + 1 < output_.size() && output_[i + 1] == '[') ++i;
      while (i + 1 < output_.size() && !(output_[i + 1] >= 0x40 && output_[i + 1] <= 0x7E)) ++i;
      ++i;  // the final byte
    }
    return text;
  }
  bool TerminalAsBefore() {
    termios after{};
    ::tcgetattr(master_, &after);
    return after.c_lflag == before_.c_lflag && after.c_iflag == before_.c_iflag &&
           after.c_cc[VSUSP] == before_.c_cc[VSUSP];
  }

 private:
  // False once the program has closed the terminal.
  bool ReadSome(int timeout) {
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, timeout) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  int heldSlave_ = -1;
  pid_t pid_ = -1;
  termios before_{};
  std::string output_;
};

TEST(TerminalSession, KeysAreDecodedAndTheScreenStaysWhenTheProgramEnds) {
  Session s;
  ASSERT_TRUE(s.WaitFor("probe ready"));
  s.Type("\x1bOP");
  ASSERT_TRUE(s.WaitFor("key 186"));
  s.Type("\x1b[A");
  ASSERT_TRUE(s.WaitFor("key 199"));
  s.Type("\x1b[1;5A");
  ASSERT_TRUE(s.WaitFor("key 268"));  // Ctrl-Up
  s.Type("\x1bx");
  ASSERT_TRUE(s.WaitFor("key 172"));  // Alt-X
  s.Type("a\r\x7f");
  ASSERT_TRUE(s.WaitFor("key 8"));
  s.Type("\x1b");  // a lone Escape: the Escape key, after a moment
  EXPECT_EQ(s.End(), 0);
  const std::string& out = s.Output();
  for (const char* shown : {"key 97", "key 13", "key 27"}) EXPECT_NE(s.Painted().find(shown), std::string::npos) << shown;
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos) << "the alternate screen was used";
  // At the end the cursor is shown on the line below the 25 rows (the
  // terminal turns the line feed into CR LF).
  const std::string leave = "\x1b[25;1H\r\r\n\x1b[?25h";
  ASSERT_GE(out.size(), leave.size());
  EXPECT_EQ(out.substr(out.size() - leave.size()), leave);
  EXPECT_GT(out.rfind("\x1b[?7h"), out.rfind("\x1b[?7l")) << "line wrap is not back on";
  EXPECT_TRUE(s.TerminalAsBefore());
}

// Keys typed while the program runs and never read do not reach the shell
// after it: an arrow key there would recall a command.
TEST(TerminalSession, KeysNotReadAreDroppedAtTheEnd) {
  Session s("ls\r\x1b[A");
  EXPECT_EQ(s.EndHeld(), 0);
  EXPECT_NE(s.Painted().find("probe ready"), std::string::npos);
  EXPECT_EQ(s.UnreadInput(), 0);
  EXPECT_TRUE(s.TerminalAsBefore());
}

TEST(TerminalSession, CtrlCIsCtrlBreak) {
  Session s;
  ASSERT_TRUE(s.WaitFor("probe ready"));
  s.Type("\x03");
  EXPECT_EQ(s.End(), 255);
  EXPECT_NE(s.Painted().find("^C"), std::string::npos);
  EXPECT_TRUE(s.TerminalAsBefore());
}

constexpr char TooSmall[] = "Window too small: 80x25 needed, now 60x20";
constexpr char ClearTerminal[] = "\x1b[0m\x1b[H\x1b[2J";

// While the terminal is too small, one line says so and the screen's changes
// wait; once it is large enough, the whole screen comes back on a cleared
// terminal, so no old text stays beside or below it.
TEST(TerminalSession, ATooSmallTerminalShowsOneLineAndAResizeRepaintsOnAClearedTerminal) {
  Session s;
  ASSERT_TRUE(s.WaitFor("probe ready"));
  std::size_t mark = s.Mark();
  s.Resize(60, 20);
  ASSERT_TRUE(s.WaitFor(TooSmall, mark));
  s.Type("a");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time to paint, were it wrong
  EXPECT_EQ(s.Painted(mark), TooSmall);
  mark = s.Mark();
  s.Resize(120, 40);
  ASSERT_TRUE(s.WaitFor("key 97", mark));
  EXPECT_EQ(s.Output().compare(mark, sizeof ClearTerminal - 1, ClearTerminal), 0) << s.Output().substr(mark);
  EXPECT_NE(s.Painted(mark).find("probe ready"), std::string::npos);
  s.Type("\x1b");
  EXPECT_EQ(s.End(), 0);
}

// Going on after a stop, when the shell has drawn on the terminal meanwhile,
// the program paints its whole screen again on a cleared terminal.
TEST(TerminalSession, AProgramGoingOnAfterAStopRepaintsOnAClearedTerminal) {
  Session s;
  ASSERT_TRUE(s.WaitFor("probe ready"));
  const std::size_t mark = s.Mark();
  s.StopAndContinue();
  ASSERT_TRUE(s.WaitFor("probe ready", mark));
  EXPECT_EQ(s.Output().compare(mark, sizeof ClearTerminal - 1, ClearTerminal), 0) << s.Output().substr(mark);
  s.Type("\x1b");
  EXPECT_EQ(s.End(), 0);
}

// A program that ends while the terminal is too small leaves its screen as
// text lines (the terminal turns each line feed into CR LF).
TEST(TerminalSession, EndingWhileTooSmallLeavesTheScreenAsText) {
  Session s;
  ASSERT_TRUE(s.WaitFor("probe ready"));
  s.Resize(60, 20);
  ASSERT_TRUE(s.WaitFor(TooSmall));
  s.Type("\x1b");
  EXPECT_EQ(s.End(), 0);
  std::string text = "probe ready\r\nkey 27\r\n";
  for (int row = 3; row <= 25; ++row) text += "\r\n";
  const std::string leave = ClearTerminal + text + "\x1b[?25h";
  const std::string& out = s.Output();
  ASSERT_GE(out.size(), leave.size());
  EXPECT_EQ(out.substr(out.size() - leave.size()), leave);
  EXPECT_TRUE(s.TerminalAsBefore());
}

}  // namespace

}  // namespace console
