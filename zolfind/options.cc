// zolfind's command line: see options.h. The keys are parsed and compiled
// into the query here, so that a key that cannot be searched (no zol field
// digit, no text, an expression RE2 refuses) is refused before any file is
// opened.
#include "zolfind/options.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "console/text.h"
#include "zolfind/names.h"
#include "zolunit/zolunit.h"

using console::Quoted;
using zolunit::MaxRecLen;
using zolunit::QueryKey;
using zolunit::ZolFields;

namespace {

// Codes of the long options without a letter.
enum : int { OrOption = 256, NotOption, MatchCaseOption, FieldsOption, JsonOption, CsvOption, ColorOption };

// The whole text must be one number: "7x" fails because parsing stops early, a number too big for
// 64 bits fails with an error, and "" and "-5" are refused too. A plus sign or a leading blank is
// not accepted by from_chars either.
std::optional<std::int64_t> NonNegativeNumber(std::string_view s) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || error != std::errc() || end != s.data() + s.size() || value < 0) return std::nullopt;
  return value;
}

// One item of --fields: a zol field digit, columns FROM-TO within a
// record's text, or else a field's name, found once the names are known.
std::optional<FieldItem> FieldItemOf(std::string_view item) {
  // An empty item comes from a doubled, leading or trailing comma, as in "1,,3", and makes the
  // whole list invalid.
  if (item.empty()) return std::nullopt;
  // The text is kept beside the digit because a field may be named "2", and names, which are not
  // known yet, come before digits.
  if (item.size() == 1 && item[0] >= '1' && item[0] <= '0' + ZolFields) {
    return FieldItem{item[0] - '0', 0, 0, std::string(item)};
  }
  // Zeros for the digit and both columns mark an item that can only be a name.
  const FieldItem named{0, 0, 0, std::string(item)};
  const std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) return named;
  const auto from = NonNegativeNumber(item.substr(0, dash));
  const auto to = NonNegativeNumber(item.substr(dash + 1));
  // A dash alone does not make columns: "zip-code", "7-" and "1-2-3" each leave a part that is no
  // number, so they are kept as names.
  if (!from || !to) return named;
  // Two good numbers that make no range, such as 0-5 or 24-7, refuse the item here. The last
  // column allowed is two short of the longest record, whose final two bytes are not text.
  if (*from < 1 || *to < *from || *to > MaxRecLen - 2) return std::nullopt;
  return FieldItem{0, static_cast<int>(*from), static_cast<int>(*to), std::string(item)};
}

// The items of a --fields list, or why not.
std::string ParseFields(std::string_view list, std::vector<FieldItem>& items) {
  // A second --fields replaces the list of the first and does not add to it.
  items.clear();
  while (true) {
    const std::size_t comma = list.find(',');
    // At the last item comma is npos, and substr then takes all that is left. For "1,7-24" the
    // first pass reads "1" and drops two characters, and the second reads "7-24" and returns.
    const auto item = FieldItemOf(list.substr(0, comma));
    if (!item) {
      return "invalid --fields item " + Quoted(list.substr(0, comma)) +
             ": a zol field digit 1 to 7, columns FROM-TO (such as 7-24) or a field's name";
    }
    items.push_back(*item);
    if (comma == std::string_view::npos) return "";
    list.remove_prefix(comma + 1);
  }
}

// The bytes of a file, "-" standard input; false (errno set) when it
// cannot be read.
bool ReadWhole(const std::string& name, std::string& bytes) {
  // Binary mode hands over the bytes unchanged; ReadKeyFile takes off a CR itself.
  std::FILE* file = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (!file) return false;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  // Asked before fclose, after which the stream may no longer be used. A short read alone does not
  // tell an error from the end of the file.
  const bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  return !failed;
}

// A key as typed into `key`: a zol field digit and its text, or else a
// field's name, "=" and the text, left with field 0 for names.h to find;
// "" or why neither.
std::string ParseKey(std::string_view typed, QueryKey& key) {
  // The digit form is tried first, though names win in the end: "2020=5" passes here as text
  // "020=5" in zol field 2, and ResolveNamedKeys turns it into a name key later if a field is
  // named "2020".
  const std::string why = zolunit::ParseQueryKey(typed, key);
  if (why.empty()) return why;
  // A key that begins with a good digit but is refused all the same gets the plain reason; others,
  // such as "8x", are also told of the NAME=TEXT form.
  const bool digitFirst = !typed.empty() && typed[0] >= '1' && typed[0] <= '7';
  if (!HasNameForm(typed)) return digitFirst ? why : why + ", or a field's name, \"=\" and the text";
  // Field 0 is no zol field, so it can stand for "name not looked up yet". The text keeps the
  // whole key, name and "=" included, because the name is still needed; MakeQuery looks for this
  // 0.
  key.field = 0;
  key.text = typed;
  return "";
}

// The alternatives of a key file, one key a line (a CR before the line
// feed and empty lines ignored), added to `alternatives`; "" or why not.
std::string ReadKeyFile(const std::string& name, std::vector<std::vector<QueryKey>>& alternatives) {
  std::string bytes;
  if (!ReadWhole(name, bytes)) return "cannot read keys from " + name + ": " + std::strerror(errno);
  std::string_view rest = bytes;
  // Empty lines are counted too, so that the number in a message is the line's number in the file.
  for (int line = 1; !rest.empty(); ++line) {
    const std::size_t end = rest.find('\n');
    std::string_view text = rest.substr(0, end);
    // A last line without a line feed uses up all that is left, which ends the loop; otherwise the
    // line feed is dropped with its line.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // The CR goes before the test for emptiness, so a blank line of a CR LF file is skipped like
    // any other.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) continue;
    QueryKey key;
    if (const std::string why = ParseKey(text, key); !why.empty()) {
      return name + ":" + std::to_string(line) + ": " + why;
    }
    // One key makes one alternative, so a record matches when any line of the file does.
    alternatives.push_back({key});
  }
  return "";
}

// An option that has a letter returns that letter, so both spellings reach the same case in
// ParseCommandLine. --color takes its value only as --color=WHEN, since an optional value is never
// read from the next word. The row of nulls ends the table for getopt_long.
const option LongOptions[] = {
    {"count", no_argument, nullptr, 'c'},           {"record-number", no_argument, nullptr, 'n'},
    {"max-count", required_argument, nullptr, 'm'}, {"reverse", no_argument, nullptr, 'r'},
    cli::HelpOption,                                cli::VersionOption,
    {"zoldex", required_argument, nullptr, 'd'},    {"with-filename", no_argument, nullptr, 'H'},
    {"or", no_argument, nullptr, OrOption},         {"not", required_argument, nullptr, NotOption},
    {"file", required_argument, nullptr, 'f'},      {"whole-word", no_argument, nullptr, 'w'},
    {"whole-field", no_argument, nullptr, 'x'},     {"match-case", no_argument, nullptr, MatchCaseOption},
    {"regex", no_argument, nullptr, 'E'},           {"quiet", no_argument, nullptr, 'q'},
    {"invert-match", no_argument, nullptr, 'v'},    {"ignore-case", no_argument, nullptr, 'i'},
    {"fields", required_argument, nullptr, FieldsOption}, {"json", no_argument, nullptr, JsonOption},
    {"csv", no_argument, nullptr, CsvOption},       {"color", optional_argument, nullptr, ColorOption},
    {"null", no_argument, nullptr, 'z'},            {"statistics", no_argument, nullptr, 'S'},
    {nullptr, 0, nullptr, 0}};

// What an option that takes a value lacks, by its code.
std::string_view Needs(int code) {
  // The default serves the options that take a key, -e and --not.
  switch (code) {
    case 'd': return "a zoldex file";
    case 'f': return "a file of keys";
    case 'm': return "a number";
    case FieldsOption: return "a list of fields";
    default: return "a key";
  }
}

// A word of the command line that names a key: an operand, -e KEY or
// --not KEY, with the alternative it belongs to.
struct KeyWord {
  std::string text;
  std::size_t alternative;
  bool operand;  // not -e: the first may be the zoldex
  bool excluded;
};

// The keys' options, which hold for every key.
struct KeyForm {
  bool wholeWord = false, wholeField = false, matchCase = false, regex = false;
};

// The query from the key words and files; "" or why not.
std::string MakeQuery(std::vector<KeyWord>& words, std::size_t alternatives, const std::vector<std::string>& files,
                      const KeyForm& form, Options& o) {
  zolunit::QuerySpec& request = o.request;
  // One empty set for each stretch between --or words, so that a word's alternative number is its
  // index here. Excluded keys go to a list of their own, whatever set they were typed in.
  request.alternatives.assign(alternatives, {});
  for (const KeyWord& w : words) {
    QueryKey key;
    if (const std::string why = ParseKey(w.text, key); !why.empty()) return "key " + why;
    (w.excluded ? request.excluded : request.alternatives[w.alternative]).push_back(key);
  }
  const bool someEmpty = std::any_of(request.alternatives.begin(), request.alternatives.end(),
                                     [](const auto& a) { return a.empty(); });
  // An empty set would be one with no condition at all, so "1x --or" and "--or 1x" are refused,
  // even when -f gives further keys.
  if (alternatives > 1 && someEmpty) return "--or needs keys before and after it";
  // Reached with an empty set only when there was no --or. The lone set is dropped, so that key
  // files can supply all the alternatives and the tests below can tell that no key was given.
  if (someEmpty) request.alternatives.clear();
  for (const std::string& file : files) {
    // The lines of the files join the sets typed on the command line as further alternatives: "1x
    // -f keys" matches 1x or any line of keys.
    if (const std::string why = ReadKeyFile(file, request.alternatives); !why.empty()) return why;
  }
  // Keys to exclude do not count: --not alone, without a key or a key file, ends here.
  if (request.alternatives.empty() && files.empty()) return "no search key given";
  if (request.alternatives.empty()) {
    // Key files of no keys: any of none matches no record, as grep -f of an
    // empty file. A request without alternatives is every record; inverted, none.
    request.excluded.clear();
    // Flipped rather than set, so that -v still counts: without it no record is listed, with it
    // every record is.
    request.invert = !request.invert;
  }
  // Applied once all the words and files are read, because -w, -x, -E and --match-case hold for
  // every key wherever they stand on the command line.
  const auto shape = [&](QueryKey& key) {
    key.wholeWord = form.wholeWord;
    key.wholeField = form.wholeField;
    key.matchCase = form.matchCase;
    key.regex = form.regex;
  };
  for (auto& alternative : request.alternatives) std::for_each(alternative.begin(), alternative.end(), shape);
  std::for_each(request.excluded.begin(), request.excluded.end(), shape);
  const auto named = [](const QueryKey& key) { return key.field == 0; };
  // One key waiting for its name holds back the whole query. o.query then stays empty until
  // ResolveNamedKeys has filled in the zol fields, so it must not be used before that.
  const bool someNamed = std::any_of(request.excluded.begin(), request.excluded.end(), named) ||
                         std::any_of(request.alternatives.begin(), request.alternatives.end(), [&](const auto& a) {
                           return std::any_of(a.begin(), a.end(), named);
                         });
  if (someNamed) return "";  // compiled once the names are known
  o.query.emplace(request);
  return o.query->Error();
}

}  // namespace

// Works in three steps: the loop gathers options and key words with the set each belongs to, the
// checks after it refuse options that do not go together, and MakeQuery turns the words into the
// request. The first error ends the work and is returned in parsed.error, as does a request for
// help or the version; the options are complete only when neither was returned.
ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  ParsedCommandLine parsed;
  Options& o = parsed.options;
  std::vector<KeyWord> words;
  std::vector<std::string> files;
  std::size_t alternative = 0;
  KeyForm form;
  bool json = false, csv = false;
  std::string colorWhen = "never";
  // With opterr 0 getopt prints nothing itself, so the messages come only through parsed.error.
  // Setting optind to 1 starts at the first argument again, even when an earlier call has already
  // scanned a command line.
  opterr = 0;
  optind = 1;
  // "-": operands come back in order (code 1), so that --or falls between
  // the keys where it was written.
  for (int c; (c = getopt_long(argc, argv, "-:cnm:rhd:He:f:wxEqvizS", LongOptions, nullptr)) != -1;) {
    switch (c) {
      case 1: words.push_back({optarg, alternative, true, false}); break;
      case 'e': words.push_back({optarg, alternative, false, false}); break;
      // The alternative is not used for an excluded key, which holds against every set.
      case NotOption: words.push_back({optarg, 0, false, true}); break;
      // Keys after this belong to the next set. Nothing is checked yet: two --or in a row leave a
      // set empty, which MakeQuery refuses.
      case OrOption: ++alternative; break;
      case 'f': files.emplace_back(optarg); break;
      case 'c': o.count = true; break;
      case 'n': o.recordNumber = true; break;
      case 'r': o.reverse = true; break;
      // Returns at once, so what follows on the command line is not looked at, while an error
      // before it has been reported already.
      case 'h': parsed.asked = cli::Asked::Help; return parsed;
      case 'V': parsed.asked = cli::Asked::Version; return parsed;
      case 'H': o.withFilename = true; break;
      case 'd': o.zoldexes.emplace_back(optarg); break;
      case 'w': form.wholeWord = true; break;
      case 'x': form.wholeField = true; break;
      case MatchCaseOption: form.matchCase = true; break;
      case 'E': form.regex = true; break;
      case 'q': o.quiet = true; break;
      case 'S': o.statistics = true; break;
      case 'v': o.request.invert = true; break;
      case 'i': break;  // the search is case-blind already
      case 'z': o.lineEnd = '\0'; break;
      case JsonOption: json = true; break;
      case CsvOption: csv = true; break;
      case FieldsOption: parsed.error = ParseFields(optarg, o.fields); break;
      case ColorOption:
        // Plain --color means auto; the colour is off only when the option is not given or says
        // never. Of several, the last one counts.
        colorWhen = optarg ? optarg : "auto";
        if (colorWhen != "auto" && colorWhen != "always" && colorWhen != "never")
          parsed.error = "invalid --color " + Quoted(colorWhen) + ": auto, always or never";
        break;
      case 'm':
        // An empty maxCount means no limit, so a value that is no number must be caught here or it
        // would pass for no option at all. Zero is accepted.
        o.maxCount = NonNegativeNumber(optarg);
        if (!o.maxCount) parsed.error = "invalid max count " + Quoted(optarg);
        break;
      // The ":" in the option string makes getopt return ':' for a missing value and not '?',
      // which lets Needs say what was expected.
      case ':': parsed.error = cli::MissingArgument(argv[optind - 1], Needs(optopt)); break;
      default: parsed.error = cli::RefusedOption(argv[optind - 1], optopt, LongOptions);
    }
    // Tested after every option, so that the message is about the first mistake and a later option
    // cannot overwrite it.
    if (!parsed.error.empty()) return parsed;
  }
  // Only words after "--" are left here. They are taken as operands even if they begin with a
  // dash, and belong to the set that was open when the scan stopped.
  for (; optind < argc; ++optind) words.push_back({argv[optind], alternative, true, false});
  if (json && csv) {
    parsed.error = "--json and --csv cannot be used together";
    return parsed;
  }
  // A JSON line and a CSV row end as their readers expect, and their text
  // is escaped or quoted so that no record is cut by what ends it.
  if ((json || csv) && o.lineEnd == '\0') {
    parsed.error = std::string("-z cannot be used with ") + (json ? "--json" : "--csv") +
                   ": its rows end with a line feed, as its readers expect";
    return parsed;
  }
  o.format = json ? Format::Json : csv ? Format::Csv : Format::Lines;
  const char* term = std::getenv("TERM");
  // always colours even into a pipe or file. auto wants a terminal on standard output and a TERM
  // other than "dumb"; an unset TERM does not prevent colour.
  o.color = colorWhen == "always" ||
            (colorWhen == "auto" && isatty(STDOUT_FILENO) && !(term && std::string_view(term) == "dumb"));
  if (o.statistics) {
    // As locate's -S: every operand names a zoldex, and nothing is sought.
    const bool keyed = !files.empty() || std::any_of(words.begin(), words.end(), [](const KeyWord& w) { return !w.operand; });
    // Operands follow the zoldexes named with -d, which keep their place at the front.
    for (const KeyWord& w : words) o.zoldexes.push_back(w.text);
    if (keyed || alternative > 0) parsed.error = "--statistics lists zoldexes and takes no keys";
    else if (o.zoldexes.empty()) parsed.error = "no zoldex file given";
    return parsed;
  }
  if (o.zoldexes.empty()) {
    // -e and --not words are passed over, so in "-e 1x c/people.zolc 2y" the collection is the
    // zoldex and both 1x and 2y are keys.
    const auto first = std::find_if(words.begin(), words.end(), [](const KeyWord& w) { return w.operand; });
    if (first == words.end()) {
      parsed.error = "no zoldex file given";
      return parsed;
    }
    o.zoldexes.push_back(first->text);
    // Taken out so that it is not parsed as a key. The others keep their set numbers: in
    // "c/people.zolc --or 1x" the first set is then empty, and MakeQuery refuses it.
    words.erase(first);
  }
  // alternative counts the --or words, and there is one set more than that.
  parsed.error = MakeQuery(words, alternative + 1, files, form, o);
  return parsed;
}

// Nothing ties this text to LongOptions or to the letters given to getopt_long, so an option added
// or changed there has to be changed here by hand. The same goes for the digits 1 to 7, written
// out here.
std::string UsageText() {
  return "Usage: zolfind [options] ZOLDEX KEY... [--or KEY...]...\n"
         "  or:  zolfind [options] -d ZOLDEX [-d ZOLDEX]... KEY... [--or KEY...]...\n"
         "  or:  zolfind -S ZOLDEX...\n"
         "Print the records of the data file indexed by ZOLDEX that match.\n"
         "With -d, every operand is a key, and the zoldexes are searched at once, in\n"
         "threads, their records listed as if of one file: zoldex after zoldex in the\n"
         "order named, each one's in file order.\n"
         "A KEY is a zol field digit 1 to 7 and the text sought in that field, as in\n"
         "2Feath or \"1Sam Jones\". A record matches when its field holds the text\n"
         "anywhere, whatever the text's length: letters a to z in either case, every\n"
         "other byte (UTF-8 text too) as typed, a blank typed at the end as a blank.\n"
         "The keys written one after another must all match; --or starts another set,\n"
         "any of which may match instead. A key for a zol field that the zoldex does\n"
         "not define is refused.\n"
         "A collection whose fields have names (zolconv --header) takes NAME=TEXT keys\n"
         "too, and --fields, --json and --csv use the names. A key is a NAME=TEXT key\n"
         "when the text before its first = is a field's name (letter case aside),\n"
         "even when it begins with a digit; otherwise it is a digit key.\n"
         "\n"
         "The data file is the one named in the zoldex's header: a relative name is\n"
         "looked for beside the zoldex first, then from the current folder. A data\n"
         "file that is not whole records and one Ctrl-Z is refused. Records at its\n"
         "end that the zoldex does not cover yet are left out, and said so after\n"
         "the results (exit 2); zoldexp --append indexes them.\n"
         "A collection's manifest may stand wherever a zoldex may: its shards are\n"
         "searched in its order, their record numbers counting across the\n"
         "collection, and -H names each shard's zoldex.\n"
         "\n"
         "Keys:\n"
         "  -e KEY               a key, never taken for the zoldex\n"
         "      --or             the keys after it are another set that may match\n"
         "  -f, --file=FILE      one set more for each line of FILE, a key a line\n"
         "                       (\"-\": standard input)\n"
         "      --not=KEY        no record whose field holds KEY's text\n"
         "  -w, --whole-word     the text as a whole word: no letter, digit, \"_\" or\n"
         "                       byte above 127 just before or after it\n"
         "  -x, --whole-field    the text is the whole field, trailing blanks ignored\n"
         "      --match-case     letter case as typed\n"
         "  -E, --regex          each key's text is a regular expression (RE2), sought\n"
         "                       in the field's text without its trailing blanks: ^ is\n"
         "                       the field's first column, $ the end of its text;\n"
         "                       case-blind for every letter unless --match-case\n"
         "  -i, --ignore-case    accepted; the search is case-blind already\n"
         "  -v, --invert-match   the records that do not match\n"
         "\n"
         "Output:\n"
         "  -d, --zoldex=ZOLDEX  search ZOLDEX; repeat it for several\n"
         "  -S, --statistics     list each ZOLDEX's records and zol fields, with the\n"
         "                       names of a collection's fields, and search nothing\n"
         "  -c, --count          print only the number of matching records (of all\n"
         "                       the zoldexes together)\n"
         "  -q, --quiet          print nothing; the exit status tells\n"
         "  -H, --with-filename  put the zoldex's name and a colon before each line;\n"
         "                       with -c, print a count for each zoldex\n"
         "  -n, --record-number  put the record number (in its data file or\n"
         "                       collection) and a colon before each line\n"
         "  -m, --max-count N    stop after N matches in all (with -r: the last N)\n"
         "  -r, --reverse        list the matches last first (the last zoldex's first)\n"
         "      --fields=LIST    print these zol fields, columns FROM-TO or named\n"
         "                       fields (such as 1,3 or 7-24 or name,state), each\n"
         "                       trimmed, separated by tabs\n"
         "      --json           one JSON object a line: zoldex, record and fields\n"
         "      --csv            CSV (RFC 4180) with a header row\n"
         "      --color[=WHEN]   colour the matched text, zoldex names and record\n"
         "                       numbers (GREP_COLORS: ms, mt, fn, ln, se, ne): auto\n"
         "                       (on a terminal), always or never; JSON and CSV never\n"
         "  -z, --null           end each record with a NUL, not a line feed (not\n"
         "                       with --json or --csv, whose rows end with a line feed)\n"
         "  -h, --help           print this help and exit\n"
         "      --version        print the version and exit\n"
         "\n"
         "Exit status: 0 if a record matched, 1 if none did, 2 on an error.\n";
}
