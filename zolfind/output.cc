// Buffered standard output: see output.h. A failed write is remembered, so
// that the program can report it once at the end.
#include "zolfind/output.h"

#include <algorithm>
#include <cstring>

#include "console/files.h"

Output::Output(int fd, std::size_t capacity)
    : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

void Output::Append(std::string_view text) {
  while (!text.empty()) {
    if (used_ == capacity_ && !Flush()) return;
    const std::size_t n = std::min(text.size(), capacity_ - used_);
    std::memcpy(buffer_.get() + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

bool Output::Flush() {
  if (!failed_ && !console::WriteAll(fd_, std::string_view(buffer_.get(), used_))) failed_ = true;
  used_ = 0;
  return !failed_;
}
