// Buffered standard output for results: lines gather in a large buffer that
// goes out in big writes, never a flush per line.
#pragma once

#include <string_view>
#include <vector>

class Output {
 public:
  explicit Output(int fd, std::size_t capacity = 1 << 20);
  void Append(std::string_view text);
  void Append(char c) { Append(std::string_view(&c, 1)); }
  // Writes what is buffered; false (and errno set) when the write fails.
  bool Flush();

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};
