// The command line of zolcheck.
//
//   zolcheck [options] ZOLDEX
// Options may come before or after the operand; "--" ends them.
#pragma once

#include <string>

struct Options {
  bool json = false;    // --json: the report as one JSON object
  bool repair = false;  // --repair: rebuild the zoldex when the check finds a fault it mends
  bool help = false;
  bool version = false;
  std::string zoldex;
};

struct ParsedCommandLine {
  Options options;
  std::string error;  // "" when the command line is sound
};

ParsedCommandLine ParseCommandLine(int argc, char** argv);

std::string UsageText();
