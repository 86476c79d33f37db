// zoltime: runs one command and prints how long it took, in microseconds,
// from just before it is started to just after it has ended, so that a
// benchmark times the command itself and not the start of a shell around
// it (a large script's fork alone takes about a millisecond).
//
//   zoltime OUT ERR PROGRAM [ARG...]
//
// PROGRAM is looked up on PATH and started directly, with standard output
// to the file OUT and standard error to the file ERR (each created or
// emptied), standard input as zoltime's. The time goes to zoltime's own
// standard output as one line. Exit status: the command's, 128 + its
// signal when a signal ended it, 127 when it could not be started.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

int StatusOf(int waited) {
  if (WIFEXITED(waited)) return WEXITSTATUS(waited);
  return WIFSIGNALED(waited) ? 128 + WTERMSIG(waited) : 127;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: zoltime OUT ERR PROGRAM [ARG...]\n", stderr);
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
