// A built program running beside the test, for tests of programs that work
// at the same time: its standard input and output are pipes the test holds,
// its standard error is the test's own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class StartedProgram {
 public:
  StartedProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workDir = {});
  ~StartedProgram();  // a program still running is killed
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t Pid() const { return pid_; }
  // Writes to its standard input; CloseInput ends it.
  void Write(const std::string& bytes);
  void CloseInput();
  // The next line of its standard output without the line feed; waits for
  // it. "" at the end of the output.
  std::string ReadLine();
  // Whether a line (or the end) can be read within `milliseconds`.
  bool OutputReady(int milliseconds);
  // Stops it (SIGSTOP) and waits until it is stopped; Continue lets it go on.
  void Stop();
  void Continue();
  // Whether it has ended (it is then still to be waited for).
  bool HasEnded() const;
  // Waits for the end: the exit code, or 128 + the signal that ended it.
  int Wait();
  // As Wait, but gives up after `seconds`, killing the program (-1).
  int WaitAtMost(int seconds);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;  // output read but not yet taken as lines
  bool ended_ = false;
};
