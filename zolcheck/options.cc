// zolcheck's command line: see options.h.
#include "zolcheck/options.h"

#include <getopt.h>

#include <charconv>
#include <string_view>

namespace {

// A percentage from 0 to 100, as written; negative when it is not one.
double Percentage(std::string_view text) {
  // from_chars leaves this -1 untouched when it finds no number, so such text already counts as
  // refused.
  double p = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), p);
  // The whole text must be used up, so "5%" is refused though 5 was read. "nan" parses too, but
  // fails both comparisons and gives -1; "inf" fails the upper bound.
  return error == std::errc() && end == text.data() + text.size() && p >= 0 && p <= 100 ? p : -1;
}

}  // namespace

// Options are taken in order and the first error or request for help or version ends the parse:
// "--over-selection 200 --help" gives the error, "--help --over-selection 200" the help. On those
// early returns the operand has not been looked at and zoldex is not set here.
ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  static const option longOptions[] = {{"json", no_argument, nullptr, 'j'},
                                       {"repair", no_argument, nullptr, 'R'},
                                       {"over-selection", required_argument, nullptr, 'O'},
                                       cli::HelpOption,
                                       cli::VersionOption,
                                       {nullptr, 0, nullptr, 0}};
  ParsedCommandLine parsed;
  Options& o = parsed.options;
  // getopt keeps its state in globals: opterr 0 silences its own messages, as errors go back in
  // parsed.error, and optind 1 starts the scan after the program name.
  opterr = 0;
  optind = 1;
  // The leading colon makes a missing argument come back as ':' rather than '?', which gives it
  // its own message below. Only h is a short option, so "-j" is refused although --json returns
  // 'j'.
  for (int c; (c = getopt_long(argc, argv, ":h", longOptions, nullptr)) != -1;) {
    switch (c) {
      case 'j': o.json = true; break;
      case 'R': o.repair = true; break;
      case 'O':
        o.overSelection = Percentage(optarg);
        if (o.overSelection < 0) {
          parsed.error = "--over-selection takes a percentage from 0 to 100, not '" + std::string(optarg) + "'";
          return parsed;
        }
        break;
      case 'h': parsed.asked = cli::Asked::Help; return parsed;
      case 'V': parsed.asked = cli::Asked::Version; return parsed;
      case ':': parsed.error = cli::MissingArgument(argv[optind - 1], "a percentage from 0 to 100"); return parsed;
      default: parsed.error = cli::RefusedOption(argv[optind - 1], optopt, longOptions); return parsed;
    }
  }
  // This waits for the end of the loop because --repair may follow --over-selection. A percentage
  // of 0 counts as given; only a negative one means none.
  if (o.overSelection >= 0 && !o.repair) parsed.error = "--over-selection goes with --repair";
  else if (argc - optind != 1) parsed.error = argc == optind ? "no zoldex file given" : "too many operands";
  else o.zoldex = argv[optind];
  return parsed;
}

// The wording has to be kept in step by hand with the option table and with main.cc. "More than P
// percent" is strict there: with P 5, 5 stale bits of 100 set give 500 > 500, so no rebuild.
std::string UsageText() {
  return "Usage: zolcheck [options] ZOLDEX\n"
         "  or:  zolcheck [options] MANIFEST\n"
         "Check that the zoldex file ZOLDEX is sound and complete for its data file\n"
         "(found as zolfind finds it): a sound header whose zol fields fit the\n"
         "record, both files of whole groups and whole records, every record inside\n"
         "the groups and every triplet of every record's text set in its bucket, so\n"
         "that no search misses a record. Stale bits, which cost reads but never\n"
         "answers, are counted as over-selection.\n"
         "A collection's MANIFEST has the zoldex of each of its shards checked in\n"
         "turn, each with its report (with --json one object a line).\n"
         "\n"
         "      --json      print the report as one JSON object\n"
         "      --repair    when the check finds a fault that a rebuild mends, rebuild\n"
         "                  the zoldex from the data file with the key spec of its\n"
         "                  header (as zoldexp does, replacing it whole), then check\n"
         "                  again\n"
         "      --over-selection P\n"
         "                  with --repair, rebuild a sound zoldex too when more than\n"
         "                  P percent of its set bits are stale (set by no record's\n"
         "                  current text: the bits left by records changed and\n"
         "                  indexed again)\n"
         "  -h, --help      print this help and exit\n"
         "      --version   print the version and exit\n"
         "\n"
         "Exit status: 0 complete and sound (after --repair: once repaired), 1 when\n"
         "a record can be missed or the files are inconsistent, 2 on an error.\n";
}
