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
      {"\x1b[1;5A\x1b[3;2~", {0, 72, 0, 83}},       // modifiers do not change the key
      {"x\x1b[99~y\x1b[?1;2cz", {'x', 'y', 'z'}},  // unknown sequences are dropped whole
      {"\x1bx", {27, 'x'}},
      {"\x1b[", {27, '['}},                         // cut short: Escape, then the text
      {"é£╔", {0x82, 0x9C, 0xC9}},                 // typed characters as code page 437
      {"€x", {'x'}},                                // no code page 437 byte: dropped
      {std::string(1, '\0'), {0, 3}},
      {"\x03", {3}},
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
