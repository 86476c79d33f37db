// A system call made to fail, for tests of what a program does where the
// system refuses it: a seccomp filter on the calling process (every thread
// of it) and on what it executes, which answers the call with an error
// number; or one that fails only the nth call and lets the others run. The
// filters compare system call numbers of the build's own architecture only,
// which is all the tests make. RunFailingCall runs a built program with one
// call failing part way, at its Nth time (testing/fail_call.cc).
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/run_program.h"

// False when the filter could not be installed.
inline bool RefuseSystemCall(int number, int error) {
  std::array<sock_filter, 4> program{{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  }};
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

// A filter on the calling thread, and the threads and programs it starts
// later, that hands each call of `number` to whoever answers on the
// returned listener (close-on-exec); -1 when it could not be installed.
inline int NotifyingFilter(int number) {
  std::array<sock_filter, 4> program{{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  }};
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
}

// Makes the `nth` call (from 1) of system call `number` by the calling
// thread, and by threads it starts later, fail with `error`; the calls
// before and after it run. A thread started first, and so not filtered,
// answers each call through the filter's listener for as long as the
// process lasts: for a forked child that runs the code under test
// in-process (an executed program would find no one answering). False when
// the filter could not be installed.
inline bool RefuseNthSystemCall(int number, int error, int nth) {
  // The listener is handed over by memory alone: a system call could be the
  // one filtered, with no one yet to answer it.
  const auto handed = std::make_shared<std::atomic<int>>(-2);
  std::thread([handed, error, nth] {
    while (handed->load() == -2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int listener = handed->load();
    for (int call = 1;;) {
      seccomp_notif request{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
        if (errno == EINTR) continue;
        return;
      }
      seccomp_notif_resp response{};
      response.id = request.id;
      if (call++ == nth) response.error = -error;
      else response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
  }).detach();
  const int listener = NotifyingFilter(number);
  handed->store(listener);
  return listener >= 0;
}

// Runs `program` as RunProgram does, with the system call named `call`
// (pwrite64, fcntl, ...; "pread64@.ZOL": only on files whose path ends so;
// "write#1": only on standard output)
// failing with `error` (EIO, ENOSPC, ...) at its `when`th call over all the
// program's threads ("N", or "N+" for that one and every later one). The
// test's environment names fail_call (FAIL_CALL).
inline ProgramResult RunFailingCall(const std::string& call, const std::string& error, const std::string& when,
                                    const std::string& program, const std::vector<std::string>& args,
                                    const std::string& input = {}, const std::string& workDir = {}) {
  std::vector<std::string> line{call, error, when, program};
  line.insert(line.end(), args.begin(), args.end());
  return RunProgram(ProgramPath("FAIL_CALL"), line, input, workDir);
}
