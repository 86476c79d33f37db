// Buffered standard output for results: lines gather in a large buffer that
// goes out in big writes, never a flush per line.
#pragma once

#include <memory>
#include <string_view>

class Output {
 public:
  explicit Output(int fd, std::size_t capacity = 1 << 20);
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
