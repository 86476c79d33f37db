// The key sources and the terminal key decoder.
#include "console/keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace console {

namespace {

using Codes = std::vector<std::uint8_t>;

TEST(DecodeTerminalBytes, TurnsTerminalSequencesIntoTheBiosKeyStream) {
  struct Case { std::string bytes; Codes codes; };
  const Case cases[] = {
      {"aZ9 ", {'a', 'Z', '9', ' '}},
      {"\r", {13}},
      {"\x7f", {8}},
      {"\b", {8}},
      {"\x1b", {27}},
      {"\x1b\x1b", {27, 27}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"\x1bOA\x1bOD", {0, 72, 0, 75}},
      {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {0, 71, 0, 79, 0, 71, 0, 79, 0, 71, 0, 79, 0, 71, 0, 79}},
      {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {0, 73, 0, 81, 0, 82, 0, 83}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
      {"\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {0, 59, 0, 63, 0, 64, 0, 68, 0, 133, 0, 134}},
      {"\x1b[[A\x1b[[E", {0, 59, 0, 63}},
      {"x\x1b[99~y\x1b[?1;2cz", {'x', 'y', 'z'}},  // unknown sequences are dropped whole
      {"\x1b\x1b[A\x1b\r", {27, 0, 72, 27, 13}},    // Escape before a sequence or a control
      {"\x1b[", {0, 26}},                           // cut short: Escape and "[" is Alt-[
      {"\x1b[1;5", {0, 26, '1', ';', '5'}},         // ... and what follows is typed text
      {"é£╔", {0x82, 0x9C, 0xC9}},                 // typed characters as code page 437
      {"€x", {'x'}},                                // no code page 437 byte: dropped
      {std::string(1, '\0'), {0, 3}},
      {"\x03", {3}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeTerminalBytes(c.bytes), c.codes) << "bytes: " << c.bytes.substr(1);
}

// The BIOS codes of modified keys: Ctrl-Up 141 (GetKey 268), Shift-F1 84
// (GetKey 211), Alt-X 45 (GetKey 172).
TEST(DecodeTerminalBytes, ModifiersAndAltGiveTheBiosCodesOfTheModifiedKeys) {
  struct Case { std::string bytes; Codes codes; };
  const Case cases[] = {
      // xterm's modifier parameter: 2 Shift, 3 Alt, 5 Ctrl.
      {"\x1b[1;5A\x1b[1;5B\x1b[1;5D\x1b[1;5C", {0, 141, 0, 145, 0, 115, 0, 116}},
      {"\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~\x1b[2;5~\x1b[3;5~", {0, 119, 0, 117, 0, 132, 0, 118, 0, 146, 0, 147}},
      {"\x1b[1;3A\x1b[1;3B\x1b[1;3D\x1b[1;3C", {0, 152, 0, 160, 0, 155, 0, 157}},
      {"\x1b[1;3H\x1b[1;3F\x1b[5;3~\x1b[6;3~\x1b[2;3~\x1b[3;3~", {0, 151, 0, 159, 0, 153, 0, 161, 0, 162, 0, 163}},
      {"\x1b[1;2P\x1b[1;2S\x1b[15;2~\x1b[21;2~\x1b[23;2~\x1b[24;2~", {0, 84, 0, 87, 0, 88, 0, 93, 0, 135, 0, 136}},
      {"\x1b[1;5P\x1b[1;5S\x1b[15;5~\x1b[21;5~\x1b[23;5~\x1b[24;5~", {0, 94, 0, 97, 0, 98, 0, 103, 0, 137, 0, 138}},
      {"\x1b[1;3P\x1b[1;3S\x1b[15;3~\x1b[21;3~\x1b[23;3~\x1b[24;3~", {0, 104, 0, 107, 0, 108, 0, 113, 0, 139, 0, 140}},
      {"\x1b[11;2~\x1b[11;5~\x1b[1;5~\x1b[4;3~", {0, 84, 0, 94, 0, 119, 0, 159}},
      {"\x1bO5A\x1bO2P\x1bO1;3Q\x1bO5H", {0, 141, 0, 84, 0, 105, 0, 119}},  // SS3 forms
      // Several held: Alt before Ctrl before Shift.
      {"\x1b[1;7A\x1b[1;6P\x1b[1;4P\x1b[1;8D", {0, 152, 0, 94, 0, 104, 0, 155}},
      // No BIOS code for the combination: the key itself.
      {"\x1b[1;2A\x1b[1;2H\x1b[3;2~\x1b[6;2~\x1b[1;9A\x1b[1;5Z", {0, 72, 0, 71, 0, 83, 0, 81, 0, 72, 0, 15}},
      // Escape and a printable character: its Alt key, shifted or not.
      {"\x1bx\x1bX\x1bq\x1bp\x1b" "a\x1bl\x1bz\x1bm", {0, 45, 0, 45, 0, 16, 0, 25, 0, 30, 0, 38, 0, 44, 0, 50}},
      {"\x1b" "1\x1b" "9\x1b" "0\x1b-\x1b=\x1b!\x1b)\x1b+", {0, 120, 0, 128, 0, 129, 0, 130, 0, 131, 0, 120, 0, 129, 0, 131}},
      {"\x1b]\x1b;\x1b'\x1b`\x1b\\\x1b,\x1b.\x1b/\x1b?\x1b~", {0, 27, 0, 39, 0, 40, 0, 41, 0, 43, 0, 51, 0, 52, 0, 53, 0, 53, 0, 41}},
      {"\x1bO", {0, 24}},
      {"\x1b ", {' '}},  // Alt and the space bar is a blank
      {"\x1b" "ab", {0, 30, 'b'}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeTerminalBytes(c.bytes), c.codes) << "bytes: " << c.bytes.substr(1);
}

TEST(ScriptedKeys, DeliversItsBytesThenEscapeForEver) {
  auto keys = ScriptedKeys(std::string("q\0H\xC7", 4));
  const Codes expected = {'q', 0, 72, 0xC7, 27, 27, 27};
  for (std::uint8_t code : expected) EXPECT_EQ(keys->Next(), code);
}

// Standard input replaced by a pipe holding `bytes`, for one test.
class PipedInput {
 public:
  explicit PipedInput(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    saved_ = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
  }
  ~PipedInput() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(StandardInputKeys, WithoutATerminalEachByteIsOneReadThenEscapeForEver) {
  PipedInput input(std::string("y\0P\r\x1b[A", 7));
  auto keys = StandardInputKeys();
  const Codes expected = {'y', 0, 'P', '\r', 27, '[', 'A', 27, 27};
  for (std::uint8_t code : expected) EXPECT_EQ(keys->Next(), code);
}

TEST(StandardInputKeys, AnEmptyInputIsEscapeAtOnce) {
  PipedInput input("");
  auto keys = StandardInputKeys();
  EXPECT_EQ(keys->Next(), 27);
  EXPECT_EQ(keys->Next(), 27);
}

}  // namespace

}  // namespace console
