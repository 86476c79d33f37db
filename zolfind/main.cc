// zolfind: searches zoldexes from the command line, the way grep searches
// files. It opens each zoldex and the data file named in its header through
// ZOLUNIT (OpenForSearch: the data file beside the zoldex first), finds the
// records that match the query of its keys (zolunit/query.h: alternatives,
// excluded keys, whole words and fields, expressions) and prints each one as
// the search confirmed it, on a line of its own (the record less CR LF, its
// fields, or a JSON object or CSV row), as it is found; several zoldexes are
// searched at once and listed as if one (print.h). A collection's manifest
// (zolunit/manifest.h) stands wherever a zoldex may: its shards are searched
// in its place, in its order, their record numbers counting across the
// collection; the names its manifest gives the fields stand for them in
// keys and output (names.h), found once the zoldexes are open. Every zoldex
// is open before anything is printed; a shard that will not open because a
// zolconv run replaced its collection meanwhile has the manifests read
// again and the search start over (a few times, the last under the
// collections' locks), so that a search answers from the old collection or
// the new, never from a mix. Exit status:
// 0 a match, 1 none, 2 an error.
//
// Standard output carries results only, buffered, and flushed at the end and
// before an error is reported. Errors go to standard error as plain lines:
// the console is silent, and a failure that the library detects (Crash)
// reaches zolfind through the failure sink, as a line of its own after the
// results listed before it. Nothing is written to the data files or the
// zoldexes.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "console/console.h"
#include "console/program.h"
#include "console/text.h"
#include "zolfind/names.h"
#include "zolfind/options.h"
#include "zolfind/output.h"
#include "zolfind/print.h"
#include "zolunit/collection.h"
#include "zolunit/manifest.h"
#include "zolunit/zolunit.h"

using console::SendRuntimeErrorsTo;
using console::SilentPresenter;
using console::UsePresenter;
using zolunit::CollectionMember;
using zolunit::ZolFields;
using zolunit::ZolHandle;

namespace {

constexpr cli::Tool Zolfind("zolfind");

// A failure the library detected (Crash), carried from the thread that met
// it to the one that reports it. zolfind's failure sink throws it. Code 0:
// the collection search's own failure (zolunit::CollectionFailure), `text`
// saying why.
struct LibraryFailure {
  std::int16_t code;
  std::string text;
};

void Complain(std::string_view message) { Zolfind.Complain(message); }

// The line for a failure that the library detected: a zoldex header that
// does not read as one names the file, the rest keep the library's message.
std::string LibraryFailureLine(std::int16_t code, std::string_view text) {
  if (code == 0) return std::string(text);
  if (code >= 60 && code <= 64)
    return std::string(console::WithoutTrailingBlanks(text)) + ": not a zoldex file (bad header)";
  return zolunit::FailureText(code, text);
}

// A failure the library detects (Crash, a file operation the system refuses
// included) comes back to zolfind as a value (LibraryFailure, thrown), on
// the main thread, whichever thread met it.
void CatchLibraryFailures() {
  zolunit::SetFailureSink([](std::int16_t code, std::string_view text) {
    throw LibraryFailure{code, std::string(text)};
  });
  // The run-time's stop after a failed file operation of its own ends
  // through the exit procedures: for zolfind that too is an error, status 2.
  console::AddExitProcedure([] { console::ExitCode() = cli::ExitError; });
}

// Why the keys and the items printed do not fit the zoldex of `h`, whose
// collection's field names are `names`: a key for a zol field it does not
// define would never match, and there is nothing to print of such a field
// or of columns past a record's text. "" when they fit.
std::string FieldError(const ZolHandle& h, std::string_view name, const std::vector<zolunit::FieldName>& names,
                       const std::vector<FieldItem>& printed, const Options& o) {
  const std::string lacks = std::string(name) + " has no zol field ";
  const std::string defined = " (its zol fields: " + ZolFieldListing(h, names) + ")";
  const auto keyError = [&](const zolunit::QueryKey& k) {
    if (h.FieldStart[k.field - 1] != 0) return std::string();
    const std::string digit = std::to_string(k.field);
    return "key " + console::Quoted(digit + k.text) + ": " + lacks + digit + defined;
  };
  for (const auto& alternative : o.request.alternatives) {
    for (const auto& k : alternative) {
      if (std::string why = keyError(k); !why.empty()) return why;
    }
  }
  for (const auto& k : o.request.excluded) {
    if (std::string why = keyError(k); !why.empty()) return why;
  }
  for (const FieldItem& item : printed) {
    if (item.field != 0 && h.FieldStart[item.field - 1] == 0) {
      return "--fields " + item.name + ": " + lacks + std::to_string(item.field) + defined;
    }
    if (item.field == 0 && item.to > h.RecLen - 2) {
      return "--fields " + item.name + ": the records of " + std::string(name) + " have " +
             std::to_string(h.RecLen - 2) + " columns";
    }
  }
  return "";
}

// What is said after the results about records at a data file's end that
// its zoldex does not cover yet: how many were not searched and how to
// index them.
std::string Unindexed(const zolunit::SearchOpening& opened, std::string_view zoldex) {
  const bool one = opened.unindexed == 1;
  return opened.dataPath + ": " + (one ? "the last record is" : "the last " + std::to_string(opened.unindexed) + " records are") +
         " not in " + std::string(zoldex) + " and " + (one ? "was" : "were") + " not searched; 'zoldexp --append " +
         std::string(zoldex) + "' indexes " + (one ? "it" : "them");
}

// Where the zoldexes to search came from: for each, the number of the name
// it came from and, for a shard, its manifest (a number in `manifests`) and
// the shard as the manifest names it; and each manifest named, as read.
struct Expansion {
  struct Read {
    std::string path;
    zolunit::Manifest manifest;
  };
  std::vector<std::size_t> namedAs;
  std::vector<std::optional<std::size_t>> manifestOf;
  std::vector<zolunit::Shard> shards;  // {} for a zoldex named as one
  std::vector<Read> manifests;
};

// The zoldexes to search, each manifest named replaced by its shards'
// zoldexes (the paths that lead to them): `o` with those and each one's
// field names (its manifest's), and where each came from. False after
// saying why a manifest will not do.
bool ExpandManifests(Options& o, Expansion& expansion) {
  std::vector<std::string> zoldexes;
  for (std::size_t i = 0; i < o.zoldexes.size(); ++i) {
    const std::string& name = o.zoldexes[i];
    if (!zolunit::IsManifest(name)) {
      zoldexes.push_back(name);
      o.names.emplace_back();
      expansion.namedAs.push_back(i);
      expansion.manifestOf.emplace_back();
      expansion.shards.emplace_back();
      continue;
    }
    zolunit::Manifest manifest;
    if (const std::string why = zolunit::ReadManifest(name, manifest); !why.empty()) {
      Complain(why);
      return false;
    }
    for (const zolunit::Shard& shard : manifest.shards) {
      zoldexes.push_back(zolunit::ShardPath(name, shard.zoldex));
      o.names.push_back(manifest.fields);
      expansion.namedAs.push_back(i);
      expansion.manifestOf.emplace_back(expansion.manifests.size());
      expansion.shards.push_back(shard);
    }
    expansion.manifests.push_back({name, std::move(manifest)});
  }
  o.zoldexes = std::move(zoldexes);
  return true;
}

// For each zoldex, open, the records of the shards before it in its
// collection: its record numbers start after them.
std::vector<std::int64_t> RecordsBefore(const std::vector<CollectionMember>& zoldexes,
                                        const std::vector<std::size_t>& namedAs) {
  std::vector<std::int64_t> before(zoldexes.size(), 0);
  for (std::size_t i = 1; i < zoldexes.size(); ++i) {
    const ZolHandle& previous = zoldexes[i - 1].handle;
    if (namedAs[i] == namedAs[i - 1])
      before[i] = before[i - 1] + (previous.DataFile.SeenSize() - 1) / previous.RecLen;
  }
  return before;
}

// How the zoldexes opened: all of them; not all, said; or not all, for a
// collection replaced since its manifest was read, which is to be read again.
enum class Opening { Open, Failed, ReadAgain };

// Opens every zoldex named; `unindexed` gets what is to be said of the
// records that a zoldex does not cover. When one will not open and
// `mayReadAgain`, a manifest that names other shards now than it did (a
// zolconv run replaced the collection, whose old shards it removes) asks
// for the reading again, nothing said; else each failure is said.
Opening OpenEach(std::vector<CollectionMember>& zoldexes, const Options& o, const Expansion& expansion,
                 bool mayReadAgain, std::vector<std::string>& unindexed) {
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < zoldexes.size(); ++i) {
    const zolunit::SearchOpening opened = zolunit::OpenForSearch(zoldexes[i].handle, o.zoldexes[i]);
    const std::optional<std::size_t> manifest = expansion.manifestOf[i];
    if (!opened && manifest)
      failures.push_back(zolunit::ShardOpenFailure(expansion.manifests[*manifest].path, expansion.shards[i], opened));
    else if (!opened)
      failures.push_back(opened.message);
    if (opened && opened.unindexed > 0) unindexed.push_back(Unindexed(opened, o.zoldexes[i]));
  }
  if (failures.empty()) return Opening::Open;
  const auto replaced = [](const Expansion::Read& read) { return zolunit::ShardsReplaced(read.path, read.manifest); };
  if (mayReadAgain && std::any_of(expansion.manifests.begin(), expansion.manifests.end(), replaced))
    return Opening::ReadAgain;
  for (const std::string& why : failures) Complain(why);
  return Opening::Failed;
}

// Finds the field names of the keys and the items printed, and checks them
// against each zoldex, open; false, after saying why the first that will
// not do will not.
bool FitAll(std::vector<CollectionMember>& zoldexes, Options& o) {
  for (const std::string& why : {ResolveNamedKeys(o, zoldexes), ResolvePrinted(o, zoldexes)}) {
    if (!why.empty()) {
      Complain(why);
      return false;
    }
  }
  for (std::size_t i = 0; i < zoldexes.size(); ++i) {
    const std::string error = FieldError(zoldexes[i].handle, o.zoldexes[i], o.names[i], o.printed[i], o);
    if (!error.empty()) {
      Complain(error);  // the first only: a collection's shards would each say the same
      return false;
    }
  }
  return true;
}

// Counting, the searcher threads allocate next to nothing but their handles,
// and a malloc arena of their own would cost each thread's start mapping
// calls under the process's memory lock, which the others' page faults then
// wait for: one arena serves them all. Printing, they allocate chunks of
// lines, for which one arena would make them wait for each other.
void ShareOneArenaWhenCounting(const Options& o) {
#ifdef M_ARENA_MAX
  if (o.count) mallopt(M_ARENA_MAX, 1);
#endif
}

// Search's status when the manifests are to be read again.
constexpr int ReadAgain = -1;

// Opens the zoldexes, searches them and reports; the exit status, or
// ReadAgain (when `mayReadAgain`), nothing printed, for a collection
// replaced since its manifest was read.
int Search(Options& o, std::vector<CollectionMember>& zoldexes, const Expansion& expansion, bool mayReadAgain) {
  Output out(STDOUT_FILENO);
  std::int64_t found = 0;
  std::optional<LibraryFailure> failure;
  std::vector<std::string> unindexed;
  try {
    const Opening opening = OpenEach(zoldexes, o, expansion, mayReadAgain, unindexed);
    if (opening == Opening::ReadAgain) return ReadAgain;
    if (opening == Opening::Failed || !FitAll(zoldexes, o)) return cli::ExitError;
    if (o.statistics) {
      for (std::size_t i = 0; i < zoldexes.size(); ++i) out.Append(Statistics(o.zoldexes[i], zoldexes[i].handle, o.names[i]));
      found = 1;
    } else {
      found = SearchAndPrint(zoldexes, RecordsBefore(zoldexes, expansion.namedAs), o, out);
    }
  } catch (const LibraryFailure& f) {
    failure = f;
  } catch (const zolunit::CollectionFailure& f) {
    failure = LibraryFailure{0, f.text};
  }
  if (!out.Flush()) return Zolfind.CannotWrite(" the results");
  if (failure) {
    Complain(LibraryFailureLine(failure->code, failure->text));
    return cli::ExitError;
  }
  // Records left out are an error after the results, as grep's are.
  for (const std::string& note : unindexed) Complain(note);
  if (!unindexed.empty()) return cli::ExitError;
  return found == 0 ? cli::ExitNo : cli::ExitSuccess;
}

// The readings of the manifests, the last of them under the collections'
// locks: a search whose collections are replaced again and again while it
// opens their shards then waits for the run that holds a lock, and reads
// and searches what it leaves in place.
constexpr int MostReadings = 5;

// The manifests among the names given.
std::vector<std::string> ManifestsNamed(const Options& o) {
  std::vector<std::string> manifests;
  std::copy_if(o.zoldexes.begin(), o.zoldexes.end(), std::back_inserter(manifests), zolunit::IsManifest);
  return manifests;
}

// Searches, then ends the program with the zoldexes still open: the system
// drops the mappings of a process that ends for much less than unmapping
// them, one after another, costs. A collection whose shard will not open
// because a zolconv run replaced it meanwhile is read again and searched
// as it now is, from the start: every zoldex opens before anything is
// printed, and once open it is searched whatever is removed later.
[[noreturn]] void Run(const Options& given) {
  ShareOneArenaWhenCounting(given);
  UsePresenter(SilentPresenter());
  SendRuntimeErrorsTo(2);
  CatchLibraryFailures();
  for (int reading = 1;; ++reading) {
    std::optional<zolunit::CollectionLocks> locks;
    if (reading == MostReadings) locks.emplace(ManifestsNamed(given));
    Options o = given;
    Expansion expansion;
    if (!ExpandManifests(o, expansion)) std::exit(cli::ExitError);
    std::vector<CollectionMember> zoldexes(o.zoldexes.size());
    const int status = Search(o, zoldexes, expansion, reading < MostReadings);
    if (status != ReadAgain) std::exit(status);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
  if (const auto answered = Zolfind.Answer(parsed.asked, parsed.error, UsageText())) return *answered;
  Run(parsed.options);
}
