// Test support: a built program started with pipes, run beside the test.
#include "testing/started_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <utility>

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::string& workDir) {
  ::signal(SIGPIPE, SIG_IGN);  // a program may end before reading its input
  int in[2], out[2];
  // Close-on-exec drops the child's spare pipe ends at execv, while the dup2 copies at 0 and 1
  // stay open. It also keeps programs started later from inheriting in_, which would leave this
  // program's input open after CloseInput.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

StartedProgram::~StartedProgram() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  // Once Wait or WaitAtMost has collected the program, its process number may belong to another
  // process, so it must not be signalled.
  if (!ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Blocks while the pipe is full, until the program reads. When a write fails, as after the program
// has ended, the remaining bytes are dropped without a report.
void StartedProgram::Write(const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void StartedProgram::CloseInput() {
  if (in_ >= 0) ::close(in_);
  // Lets CloseInput be called twice, and keeps the destructor from closing a number that may be in
  // use again.
  in_ = -1;
}

bool StartedProgram::OutputReady(int milliseconds) {
  // One read can bring several lines: after "a\nb\n", ReadLine returns "a" and "b" waits in
  // pending_ alone, where poll cannot see it.
  if (pending_.find('\n') != std::string::npos) return true;
  pollfd ready{out_, POLLIN, 0};
  return ::poll(&ready, 1, milliseconds) > 0;
}

std::string StartedProgram::ReadLine() {
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    // At the end of the output, an unfinished last line is handed out once and pending_ emptied,
    // so the next call returns "".
    if (n <= 0) return std::exchange(pending_, {});
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void StartedProgram::Stop() {
  ::kill(pid_, SIGSTOP);
  int status = 0;
  ::waitpid(pid_, &status, WUNTRACED);
}

void StartedProgram::Continue() {
  ::kill(pid_, SIGCONT);
  int status = 0;
  ::waitpid(pid_, &status, WCONTINUED);
}

bool StartedProgram::HasEnded() const {
  // With WNOHANG, waitid also returns 0 when the program is still running, and then si_pid stays
  // 0; the comparison with pid_ tells the two apart. WNOWAIT leaves the exit status for Wait.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

int StartedProgram::Wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  ended_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int StartedProgram::WaitAtMost(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    // Checked only after waitpid has found the program still running, so one that has ended gives
    // its exit code even past the deadline.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      ended_ = true;
      return -1;
    }
    // With no descriptors to watch, poll is just a pause of 5 milliseconds between checks.
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 5);
  }
  ended_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
