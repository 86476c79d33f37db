// Test support: running a built program with pipes, and temporary folders.
#include "testing/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Makes a single attempt and moves `done` on by what the pipe took. The pipe is non-blocking, so a
// full one leaves `done` as it was, and RunProgram tries again from there after its next poll.
void WriteAll(int fd, const std::string& bytes, std::size_t& done) {
  ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
  if (n > 0) done += static_cast<std::size_t>(n);
}

}  // namespace

// Reads `out` again from its start at each call. For "a\n\nb", Line(2) is "" and Line(3) is "b"
// although no line feed ends it; an empty line and a missing one look alike.
std::string ProgramResult::Line(int n) const {
  std::istringstream in(out);
  std::string line;
  for (int i = 1; std::getline(in, line); ++i)
    if (i == n) return line;
  return {};
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, const std::string& workDir,
                         const std::function<void()>& atFirstOutput) {
  ::signal(SIGPIPE, SIG_IGN);  // a program may end before reading all input
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe");
  // Set before the fork, so the program never sees a larger pipe. The first read takes at most
  // 4096 bytes and the program can refill 4096 more; anything beyond that holds it in its write
  // while the action runs.
  if (atFirstOutput && ::fcntl(out[0], F_SETPIPE_SZ, 4096) < 0) throw std::runtime_error("F_SETPIPE_SZ");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // A copy of in[1] left open here would keep the program from ever seeing the end of its own
    // standard input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    // The folder changes before execv, so a relative `program` is looked up from `workDir`. Exit
    // code 127 means either step failed.
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  ProgramResult result;
  std::size_t written = 0;
  bool inOpen = true, outOpen = true, errOpen = true;
  bool calledAtFirstOutput = false;
  if (input.empty()) { ::close(in[1]); inOpen = false; }
  // Input is fed and both outputs are drained in the same loop, because a program blocked on a
  // full output pipe may stop reading its input. The loop ends when both outputs reach their end,
  // not when the input is used up.
  while (outOpen || errOpen) {
    pollfd fds[3];
    int count = 0;
    // Slots shift as pipes close: once standard output has ended, standard error sits in fds[0].
    // An index of -1 marks a pipe not polled this round.
    int outIndex = -1, errIndex = -1, inIndex = -1;
    if (outOpen) { fds[count] = {out[0], POLLIN, 0}; outIndex = count++; }
    if (errOpen) { fds[count] = {err[0], POLLIN, 0}; errIndex = count++; }
    if (inOpen) { fds[count] = {in[1], POLLOUT, 0}; inIndex = count++; }
    if (::poll(fds, count, -1) < 0) continue;
    char buffer[65536];
    auto drain = [&](int index, int fd, std::string& into, bool& open) {
      // A hang-up still leads to a read, since bytes may remain in the pipe; only a read that
      // returns nothing closes it.
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
      else { ::close(fd); open = false; }
    };
    drain(outIndex, out[0], result.out, outOpen);
    if (atFirstOutput && !result.out.empty() && !calledAtFirstOutput) {
      calledAtFirstOutput = true;
      atFirstOutput();
    }
    drain(errIndex, err[0], result.err, errOpen);
    if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP))) {
      WriteAll(in[1], input, written);
      // An error or hang-up means nobody reads the input any more. The rest is dropped, as poll
      // would otherwise return at once on this pipe every round.
      if (written == input.size() || (fds[inIndex].revents & (POLLERR | POLLHUP))) {
        ::close(in[1]);
        inOpen = false;
      }
    }
  }
  // A program may close its outputs and still read its input; without this close, waitpid could
  // wait for it forever.
  if (inOpen) ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string ProgramPath(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !*value) throw std::runtime_error(std::string(variable) + " is not set");
  return value;
}

std::string CaptureOutput(int fd, const std::function<void()>& action) {
  std::FILE* file = std::tmpfile();
  if (!file) throw std::runtime_error("tmpfile");
  // Sends text buffered before the action to the old target, so that it does not land in the file.
  // `restore` flushes again before switching back, so that the action's own buffered text does.
  std::fflush(nullptr);
  const int saved = ::dup(fd);
  ::dup2(::fileno(file), fd);
  auto restore = [&] {
    std::fflush(nullptr);
    ::dup2(saved, fd);
    ::close(saved);
  };
  try {
    action();
  } catch (...) {
    restore();
    std::fclose(file);
    throw;
  }
  restore();
  std::string text;
  // The redirected descriptor shares its file position with `file`, which therefore stands after
  // the captured text.
  std::rewind(file);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zoltest-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  // mkdtemp has replaced the X's in `pattern` with the name it chose.
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(File(name), std::ios::binary) << bytes;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
