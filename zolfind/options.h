// The command line of zolfind: options, the zoldex file and the keys.
//
//   zolfind [options] ZOLDEX KEY... [--or KEY...]...
//   zolfind [options] -d ZOLDEX [-d ZOLDEX]... KEY... [--or KEY...]...
//   zolfind -S ZOLDEX...   (or -S -d ZOLDEX...: each one's fields listed)
// Options may come before, between or after the operands; "--" ends them.
// Once a zoldex is named with -d, every operand is a key, so a key is never
// taken for a file name or the other way round. Keys are ANDed; --or starts
// another alternative; -e KEY is a key, never the zoldex; -f FILE
// adds an alternative for each line of FILE; --not KEY excludes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "zolunit/manifest.h"
#include "zolunit/query.h"

// How a match is printed.
enum class Format { Lines, Json, Csv };

// A part of a record that --fields, --json and --csv print: a zol field, or
// columns from-to. `name` is as the list gives it ("2", "7-24"), or the
// field's name (names.h); an item that is neither a digit nor columns, a
// field's name still to be found, has no field and no columns.
struct FieldItem {
  int field = 0;  // 1..7, or 0 for columns
  int from = 0;
  int to = 0;
  std::string name;
};

struct Options {
  bool count = false;         // -c, --count: print the number of matches only
  bool recordNumber = false;  // -n, --record-number: "N:" before each line
  bool reverse = false;       // -r, --reverse: last match first
  std::optional<std::int64_t> maxCount;  // -m N, --max-count N
  bool withFilename = false;  // -H, --with-filename: "ZOLDEX:" before each
                              // line; with -c a count for each zoldex
  bool quiet = false;         // -q, --quiet: nothing printed; the status says
  bool statistics = false;    // -S, --statistics: each zoldex's records and
                              // fields (names.h) listed, no keys, no search
  std::vector<std::string> zoldexes;  // -d ZOLDEX, --zoldex ZOLDEX; else the
                                      // first operand
  zolunit::QuerySpec request;  // the keys, as given; a key that can only be a
                               // field's name (names.h) has field 0 and its
                               // text as typed until the names are known
  std::optional<zolunit::Query> query;  // compiled, once no key has field 0
  Format format = Format::Lines;        // --json, --csv
  std::vector<FieldItem> fields;        // --fields LIST; empty: the record
                                        // (Lines) or every zol field
  bool color = false;         // --color: matched text marked
  char lineEnd = '\n';        // -z, --null: NUL
  // Once the zoldexes are open, for each zoldex: its collection's field
  // names, and the items that --fields, --json and --csv print (names.h).
  std::vector<std::vector<zolunit::FieldName>> names;
  std::vector<std::vector<FieldItem>> printed;
};

// The options, help or version asked for, or the reason the command line is
// refused (a usage error).
using ParsedCommandLine = cli::Parsed<Options>;

ParsedCommandLine ParseCommandLine(int argc, char** argv);

// The text of --help.
std::string UsageText();
