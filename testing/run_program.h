// Runs a built program for a test: arguments, standard input, the working
// folder; returns its exit code, standard output and standard error.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  // Line n (1-based) of standard output, "" beyond the last.
  std::string Line(int n) const;
};

// With `atFirstOutput`, standard output is a pipe of one page, and the action
// runs as soon as the first bytes arrive, before more are read: a program
// that writes more than two pages at once is then held in that write while
// the action runs (a test changes files under a running program so).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = {}, const std::string& workDir = {},
                         const std::function<void()>& atFirstOutput = {});

// The path of a built program from the environment variable that names it
// (ZOLDEXP, ZOLDEMO, ZOLFIND); fails the test when it is not set.
std::string ProgramPath(const char* variable);

// What `action` writes to the descriptor `fd` (1 for standard output) while
// it runs, caught in a temporary file; the descriptor is put back afterwards,
// also when the action throws (the exception then goes on).
std::string CaptureOutput(int fd, const std::function<void()>& action);

// A fresh, empty folder for one test, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};
