// The command line of zolconv.
//
//   zolconv [options] IN OUT
// IN may be "-" for standard input. Options may come before, between or after
// the operands; "--" ends them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"

struct Options {
  std::optional<int> width;       // -w N: the record text's width, CR LF not counted
  bool truncate = false;          // -t: cut what is too long instead of refusing it
  std::optional<char> delimiter;  // -d CHAR: delimited columns
  std::vector<int> columnWidths;  // -c W,W,...: the width of each column
  std::vector<int> keyColumns;    // -k N,N,...: the columns that become zol fields
  bool force = false;             // --force: replace an OUT that is not a data file
  bool append = false;            // --append: OUT is a collection the rows are added to
  std::optional<int> shardRecords;  // --shard-records N: a collection, N records a shard
  bool header = false;            // --header: the first row names the columns (with -d)
  std::string in;
  std::string out;
};

using ParsedCommandLine = cli::Parsed<Options>;

ParsedCommandLine ParseCommandLine(int argc, char** argv);

std::string UsageText();
