// Buffered standard output for results: lines gather in a buffer that goes
// out in whole writes, never a flush per line. It holds a pipe's worth, so
// that a reader such as `head` gets the first records soon after they are
// found, not once a long search has filled a large buffer.
#pragma once

#include <memory>
#include <string_view>

class Output {
 public:
  explicit Output(int fd, std::size_t capacity = 1 << 16);
  void Append(std::string_view text);
  void Append(char c) { Append(std::string_view(&c, 1)); }
  // Writes what is buffered; false (and errno set) when the write fails.
  bool Flush();

 private:
  int fd_;
  // Not zeroed: a short run's output touches only the pages it fills.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  bool failed_ = false;
};
