// zolfind's command line: see options.h. Keys are checked here against the
// search's own key rule, so that a key the search would skip is refused
// instead of silently ignored.
#include "zolfind/options.h"

#include <getopt.h>

#include <charconv>
#include <string_view>
#include <vector>

#include "zolunit/keyrule.h"
#include "zolunit/zolunit.h"

using zolunit::KeySkipReason;
using zolunit::ZolFields;
using zolunit::ZolHandle;

namespace {

constexpr int MaxKeys = ZolFields;
// The longest key the handle holds (Keys are texts of at most 30).
constexpr std::size_t MaxKeyLength = decltype(ZolHandle::Keys)::value_type::MaxLength;

std::optional<std::int64_t> NonNegativeNumber(const char* text) {
  const std::string_view s(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || error != std::errc() || end != s.data() + s.size() || value < 0) return std::nullopt;
  return value;
}

std::string KeyError(const std::vector<std::string>& keys) {
  if (keys.empty()) return "no search key given";
  if (keys.size() > MaxKeys) return "too many keys: at most 7";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    const std::string quoted = "key " + std::to_string(i + 1) + " \"" + key + "\"";
    if (key.size() > MaxKeyLength)
      return quoted + " is too long: at most " + std::to_string(MaxKeyLength) + " characters";
    const std::string_view reason = KeySkipReason(key);
    if (!reason.empty()) return quoted + " cannot be searched: " + std::string(reason);
  }
  return "";
}

const option LongOptions[] = {
    {"count", no_argument, nullptr, 'c'},           {"record-number", no_argument, nullptr, 'n'},
    {"max-count", required_argument, nullptr, 'm'}, {"reverse", no_argument, nullptr, 'r'},
    {"zoldex", required_argument, nullptr, 'f'},    {"with-filename", no_argument, nullptr, 'H'},
    cli::HelpOption,                                cli::VersionOption,
    {nullptr, 0, nullptr, 0}};

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  ParsedCommandLine parsed;
  Options& o = parsed.options;
  opterr = 0;
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, ":cnm:rhf:H", LongOptions, nullptr)) != -1;) {
    switch (c) {
      case 'c': o.count = true; break;
      case 'n': o.recordNumber = true; break;
      case 'r': o.reverse = true; break;
      case 'h': parsed.asked = cli::Asked::Help; return parsed;
      case 'V': parsed.asked = cli::Asked::Version; return parsed;
      case 'H': o.withFilename = true; break;
      case 'f': o.zoldexes.emplace_back(optarg); break;
      case 'm':
        o.maxCount = NonNegativeNumber(optarg);
        if (!o.maxCount) parsed.error = "invalid max count \"" + std::string(optarg) + "\"";
        break;
      case ':': parsed.error = cli::MissingArgument(argv[optind - 1], optopt == 'f' ? "a zoldex file" : "a number"); break;
      default: parsed.error = cli::RefusedOption(argv[optind - 1], optopt, LongOptions);
    }
    if (!parsed.error.empty()) return parsed;
  }
  const bool zoldexNamedByOption = !o.zoldexes.empty();
  if (!zoldexNamedByOption) {
    if (optind >= argc) {
      parsed.error = "no zoldex file given";
      return parsed;
    }
    o.zoldexes.emplace_back(argv[optind++]);
  }
  o.keys.assign(argv + optind, argv + argc);
  parsed.error = KeyError(o.keys);
  return parsed;
}

std::string UsageText() {
  return "Usage: zolfind [options] ZOLDEX KEY...\n"
         "  or:  zolfind [options] -f ZOLDEX [-f ZOLDEX]... KEY...\n"
         "Print the records of the data file indexed by ZOLDEX that match every KEY.\n"
         "With -f, every operand is a key, and the zoldexes are searched at once, in\n"
         "threads, their records listed as if of one file: zoldex after zoldex in the\n"
         "order named, each one's in file order.\n"
         "A KEY is a zol field digit 1 to 7 and the text sought in that field, as in\n"
         "2Feath or \"1Sam Jones\"; one to seven keys, all of which must match. Letter\n"
         "case does not matter. A text of one or two characters matches only where\n"
         "blanks follow it inside the field (2fe: FE at the end of a word). A key for\n"
         "a zol field that the zoldex does not define is refused.\n"
         "\n"
         "The data file is the one named in the zoldex's header: a relative name is\n"
         "looked for beside the zoldex first, then from the current folder. A data\n"
         "file that cannot be the one indexed (more records than the zoldex covers,\n"
         "or not whole records and one Ctrl-Z) is refused.\n"
         "\n"
         "  -f, --zoldex=ZOLDEX  search ZOLDEX; repeat it for several\n"
         "  -c, --count          print only the number of matching records (of all\n"
         "                       the zoldexes together)\n"
         "  -H, --with-filename  put the zoldex's name and a colon before each line;\n"
         "                       with -c, print a count for each zoldex\n"
         "  -n, --record-number  put the record number (in its data file) and a\n"
         "                       colon before each line\n"
         "  -m, --max-count N    stop after N matches in all (with -r: the last N)\n"
         "  -r, --reverse        list the matches last first (the last zoldex's first)\n"
         "  -h, --help           print this help and exit\n"
         "      --version        print the version and exit\n"
         "\n"
         "Exit status: 0 if a record matched, 1 if none did, 2 on an error.\n";
}
