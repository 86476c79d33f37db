// Buffered standard output: see output.h. A failed write is remembered, so
// that the program can report it once at the end.
#include "zolfind/output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
  if (!failed_ && !WriteAll(fd_, std::string_view(buffer_.get(), used_))) failed_ = true;
  used_ = 0;
  return !failed_;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) bytes.remove_prefix(std::size_t(n));
    else if (n < 0 && errno != EINTR) return false;
  }
  return true;
}
