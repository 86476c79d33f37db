// Buffered standard output: see output.h. A failed write is remembered, so
// that the program can report it once at the end.
#include "zolfind/output.h"

#include <unistd.h>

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
  std::size_t done = 0;
  while (!failed_ && done < used_) {
    const ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
    if (n > 0) done += std::size_t(n);
    else if (n < 0 && errno != EINTR) failed_ = true;
  }
  used_ = 0;
  return !failed_;
}
