// Building a collection's zoldexes side by side: see collection.h.
#include "zoldexp/collection.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/cli.h"
#include "console/console.h"
#include "console/program.h"
#include "zolunit/build.h"
#include "zolunit/manifest.h"
#include "zolunit/zolunit.h"

namespace {

constexpr cli::Tool Zoldexp("zoldexp");

// The key spec of the zoldex open in `h`: its zol fields as from-to ranges.
std::string KeySpecOf(const zolunit::ZolHandle& h) {
  std::string spec;
  for (int f = 0; f < zolunit::ZolFields && h.FieldStart[f] != 0; ++f) {
    if (!spec.empty()) spec += ',';
    spec += std::to_string(h.FieldStart[f]);
    spec += '-';
    spec += std::to_string(h.FieldEnd[f]);
  }
  return spec;
}

// In the child: builds one shard, from the manifest's folder; "" or why not.
std::string BuildShard(const zolunit::Shard& shard, std::string keySpec) {
  if (shard.data.size() > 40 || shard.zoldex.size() > 40)
    return "a shard's names are at most 40 characters for a zoldex's header";
  if (keySpec.empty()) {
    zolunit::ZolHandle h;
    const zolunit::SearchOpening opened = zolunit::OpenForSearch(h, shard.zoldex);
    if (!opened) return opened.message + " (a first build needs a key spec: zoldexp MANIFEST KEYSPEC)";
    keySpec = KeySpecOf(h);
    zolunit::CloseFiles(h);
  }
  zolunit::BuildProgress silent;
  if (const auto failure = zolunit::BuildZoldex({shard.data, shard.zoldex, keySpec, ""}, silent))
    return zolunit::FailureText(failure->code, failure->text);
  return "";
}

// Starts the build of `shard` in a process of its own; its id, or -1.
pid_t StartShard(const std::string& folder, const zolunit::Shard& shard, const std::string& keySpec) {
  std::cout.flush();
  const pid_t child = ::fork();
  if (child != 0) return child;
  console::UsePresenter(console::SilentPresenter());
  console::SendRuntimeErrorsTo(STDERR_FILENO);
  const std::string shown = folder == "." ? shard.zoldex : folder + "/" + shard.zoldex;
  zolunit::SetFailureSink([shown](std::int16_t code, std::string_view text) {
    Zoldexp.Complain(shown + ": " + zolunit::FailureText(code, text));
    std::_Exit(cli::ExitFailure);
  });
  if (::chdir(folder.c_str()) != 0) {
    Zoldexp.Complain(folder + ": cannot enter the manifest's folder");
    std::_Exit(cli::ExitFailure);
  }
  const std::string why = BuildShard(shard, keySpec);
  if (!why.empty()) Zoldexp.Complain(shown + ": " + why);
  else std::cout << shown << ": built\n" << std::flush;
  std::_Exit(why.empty() ? cli::ExitSuccess : cli::ExitFailure);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int BuildCollection(const std::string& manifestPath, const std::string& keySpec) {
  const zolunit::CollectionLock lock(manifestPath);  // no other manifest put in place before this one's writing
  if (!lock.Failure().empty()) {
    Zoldexp.Complain(lock.Failure());
    return cli::ExitFailure;
  }
  zolunit::Manifest manifest;
  if (const std::string why = zolunit::ReadManifest(manifestPath, manifest); !why.empty()) {
    Zoldexp.Complain(why);
    return cli::ExitFailure;
  }
  const std::string folder = FolderOf(manifestPath);
  const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  std::size_t next = 0, running = 0;
  bool all = true;
  while (next < manifest.shards.size() || running > 0) {
    if (next < manifest.shards.size() && running < static_cast<std::size_t>(cores)) {
      if (StartShard(folder, manifest.shards[next++], keySpec) < 0) {
        Zoldexp.Complain("cannot start a build: " + std::string(std::strerror(errno)));
        all = false;
        next = manifest.shards.size();
      } else {
        ++running;
      }
      continue;
    }
    int status = 0;
    if (::wait(&status) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    --running;
    all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!all) return cli::ExitFailure;
  if (const std::string why = zolunit::WriteManifest(manifestPath, manifest); !why.empty()) {
    Zoldexp.Complain(why);
    return cli::ExitFailure;
  }
  return cli::ExitSuccess;
}
