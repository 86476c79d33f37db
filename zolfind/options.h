// The command line of zolfind: options, the zoldex file and one to seven keys.
//
//   zolfind [options] ZOLDEX KEY...
//   zolfind [options] -f ZOLDEX [-f ZOLDEX]... KEY...
// Options may come before, between or after the operands; "--" ends them.
// Once a zoldex is named with -f, every operand is a key, so a key is never
// taken for a file name or the other way round.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"

struct Options {
  bool count = false;         // -c, --count: print the number of matches only
  bool recordNumber = false;  // -n, --record-number: "N:" before each line
  bool reverse = false;       // -r, --reverse: last match first
  std::optional<std::int64_t> maxCount;  // -m N, --max-count N
  bool withFilename = false;  // -H, --with-filename: "ZOLDEX:" before each
                              // line; with -c a count for each zoldex
  std::vector<std::string> zoldexes;  // -f ZOLDEX, --zoldex ZOLDEX; else the
                                      // first operand
  std::vector<std::string> keys;
};

// The options, help or version asked for, or the reason the command line is
// refused (a usage error).
using ParsedCommandLine = cli::Parsed<Options>;

ParsedCommandLine ParseCommandLine(int argc, char** argv);

// The text of --help.
std::string UsageText();
