// zolconv's command line: see options.h. Numbers and lists are checked here
// for their form; whether they fit the input is the layout's business.
#include "zolconv/options.h"

#include <getopt.h>

#include <charconv>
#include <string_view>

namespace {

// The whole text must be one decimal number from 1 up to the largest int. from_chars skips no
// blanks and takes no plus sign, and it stops at the first character that is not a digit, so "12x"
// fails because end falls short of the text's end. A number too large for int comes back as an
// error, not as a wrapped value.
std::optional<int> PositiveNumber(std::string_view s) {
  int value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || error != std::errc() || end != s.data() + s.size() || value < 1) return std::nullopt;
  return value;
}

// "3,10,7": positive numbers separated by commas.
std::optional<std::vector<int>> NumberList(std::string_view s) {
  // "3,10,7" is taken piece by piece: 3 goes in and "10,7" is left, then 10, then 7, where no
  // comma is found and the list is returned. Order and duplicates are kept as typed. An empty
  // piece, as in "3,,7", "3," or an empty argument, fails the whole list.
  std::vector<int> numbers;
  for (;;) {
    const std::size_t comma = s.find(',');
    // Without a comma, the count passed to substr is npos, which takes all that is left, so the
    // last piece needs no case of its own.
    const auto number = PositiveNumber(s.substr(0, comma));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (comma == std::string_view::npos) return numbers;
    s.remove_prefix(comma + 1);
  }
}

// One character, or "\t" or "tab" for a tab, which is awkward to type.
std::optional<char> Delimiter(std::string_view s) {
  // The first form is two characters, a backslash and a t, as the shell passes '\t' on; a real tab
  // character goes through the one-character case below.
  if (s == "\\t" || s == "tab") return '\t';
  // The size counts bytes, so a character that takes several bytes in UTF-8 is refused, as is an
  // empty argument. CR and LF are refused because they belong to line ends and could never
  // separate values within a line.
  if (s.size() != 1 || s[0] == '\n' || s[0] == '\r') return std::nullopt;
  return s[0];
}

}  // namespace

// Options are gathered first, each checked alone; the rules between options wait until the loop is
// done, since -d may come after the -c that needs it. The caller must look at error and asked
// before using options, which may be only partly filled when either is set.
ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  // The last field of each entry is the code that the switch below receives. The codes f, s, a and
  // H are missing from the short option string, so those options exist only in their long form.
  static const option longOptions[] = {
      {"width", required_argument, nullptr, 'w'},       {"truncate", no_argument, nullptr, 't'},
      {"delimiter", required_argument, nullptr, 'd'},   {"columns", required_argument, nullptr, 'c'},
      {"key-columns", required_argument, nullptr, 'k'}, {"force", no_argument, nullptr, 'f'},
      {"shard-records", required_argument, nullptr, 's'}, {"append", no_argument, nullptr, 'a'}, {"header", no_argument, nullptr, 'H'},
      cli::HelpOption,                                  cli::VersionOption,
      {nullptr, 0, nullptr, 0}};
  ParsedCommandLine parsed;
  Options& o = parsed.options;
  // getopt_long would otherwise print its own messages; here each fault goes into parsed.error
  // instead. Its position is global state, so it is set back to the first argument before
  // scanning.
  opterr = 0;
  optind = 1;
  // The leading colon makes a missing argument come back as ':' rather than '?', so that the two
  // faults get different messages.
  for (int c; (c = getopt_long(argc, argv, ":w:td:c:k:h", longOptions, nullptr)) != -1;) {
    // optarg is null for an option that takes no argument, and a std::string must not be built
    // from a null pointer.
    const std::string argument = optarg ? optarg : "";
    switch (c) {
      case 'w':
        // Only the form is checked, with no upper bound here. When -w is repeated, the last valid
        // one holds.
        o.width = PositiveNumber(argument);
        if (!o.width) parsed.error = "invalid width \"" + argument + "\"";
        break;
      case 't': o.truncate = true; break;
      case 'd':
        o.delimiter = Delimiter(argument);
        if (!o.delimiter) parsed.error = "invalid delimiter \"" + argument + "\": one character, or \\t";
        break;
      case 'c':
        // A repeated -c replaces the earlier list rather than adding to it; -k works the same way.
        if (auto list = NumberList(argument)) o.columnWidths = *list;
        else parsed.error = "invalid column widths \"" + argument + "\"";
        break;
      case 'k':
        if (auto list = NumberList(argument)) o.keyColumns = *list;
        else parsed.error = "invalid key columns \"" + argument + "\"";
        break;
      case 'f': o.force = true; break;
      case 'a': o.append = true; break;
      case 'H': o.header = true; break;
      case 's':
        o.shardRecords = PositiveNumber(argument);
        // The test for a missing value must come first, since the second half reads the value. The
        // bound is the number of records one data file holds, so each shard fits in one file.
        if (!o.shardRecords || *o.shardRecords > 999990)
          parsed.error = "invalid shard size \"" + argument + "\": 1 to 999990 records";
        break;
      // Help and version end the parsing at once, so missing operands or later bad options do not
      // matter. A bad option before them has already returned its error.
      case 'h': parsed.asked = cli::Asked::Help; return parsed;
      case 'V': parsed.asked = cli::Asked::Version; return parsed;
      case ':': parsed.error = cli::MissingArgument(argv[optind - 1], "an argument"); break;
      // getopt_long returns '?' for an unknown option, an ambiguous abbreviation, or an argument
      // given to a long option that takes none.
      default: parsed.error = cli::RefusedOption(argv[optind - 1], optopt, longOptions);
    }
    // Stopping at the first fault keeps a later option from overwriting its message.
    if (!parsed.error.empty()) return parsed;
  }
  // The message names one option even when several lack -d: --header before the others, then -c,
  // and -k only when it stands alone. So "-c 3,4 -k 1" without -d complains about -c.
  if (!o.delimiter && (!o.columnWidths.empty() || !o.keyColumns.empty() || o.header)) {
    parsed.error = std::string(o.header ? "--header" : o.columnWidths.empty() ? "-k" : "-c") +
                   " needs delimited columns (-d)";
    return parsed;
  }
  // Both options would set something that the existing collection has already settled. When both
  // are given, -k is the one named.
  if (o.append && (!o.keyColumns.empty() || o.shardRecords)) {
    parsed.error = std::string(!o.keyColumns.empty() ? "-k" : "--shard-records") +
                   " cannot go with --append, which keeps the collection's layout";
    return parsed;
  }
  // getopt_long moves operands behind the options as it scans, so from optind on only operands
  // remain. For "zolconv a -t b", argc is 4 and optind ends at 2, which leaves the two that are
  // needed.
  if (argc - optind != 2) {
    parsed.error = argc - optind < 2 ? "an input file and an output file are needed" : "too many operands";
    return parsed;
  }
  o.in = argv[optind];
  o.out = argv[optind + 1];
  // Only the output is refused as "-"; as the input it stands for standard input.
  if (o.out == "-") parsed.error = "the output must be a file: its records are not for a terminal or a pipe";
  return parsed;
}

// The limits and option names in this text are typed by hand: a change to the option table or to
// the 999990 bound in ParseCommandLine must be repeated here.
std::string UsageText() {
  return "Usage: zolconv [options] IN OUT\n"
         "       zolconv --append [-d CHAR] [-c W,W,...] [-t] [--header] IN MANIFEST|OUT\n"
         "Write the lines of the text file IN (\"-\" for standard input) to the data\n"
         "file OUT: each line padded with blanks to one width, CR LF after each, one\n"
         "Ctrl-Z at the end. The width is that of the longest line unless -w gives it,\n"
         "and the key spec that makes the whole line one zol field is printed.\n"
         "With -d, each line is a row of delimited values (\"quoted\" as in CSV where\n"
         "needed); the values are laid out in fixed column ranges, one blank apart,\n"
         "each as wide as its longest value and at least 3, and the key spec that\n"
         "makes those ranges zol fields is printed, ready for zoldexp.\n"
         "\n"
         "  -w, --width N          records of N columns of text (at most 4094; with -d\n"
         "                         at least what the columns take)\n"
         "  -t, --truncate         cut a line or value that is too long instead of\n"
         "                         refusing it\n"
         "  -d, --delimiter CHAR   delimited values; CHAR is one character, \\t a tab\n"
         "  -c, --columns W,W,...  the width of each column (with -d)\n"
         "  -k, --key-columns N,N,...\n"
         "                         the columns (from 1) that become zol fields, at most\n"
         "                         seven (with -d; the first seven by default)\n"
         "      --force            replace OUT even when it is not a data file\n"
         "      --shard-records N  write a collection of shards of at most N records,\n"
         "                         a size the manifest keeps for --append\n"
         "      --header           the first row names the columns (with -d): OUT is\n"
         "                         then a collection's manifest that keeps the names\n"
         "                         (with --append: the collection's names, no record)\n"
         "      --append           add IN's rows to the collection MANIFEST, in its\n"
         "                         layout, and index them\n"
         "  -h, --help             print this help and exit\n"
         "      --version          print the version and exit\n"
         "\n"
         "OUT is replaced only whole, never by IN itself, and an existing OUT that is\n"
         "not a data file only with --force.\n"
         "\n"
         "When IN has more lines than a data file holds (999990), or with\n"
         "--shard-records, OUT is a collection's manifest naming its shards, data\n"
         "files written beside it and filled in order: OUT less its extension, a dot,\n"
         "the shard's number and .txt (its zoldex, for zoldexp, the same with .zol).\n"
         "The key spec printed is that of every shard: zoldexp OUT KEYSPEC builds them.\n"
         "With --header, OUT is such a manifest whatever the number of rows (of one\n"
         "shard, OUT less its extension and .1.txt, when they fit one data file),\n"
         "and it keeps the header's names, trimmed, for each column: zolfind then\n"
         "takes name=text keys and names its --json and --csv output by them. A name\n"
         "is 1 to 64 bytes without a control character, \"=\" or \",\", and no two are\n"
         "the same, letter case aside.\n"
         "Over a collection in place the next generation's shards are written\n"
         "(STEM.g2.1.txt, ...), the new manifest put in place whole, and only then\n"
         "the old shards removed: a run that stops leaves the old one or the new one.\n"
         "\n"
         "--append adds the rows to the last shard and starts new shards as it fills,\n"
         "each up to the shard size the collection was written with, in the widths\n"
         "the shards have (-c where neither the manifest's names nor the key spec\n"
         "tell them all); a row that does not fit is an error naming its line and\n"
         "value, and nothing is written. The new records are indexed: a\n"
         "search meanwhile finds each either not yet or fully indexed, and an append\n"
         "cut short is completed by the next (of any rows, or of an empty IN). A data\n"
         "file OUT alone, its zoldex beside it as OUT less its extension and .zol,\n"
         "takes rows up to the 999990 records it holds.\n"
         "\n"
         "Exit status: 0 when OUT is written, 2 on an error (OUT is then left as it\n"
         "was).\n";
}
