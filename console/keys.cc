// Key sources and the terminal key decoder; the Ctrl-Break flag.
//
// The decoder turns what a terminal sends into the BIOS key stream: plain
// bytes are their own codes (Delete 127 is Backspace 8, a typed UTF-8
// character is its code page 437 byte), escape sequences of the cursor and
// function keys become 0 and the scan code (with Shift, Ctrl or Alt as the
// sequence's modifier parameter says, where the BIOS has a code for it),
// Escape and a printable character is that character's Alt key, and
// sequences it does not know are dropped whole.
#include "console/keys.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include "console/cp437.h"
#include "console/internal.h"
#include "console/signals.h"

namespace console {

namespace {

constexpr std::uint8_t Escape = 27;

std::atomic<bool> breakPending{false};

// BIOS scan codes of the keys without a character.
enum Scan : std::uint8_t {
  ShiftTab = 15, F1 = 59, F2, F3, F4, F5, F6, F7, F8, F9, F10,
  Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79, Down = 80, PgDn = 81,
  Ins = 82, Del = 83, F11 = 133, F12 = 134,
};

// The BIOS codes of a key with Shift, Ctrl or Alt held; 0 where the BIOS has
// none, so that the key gives its own code.
struct ModifiedCodes {
  std::uint8_t key, shift, ctrl, alt;
};
constexpr ModifiedCodes Modified[] = {
    {F1, 84, 94, 104},    {F2, 85, 95, 105},   {F3, 86, 96, 106},    {F4, 87, 97, 107},
    {F5, 88, 98, 108},    {F6, 89, 99, 109},   {F7, 90, 100, 110},   {F8, 91, 101, 111},
    {F9, 92, 102, 112},   {F10, 93, 103, 113}, {F11, 135, 137, 139}, {F12, 136, 138, 140},
    {Home, 0, 119, 151},  {Up, 0, 141, 152},   {PgUp, 0, 132, 153},  {Left, 0, 115, 155},
    {Right, 0, 116, 157}, {End, 0, 117, 159},  {Down, 0, 145, 160},  {PgDn, 0, 118, 161},
    {Ins, 0, 146, 162},   {Del, 0, 147, 163},
};

// The scan code of `key` under an xterm modifier parameter (1 plus the sum
// of Shift 1, Alt 2, Ctrl 4). With several held, the BIOS's order decides:
// Alt before Ctrl before Shift.
std::uint8_t WithModifier(std::uint8_t key, int parameter) {
  const int held = parameter - 1;
  for (const ModifiedCodes& m : Modified) {
    if (m.key != key || held <= 0) continue;
    const std::uint8_t code = (held & 2) ? m.alt : (held & 4) ? m.ctrl : (held & 1) ? m.shift : 0;
    return code != 0 ? code : key;
  }
  return key;
}

// The BIOS scan code that Alt gives with a printable character's key on the
// US layout, shifted or not (Alt-! is Alt-1); 0 for the space bar, which
// keeps its character under Alt.
std::uint8_t AltScan(char c) {
  struct KeyRow {
    std::string_view characters;
    std::uint8_t firstScan;
  };
  static constexpr KeyRow Rows[] = {
      {"1234567890-=", 120}, {"!@#$%^&*()_+", 120}, {"qwertyuiop[]", 16},  {"QWERTYUIOP{}", 16},
      {"asdfghjkl;'`", 30},  {"ASDFGHJKL:\"~", 30}, {"\\zxcvbnm,./", 43}, {"|ZXCVBNM<>?", 43},
  };
  for (const KeyRow& row : Rows) {
    const std::size_t at = row.characters.find(c);
    if (at != std::string_view::npos) return static_cast<std::uint8_t>(row.firstScan + at);
  }
  return 0;
}

bool Printable(char c) { return c >= 0x20 && c <= 0x7E; }

// The key of a sequence's final letter (CSI or SS3), if it names one.
std::optional<std::uint8_t> KeyOfLetter(char letter) {
  switch (letter) {
    case 'A': return Up;
    case 'B': return Down;
    case 'C': return Right;
    case 'D': return Left;
    case 'H': return Home;
    case 'F': return End;
    case 'P': return F1;
    case 'Q': return F2;
    case 'R': return F3;
    case 'S': return F4;
    case 'Z': return ShiftTab;
    default: return std::nullopt;
  }
}

// The key of "CSI number ~".
std::optional<std::uint8_t> KeyOfNumber(int number) {
  switch (number) {
    case 1: case 7: return Home;
    case 2: return Ins;
    case 3: return Del;
    case 4: case 8: return End;
    case 5: return PgUp;
    case 6: return PgDn;
    case 11: return F1;
    case 12: return F2;
    case 13: return F3;
    case 14: return F4;
    case 15: return F5;
    case 17: return F6;
    case 18: return F7;
    case 19: return F8;
    case 20: return F9;
    case 21: return F10;
    case 23: return F11;
    case 24: return F12;
    default: return std::nullopt;
  }
}

// Appends a key without a character: 0, then its scan code under the xterm
// modifier parameter (1: none).
void Extended(std::vector<std::uint8_t>& out, std::optional<std::uint8_t> scan, int modifier = 1) {
  if (!scan) return;
  out.push_back(0);
  out.push_back(WithModifier(*scan, modifier));
}

// Appends Alt and a printable character, as the BIOS gives it.
void AltKey(std::vector<std::uint8_t>& out, char c) {
  if (const std::uint8_t scan = AltScan(c)) Extended(out, scan);
  else out.push_back(static_cast<std::uint8_t>(c));
}

// The numbers of a sequence's parameters, split by ";" ("1;5" is 1 and 5;
// an empty one is 0). Only the first three count.
struct Parameters {
  std::array<int, 3> numbers{};
  std::size_t count = 0;  // 0: no parameter bytes at all

  int Last() const { return count == 0 ? 1 : numbers[std::min(count, numbers.size()) - 1]; }
};

// Reads parameter and intermediate bytes from bytes[i]; returns the position
// of the final byte, or bytes.size() when the bytes end first.
std::size_t ReadParameters(std::string_view bytes, std::size_t i, Parameters& p) {
  for (; i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x3F; ++i) {
    if (p.count == 0) p.count = 1;
    if (bytes[i] == ';') {
      ++p.count;
    } else if (bytes[i] >= '0' && bytes[i] <= '9' && p.count <= p.numbers.size()) {
      int& n = p.numbers[p.count - 1];
      if (n < 10000) n = n * 10 + (bytes[i] - '0');
    }
  }
  return i;
}

// Decodes the control sequence after "ESC [" at bytes[pos]: the key, with
// the second parameter as its modifier ("ESC [1;5A" is Ctrl-Up, "ESC [5;5~"
// Ctrl-PgUp). Returns the bytes used (0: the bytes end inside it).
std::size_t DecodeCsi(std::string_view bytes, std::size_t pos, std::vector<std::uint8_t>& out) {
  if (pos < bytes.size() && bytes[pos] == '[') {  // Linux console F1 to F5: ESC [ [ A..E
    if (pos + 1 >= bytes.size()) return 0;
    const char c = bytes[pos + 1];
    if (c >= 'A' && c <= 'E') Extended(out, static_cast<std::uint8_t>(F1 + (c - 'A')));
    return 2;
  }
  Parameters p;
  const std::size_t end = ReadParameters(bytes, pos, p);
  if (end >= bytes.size()) return 0;
  const int modifier = p.count >= 2 ? p.numbers[1] : 1;
  if (bytes[end] == '~') Extended(out, KeyOfNumber(p.numbers[0]), modifier);
  else Extended(out, KeyOfLetter(bytes[end]), modifier);
  return end + 1 - pos;
}

// Decodes the sequence after "ESC O" at bytes[pos]: the key of its final
// letter, with the last parameter as its modifier ("ESC O5A" and "ESC O1;5A"
// are Ctrl-Up). Returns the bytes used (0: the bytes end inside it).
std::size_t DecodeSs3(std::string_view bytes, std::size_t pos, std::vector<std::uint8_t>& out) {
  Parameters p;
  const std::size_t end = ReadParameters(bytes, pos, p);
  if (end >= bytes.size()) return 0;
  if (bytes[end] == 'M') out.push_back(13);  // keypad Enter
  else Extended(out, KeyOfLetter(bytes[end]), p.Last());
  return end + 1 - pos;
}

// Decodes a UTF-8 character starting at bytes[pos] (a lead byte of 0C0h or
// more); returns the bytes used (0: incomplete).
std::size_t DecodeUtf8(std::string_view bytes, std::size_t pos, std::vector<std::uint8_t>& out) {
  const auto lead = static_cast<std::uint8_t>(bytes[pos]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t code = lead & (0x3F >> (length - 1));
  for (std::size_t k = 1; k < length; ++k) {
    if (pos + k >= bytes.size()) return 0;
    const auto next = static_cast<std::uint8_t>(bytes[pos + k]);
    if ((next & 0xC0) != 0x80) return k;  // broken: drop what was read
    code = (code << 6) | (next & 0x3F);
  }
  if (auto byte = Cp437Byte(code)) out.push_back(*byte);
  return length;
}

// Decodes an Escape at bytes[pos] that starts no sequence (or one that the
// bytes cut short): with a printable character after it, that character's
// Alt key (a terminal sends Alt-X as Escape and X); else the Escape key.
// Returns the bytes used.
std::size_t DecodeEscapeAlone(std::string_view bytes, std::size_t pos, std::vector<std::uint8_t>& out) {
  if (pos + 1 < bytes.size() && Printable(bytes[pos + 1])) {
    AltKey(out, bytes[pos + 1]);
    return 2;
  }
  out.push_back(Escape);
  return 1;
}

// Decodes one key at bytes[pos]; returns the bytes used, or 0 when the bytes
// end inside a sequence that more bytes could complete.
std::size_t DecodeTerminalKey(std::string_view bytes, std::size_t pos, std::vector<std::uint8_t>& out) {
  const auto byte = static_cast<std::uint8_t>(bytes[pos]);
  if (byte == Escape) {
    if (pos + 1 >= bytes.size()) return 0;
    const char next = bytes[pos + 1];
    if (next == '[') {
      const std::size_t used = DecodeCsi(bytes, pos + 2, out);
      return used == 0 ? 0 : used + 2;
    }
    if (next == 'O') {
      const std::size_t used = DecodeSs3(bytes, pos + 2, out);
      return used == 0 ? 0 : used + 2;
    }
    return DecodeEscapeAlone(bytes, pos, out);
  }
  if (byte >= 0xC0) return DecodeUtf8(bytes, pos, out);
  if (byte >= 0x80) return 1;  // a stray continuation byte
  if (byte == 0x7F || byte == 0x08) out.push_back(8);
  else if (byte == 0) Extended(out, 3);  // Ctrl-@
  else out.push_back(byte);
  return 1;
}

}  // namespace

std::vector<std::uint8_t> DecodeTerminalBytes(std::string_view bytes) {
  std::vector<std::uint8_t> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t used = DecodeTerminalKey(bytes, pos, out);
    if (used == 0) {  // cut short by the end
      if (bytes[pos] == Escape) {
        used = DecodeEscapeAlone(bytes, pos, out);  // what follows is typed text
      } else {
        used = bytes.size() - pos;  // an unfinished character
      }
    }
    pos += used;
  }
  return out;
}

namespace {

class Scripted : public KeySource {
 public:
  explicit Scripted(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint8_t Next() override {
    if (next_ >= bytes_.size()) return Escape;
    return static_cast<std::uint8_t>(bytes_[next_++]);
  }

 private:
  std::string bytes_;
  std::size_t next_ = 0;
};

// Standard input that is not a terminal: every byte is one key read.
class StreamKeys : public KeySource {
 public:
  std::uint8_t Next() override {
    if (next_ == filled_ && !Fill()) return Escape;
    return buffer_[next_++];
  }

 private:
  bool Fill() {
    while (!ended_) {
      const ssize_t n = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
      if (n > 0) {
        next_ = 0;
        filled_ = static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) {
        if (BreakRequested()) return false;
        continue;
      }
      ended_ = true;
    }
    return false;
  }

  std::array<std::uint8_t, 256> buffer_{};
  std::size_t next_ = 0, filled_ = 0;
  bool ended_ = false;
};

// The terminal's settings before raw mode, put back at the end.
termios savedTerminal;
volatile sig_atomic_t terminalRaw = 0;

// Raw mode: no line editing, no echo, no flow control, Enter as CR. Ctrl-C
// still raises SIGINT, so that it is Ctrl-Break even while the program
// computes without reading keys; Ctrl-Z and Ctrl-\ are keys (26 and 28). A
// termination signal puts the settings back before the process ends.
void EnterRawMode() {
  if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
  AddTerminationStep(RestoreTerminalInput);
  termios raw = savedTerminal;
  raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) terminalRaw = 1;
}

// How long the rest of an escape sequence may take to arrive before a lone
// Escape counts as the Escape key.
constexpr int SequenceWaitMilliseconds = 50;

// Standard input as a terminal, in raw mode while the program runs.
class TerminalKeys : public KeySource {
 public:
  TerminalKeys() { EnterRawMode(); }
  std::uint8_t Next() override {
    while (codes_.empty()) {
      if (!ReadMore(-1)) return Escape;
      Decode();
    }
    const std::uint8_t code = codes_.front();
    codes_.pop_front();
    if (code == 3) RequestBreak();  // Ctrl-C arriving as a byte
    return code;
  }

 private:
  // Reads what the terminal has, waiting up to `timeout` ms (-1: for ever);
  // false at the end of input, on a timeout and on Ctrl-Break.
  bool ReadMore(int timeout) {
    while (!ended_) {
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&fd, 1, timeout);
      if (ready < 0 && errno == EINTR) {
        if (BreakRequested()) return false;
        continue;
      }
      if (ready == 0) return false;
      char buffer[256];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      ended_ = true;
    }
    return false;
  }

  // Decodes the pending bytes into codes; a sequence that the bytes cut
  // short gets a moment to complete.
  void Decode() {
    std::size_t pos = 0;
    while (pos < pending_.size()) {
      std::vector<std::uint8_t> out;
      const std::size_t used = DecodeTerminalKey(pending_, pos, out);
      if (used == 0) {
        const std::size_t before = pending_.size();
        if (ReadMore(SequenceWaitMilliseconds) && pending_.size() > before) continue;
        for (std::uint8_t code : DecodeTerminalBytes(std::string_view(pending_).substr(pos))) codes_.push_back(code);
        pos = pending_.size();
        break;
      }
      codes_.insert(codes_.end(), out.begin(), out.end());
      pos += used;
    }
    pending_.erase(0, pos);
  }

  std::string pending_;
  std::deque<std::uint8_t> codes_;
  bool ended_ = false;
};

}  // namespace

// Keys typed but not read are dropped with raw mode (TCSAFLUSH), so that
// they do not reach the shell, an arrow key recalling a command there.
void RestoreTerminalInput() {
  if (!terminalRaw) return;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  terminalRaw = 0;
}

std::unique_ptr<KeySource> StandardInputKeys() {
  if (::isatty(STDIN_FILENO)) return std::make_unique<TerminalKeys>();
  return std::make_unique<StreamKeys>();
}
std::unique_ptr<KeySource> ScriptedKeys(std::string bytes) { return std::make_unique<Scripted>(std::move(bytes)); }

void RequestBreak() { breakPending.store(true); }
bool BreakRequested() { return breakPending.load(std::memory_order_relaxed); }
void ClearBreak() { breakPending.store(false); }

void InstallBreakHandler() { HandleInterrupt(RequestBreak); }

}  // namespace console
