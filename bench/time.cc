// zoltime: runs one command and prints how long it took, in microseconds,
// from just before it is started to just after it has ended, so that a
// benchmark times the command itself and not the start of a shell around
// it (a large script's fork alone takes about a millisecond).
//
//   zoltime [--core N] OUT ERR PROGRAM [ARG...]
//
// With --core N the command runs on core N alone: zoltime pins itself there
// before the clock starts, and the command inherits it, so that a one-core
// figure holds no start of a pinning program such as taskset.
//
// PROGRAM is looked up on PATH and started directly, with standard output
// to the file OUT and standard error to the file ERR (each created or
// emptied), standard input as zoltime's. The time goes to zoltime's own
// standard output as one line. Exit status: the command's, 128 + its
// signal when a signal ended it, 127 when it could not be started.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

int StatusOf(int waited) {
  if (WIFEXITED(waited)) return WEXITSTATUS(waited);
  return WIFSIGNALED(waited) ? 128 + WTERMSIG(waited) : 127;
}

// Pins this process, and what it starts, to core `core`; false when the
// system refuses.
bool PinTo(const char* core) {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  CPU_SET(std::atoi(core), &cores);
  return ::sched_setaffinity(0, sizeof cores, &cores) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--core") == 0) {
    if (!PinTo(argv[2])) {
      std::fprintf(stderr, "zoltime: cannot run on core %s: %s\n", argv[2], std::strerror(errno));
      return 127;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc < 4) {
    std::fputs("usage: zoltime [--core N] OUT ERR PROGRAM [ARG...]\n", stderr);
    return 127;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[3], &files, nullptr, argv + 3, environ);
  int waited = 0;
  if (error == 0) ::waitpid(child, &waited, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&files);
  if (error != 0) {
    std::fprintf(stderr, "zoltime: cannot start %s: %s\n", argv[3], std::strerror(error));
    return 127;
  }
  std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count()));
  return StatusOf(waited);
}
