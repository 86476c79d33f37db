// The command line of zolcheck.
//
//   zolcheck [options] ZOLDEX
// Options may come before or after the operand; "--" ends them.
#pragma once

#include <string>

#include "cli/cli.h"

struct Options {
  bool json = false;    // --json: the report as one JSON object
  bool repair = false;  // --repair: rebuild the zoldex when the check finds a fault it mends
  // --over-selection P (with --repair): rebuild a sound zoldex too when more
  // than P percent of its set bits are stale; negative when not given.
  double overSelection = -1;
  std::string zoldex;
};

using ParsedCommandLine = cli::Parsed<Options>;

ParsedCommandLine ParseCommandLine(int argc, char** argv);

std::string UsageText();
