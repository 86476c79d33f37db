// The command line that the five programs share: the name in front of their
// messages, the hint after a refused command line, --help and --version, the
// one version number, the exit statuses and what a closed pipe does.
//
// A program names itself once (a Tool) and parses its own options with
// getopt_long; the messages for what getopt_long refuses come from here, so
// that every program words them alike:
//   zolfind: unknown option -x
//   Try 'zolfind --help' for more information.
// --help and --version are answered as soon as getopt_long meets them,
// before the rest of the command line is looked at, on standard output with
// status 0 (2 when that text cannot be written).
//
// Broken pipes: the programs leave SIGPIPE as they were started with it. By
// default a reader that goes away (`zolfind ... | head`) ends the program
// silently, as it ends grep; started with SIGPIPE ignored, the write fails
// with EPIPE and is reported as any failed write is: status 2, and for the
// full-screen programs' final screen the run-time's write failure, 101.
#pragma once

#include <getopt.h>

#include <optional>
#include <string>
#include <string_view>

namespace cli {

// Exit statuses. The command-line tools answer as grep does: 0, 1 for "no"
// (no match, a fault found), 2 an error. The full-screen programs end with 1
// after a failure they report on the screen, their syntax screen or Escape,
// and with console::BreakExitCode (255) after Ctrl-C.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitNo = 1;       // zolfind: no match; zolcheck: a fault found
inline constexpr int ExitFailure = 1;  // zoldexp, zoldemo: a failure, the syntax screen, Escape
inline constexpr int ExitError = 2;    // an error, said on standard error

// The version of the system, one for all its programs.
std::string_view Version();

// What a command line asks for besides the program's own work.
enum class Asked { Work, Help, Version };

// A parsed command line: the program's options, what it asks for, or why it
// is refused.
template <class Options>
struct Parsed {
  Options options;
  Asked asked = Asked::Work;
  std::string error;  // "" when the command line is sound
};

// The long options every program has; getopt_long gives 'h' and 'V'.
inline constexpr option HelpOption{"help", no_argument, nullptr, 'h'};
inline constexpr option VersionOption{"version", no_argument, nullptr, 'V'};

// Why getopt_long refused the option it last met (it returned '?' or ':',
// with opterr 0). `word` is that command-line word (argv[optind - 1]),
// `code` getopt's optopt, `options` the table it was given (ending in a zero
// entry), `needs` what a missing argument would have been ("a number").
std::string RefusedOption(std::string_view word, int code, const option* options);
std::string MissingArgument(std::string_view word, std::string_view needs);

class Tool {
 public:
  explicit constexpr Tool(std::string_view name) : name_(name) {}

  // "NAME: message" on standard error.
  void Complain(std::string_view message) const;
  // Says "cannot write`what`: reason" from errno; ExitError.
  int CannotWrite(std::string_view what) const;
  // A refused command line: the message and the hint; ExitError.
  int Refuse(std::string_view message) const;
  // The status of a command line that is answered without the program's
  // work: refused (`error` not empty), help (`usage`) or version; nullopt
  // when the work is to be done.
  std::optional<int> Answer(Asked asked, std::string_view error, std::string_view usage) const;
  // Prints `text` on standard output and flushes it: ExitSuccess, or
  // ExitError after saying it cannot be written.
  int Print(std::string_view text) const;
  // "NAME VERSION" and a line end.
  std::string VersionLine() const;

 private:
  std::string_view name_;
};

}  // namespace cli
