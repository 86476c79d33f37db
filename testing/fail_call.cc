// fail_call: runs a program with one system call failing at the Nth time it
// is made, for tests of what a program does when the system refuses a call
// part way (built with the tests, never installed).
//
//   fail_call CALL[@SUFFIX|#FD] ERROR WHEN PROGRAM [ARGUMENT...]
//
// CALL is a system call's name (pwrite64, pread64, write, fcntl, ...; the
// table below), ERROR an error name (EIO, ENOSPC, EINTR, ...) or number, and
// WHEN the call to fail, counted from 1 over every thread of PROGRAM (and
// of what it executes) from its start: "N" fails the Nth call only, "N+"
// that one and every later one. With @SUFFIX, only calls on a descriptor
// whose file's path ends in SUFFIX count (and fail), so that the count does
// not depend on what the program's loader or run-time read first; calls of
// CALL on other files, and calls that take no descriptor, go on as made.
// With #FD, only calls on that descriptor count (#1: standard output).
// PROGRAM then runs in place of fail_call (the same process, its exit code
// the test's to see).
//
// How: a seccomp filter on PROGRAM hands each CALL to a supervisor, a child
// of fail_call forked before the filter and so outside it, which counts them
// and answers the chosen ones with the error and lets the others go on as
// made. The supervisor holds none of PROGRAM's descriptors but the filter's,
// and ends when PROGRAM does. Exit code 127 when the filter cannot be set.
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "testing/refused_call.h"

namespace {

struct Named {
  const char* name;
  int number;
};

constexpr std::array Calls{
    Named{"read", __NR_read},           Named{"write", __NR_write},         Named{"pread64", __NR_pread64},
    Named{"pwrite64", __NR_pwrite64},   Named{"fsync", __NR_fsync},         Named{"fdatasync", __NR_fdatasync},
    Named{"ftruncate", __NR_ftruncate}, Named{"fallocate", __NR_fallocate}, Named{"rename", __NR_rename},
    Named{"renameat", __NR_renameat},   Named{"renameat2", __NR_renameat2}, Named{"linkat", __NR_linkat},
    Named{"close", __NR_close},         Named{"fcntl", __NR_fcntl},         Named{"openat", __NR_openat},
    Named{"unlink", __NR_unlink},       Named{"unlinkat", __NR_unlinkat},   Named{"fstat", __NR_fstat},
    Named{"newfstatat", __NR_newfstatat},
};

constexpr std::array Errors{
    Named{"EIO", EIO},       Named{"ENOSPC", ENOSPC}, Named{"EINTR", EINTR}, Named{"EDQUOT", EDQUOT},
    Named{"EFBIG", EFBIG},   Named{"EACCES", EACCES}, Named{"EPERM", EPERM}, Named{"EAGAIN", EAGAIN},
    Named{"EBADF", EBADF},   Named{"EROFS", EROFS},   Named{"ENOLCK", ENOLCK},
};

template <std::size_t N>
int Lookup(const std::array<Named, N>& table, std::string_view name) {
  for (const Named& entry : table)
    if (name == entry.name) return entry.number;
  char* end = nullptr;
  const long number = std::strtol(std::string(name).c_str(), &end, 10);
  return end && *end == '\0' && number > 0 ? static_cast<int>(number) : -1;
}

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr, "fail_call: %s\nusage: fail_call CALL ERROR WHEN PROGRAM [ARGUMENT...]\n", why);
  std::exit(127);
}

constexpr std::array CallsOnDescriptors{__NR_read,     __NR_write,     __NR_pread64,   __NR_pwrite64,
                                        __NR_fsync,    __NR_fdatasync, __NR_ftruncate, __NR_fallocate,
                                        __NR_close,    __NR_fcntl,     __NR_fstat};

// Whether the call counts: any call when no suffix is asked for, else a call
// on a descriptor whose path ends in `suffix`, or for "#N" descriptor N.
bool Counts(const seccomp_notif& call, const std::string& suffix) {
  if (suffix.empty()) return true;
  if (std::find(CallsOnDescriptors.begin(), CallsOnDescriptors.end(), call.data.nr) == CallsOnDescriptors.end())
    return false;
  if (suffix.front() == '#') return std::to_string(int(call.data.args[0])) == suffix.substr(1);
  const std::string link = "/proc/" + std::to_string(call.pid) + "/fd/" + std::to_string(int(call.data.args[0]));
  char path[4096];
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  const std::string_view named(path, n > 0 ? std::size_t(n) : 0);
  return named.size() >= suffix.size() && named.substr(named.size() - suffix.size()) == suffix;
}

// Answers the filter's notifications on `listener` until PROGRAM has ended.
[[noreturn]] void Supervise(int listener, const std::string& suffix, int error, long when, bool onward) {
  seccomp_notif_sizes sizes{};
  if (::syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) ::_exit(1);
  std::string request(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)), '\0');
  std::string response(std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)), '\0');
  long calls = 0;
  for (;;) {
    pollfd wait{listener, POLLIN, 0};
    if (::poll(&wait, 1, -1) < 0) {
      if (errno == EINTR) continue;
      ::_exit(1);
    }
    if (!(wait.revents & POLLIN)) ::_exit(0);  // no task of the filter left
    std::fill(request.begin(), request.end(), '\0');
    auto* notification = reinterpret_cast<seccomp_notif*>(request.data());
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, notification) != 0) {
      if (errno == EINTR || errno == ENOENT) continue;
      ::_exit(1);
    }
    const bool counted = Counts(*notification, suffix);
    if (counted) ++calls;
    std::fill(response.begin(), response.end(), '\0');
    auto* answer = reinterpret_cast<seccomp_notif_resp*>(response.data());
    answer->id = notification->id;
    if (counted && (calls == when || (onward && calls > when))) {
      answer->error = -error;
    } else {
      answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, answer);  // ENOENT: the caller has gone
  }
}

// A message of one byte with room for one descriptor, for handing the
// filter's descriptor from fail_call to its supervisor.
struct DescriptorMessage {
  char byte = 0;
  iovec part{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};

  DescriptorMessage() {
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

void SendDescriptor(int socket, int fd) {
  DescriptorMessage m;
  cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  if (::sendmsg(socket, &m.message, 0) != 1) Usage("cannot hand the filter to its supervisor");
}

int ReceiveDescriptor(int socket) {
  DescriptorMessage m;
  if (::recvmsg(socket, &m.message, 0) != 1) ::_exit(1);
  const cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  if (!header || header->cmsg_type != SCM_RIGHTS) ::_exit(1);
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) Usage("too few arguments");
  const std::string_view callText(argv[1]);
  const std::size_t at = callText.find_first_of("@#");
  const int call = Lookup(Calls, callText.substr(0, at));
  const std::string suffix(at == std::string_view::npos ? "" : callText.substr(at + (callText[at] == '@')));
  const int error = Lookup(Errors, argv[2]);
  const std::string_view whenText(argv[3]);
  const bool onward = !whenText.empty() && whenText.back() == '+';
  const long when = std::strtol(std::string(whenText.substr(0, whenText.size() - (onward ? 1 : 0))).c_str(), nullptr, 10);
  if (call < 0) Usage("unknown system call");
  if (error < 0) Usage("unknown error");
  if (when < 1) Usage("WHEN must be a number from 1, with + for every call from there");

  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) Usage("no socket pair");
  const pid_t supervisor = ::fork();
  if (supervisor < 0) Usage("cannot fork");
  if (supervisor == 0) {
    for (int fd = 0; fd < 1024; ++fd)
      if (fd != sockets[1]) ::close(fd);
    const int listener = ReceiveDescriptor(sockets[1]);
    ::close(sockets[1]);
    Supervise(listener, suffix, error, when, onward);
  }
  ::close(sockets[1]);
  // From here on `call` counts: nothing but the hand-over and the exec.
  const int listener = NotifyingFilter(call);  // `call` goes to the supervisor
  if (listener < 0) Usage("cannot set the seccomp filter");
  SendDescriptor(sockets[0], listener);  // the listener closes at the exec
  ::execvp(argv[4], argv + 4);
  std::fprintf(stderr, "fail_call: cannot run %s: %s\n", argv[4], std::strerror(errno));
  return 127;
}
