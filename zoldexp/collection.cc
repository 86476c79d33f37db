// Every zoldex of a collection at once: see collection.h.
//
// Each shard's work runs in a child process whose standard output and error
// go to memory files of its own; the parent passes them on once the child
// has ended and every shard before it has been passed on, so that the lines
// come in the manifest's order while the shards run side by side. A child
// is killed when the parent dies (PR_SET_PDEATHSIG), so that a kill -9 of
// zoldexp stops its work too; Ctrl-C, SIGTERM and SIGHUP reach the children
// (a build then removes its new file, as a single build does), the parent
// waits for them and ends as interrupted.
#include "zoldexp/collection.h"

#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include "cli/cli.h"
#include "console/console.h"
#include "console/files.h"
#include "console/program.h"
#include "zoldexp/batch.h"
#include "zolunit/build.h"
#include "zolunit/manifest.h"
#include "zolunit/zolunit.h"

namespace {

constexpr cli::Tool Zoldexp("zoldexp");
constexpr int ExitInterrupted = 255;  // as zoldexp after Ctrl-C

// What a shard's work says: its line after "ZOLDEX: " when it is done, or
// "FILE: reason" (FILE as named from the manifest's folder) when it is not.
struct ShardSaid {
  bool done = false;
  std::string text;
};

// One shard's work, run in a child process from the manifest's folder.
struct ShardJob {
  std::string shown;  // the zoldex as named from the current folder
  std::function<ShardSaid()> work;
};

// A name written in the manifest as named from the current folder.
std::string Shown(const std::string& manifestPath, const std::string& written) {
  return zolunit::ShardPath(manifestPath, written);
}

// The cores this process may run on, at least 1.
std::size_t Cores() {
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return static_cast<std::size_t>(std::max(CPU_COUNT(&cores), 1));
}

// The signals that stop the work, and the children they are passed to.
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<bool> stopping{false};
std::unique_ptr<std::atomic<pid_t>[]> runningChildren;
std::size_t childSlots = 0;

extern "C" void PassStopOn(int signal) {
  stopping = true;
  for (std::size_t i = 0; i < childSlots; ++i)
    if (const pid_t child = runningChildren[i]; child > 0) ::kill(child, signal);
}

// Passes the stop signals on to the children while it lives; a signal the
// program was started with ignored stays ignored.
class StopSignalsPassedOn {
 public:
  explicit StopSignalsPassedOn(std::size_t jobs) {
    runningChildren = std::make_unique<std::atomic<pid_t>[]>(jobs);
    childSlots = jobs;
    struct sigaction pass {};
    pass.sa_handler = PassStopOn;
    sigemptyset(&pass.sa_mask);
    for (std::size_t i = 0; i < std::size(StopSignals); ++i) {
      ::sigaction(StopSignals[i], nullptr, &before_[i]);
      if (before_[i].sa_handler != SIG_IGN) ::sigaction(StopSignals[i], &pass, nullptr);
    }
  }
  ~StopSignalsPassedOn() { Restore(); }
  StopSignalsPassedOn(const StopSignalsPassedOn&) = delete;
  StopSignalsPassedOn& operator=(const StopSignalsPassedOn&) = delete;

  // The dispositions the program was started with (in a child, at once).
  void Restore() {
    for (std::size_t i = 0; i < std::size(StopSignals); ++i) ::sigaction(StopSignals[i], &before_[i], nullptr);
  }

 private:
  struct sigaction before_[std::size(StopSignals)] {};
};

// In the child: the work, its line, and the end.
[[noreturn]] void RunChild(const std::string& folder, const ShardJob& job) {
  console::UsePresenter(console::SilentPresenter());
  console::SendRuntimeErrorsTo(STDERR_FILENO);
  zolunit::SetFailureSink([shown = job.shown](std::int16_t code, std::string_view text) {
    Zoldexp.Complain(shown + ": " + zolunit::FailureText(code, text));
    std::_Exit(cli::ExitFailure);
  });
  if (::chdir(folder.c_str()) != 0) {
    Zoldexp.Complain(folder + ": cannot enter the manifest's folder: " + std::strerror(errno));
    std::_Exit(cli::ExitFailure);
  }
  const ShardSaid said = job.work();
  if (said.done) std::cout << job.shown << ": " << said.text << '\n' << std::flush;
  else Zoldexp.Complain(folder == "." || said.text.starts_with('/') ? said.text : folder + "/" + said.text);
  std::_Exit(said.done && std::cout ? cli::ExitSuccess : cli::ExitFailure);
}

// A shard's process and what it has said so far.
struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;  // memory files
  bool ended = false;
  int status = 0;
};

void CopyOut(int from, int to) {
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return;
      done += w;
    }
    at += n;
  }
}

// Runs the jobs, as many at once as there are cores, passing on what each
// says in the jobs' order; true when every one is done.
class ShardRunner {
 public:
  ShardRunner(std::string folder, std::vector<ShardJob> jobs)
      : folder_(std::move(folder)), jobs_(std::move(jobs)), children_(jobs_.size()), signals_(jobs_.size()) {}

  bool Run() {
    const std::size_t most = Cores();
    std::size_t next = 0, running = 0;
    while (next < jobs_.size() || running > 0) {
      if (next < jobs_.size() && running < most && !stopping) {
        if (Start(next)) ++running;
        ++next;
        PassOn();
        continue;
      }
      if (running == 0) break;
      int status = 0;
      const pid_t ended = ::wait(&status);
      if (ended < 0 && errno == EINTR) continue;
      if (ended < 0) break;
      for (std::size_t i = 0; i < children_.size(); ++i) {
        if (children_[i].pid != ended) continue;
        runningChildren[i] = 0;
        children_[i].ended = true;
        children_[i].status = status;
        --running;
      }
      PassOn();
    }
    return all_ && reported_ == jobs_.size();
  }

 private:
  // Starts job i in a child; false (and the job said failed) when it cannot.
  bool Start(std::size_t i) {
    Child& child = children_[i];
    child.out = ::memfd_create("zoldexp-out", MFD_CLOEXEC);
    child.err = ::memfd_create("zoldexp-err", MFD_CLOEXEC);
    std::cout.flush();
    const pid_t parent = ::getpid();
    child.pid = child.out >= 0 && child.err >= 0 ? ::fork() : -1;
    if (child.pid == 0) {
      signals_.Restore();
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) std::_Exit(cli::ExitFailure);
      if (::dup2(child.out, STDOUT_FILENO) < 0 || ::dup2(child.err, STDERR_FILENO) < 0) std::_Exit(cli::ExitFailure);
      RunChild(folder_, jobs_[i]);
    }
    if (child.pid > 0) {
      runningChildren[i] = child.pid;
      return true;
    }
    Zoldexp.Complain(jobs_[i].shown + ": cannot start its work: " + std::strerror(errno));
    child.ended = true;
    child.status = -1;
    return false;
  }

  // Passes on what the ended jobs said, in order, up to the first still
  // running.
  void PassOn() {
    while (reported_ < jobs_.size() && children_[reported_].ended) {
      Child& child = children_[reported_];
      if (child.out >= 0) CopyOut(child.out, STDOUT_FILENO), ::close(child.out);
      if (child.err >= 0) CopyOut(child.err, STDERR_FILENO), ::close(child.err);
      const bool done = child.status == 0;
      if (child.pid > 0 && WIFSIGNALED(child.status) && !stopping)
        Zoldexp.Complain(jobs_[reported_].shown + ": its work was ended by signal " +
                         std::to_string(WTERMSIG(child.status)) + " (" + strsignal(WTERMSIG(child.status)) + ")");
      all_ = all_ && done;
      ++reported_;
    }
  }

  const std::string folder_;
  const std::vector<ShardJob> jobs_;
  std::vector<Child> children_;
  StopSignalsPassedOn signals_;
  std::size_t reported_ = 0;
  bool all_ = true;
};

// Runs the jobs from the manifest's folder; the exit status.
int RunJobs(const std::string& manifestPath, std::vector<ShardJob> jobs) {
  ShardRunner runner(console::FolderOf(manifestPath), std::move(jobs));
  const bool all = runner.Run();
  if (stopping) {
    Zoldexp.Complain(manifestPath +
                     ": interrupted; the shards not reported keep their zoldexes as they were, or indexed in part"
                     " until the next --append");
    return ExitInterrupted;
  }
  return all ? cli::ExitSuccess : cli::ExitFailure;
}

// Builds one shard, from the manifest's folder, for `keySpec` ("": the one
// its zoldex has).
ShardSaid BuildShard(const zolunit::Shard& shard, std::string keySpec) {
  const auto failed = [&](const std::string& why) { return ShardSaid{false, shard.zoldex + ": " + why}; };
  if (shard.data.size() > 40 || shard.zoldex.size() > 40)
    return failed("a shard's names are at most 40 characters for a zoldex's header");
  if (keySpec.empty()) {
    zolunit::ZolHandle h;
    const zolunit::SearchOpening opened = zolunit::OpenForSearch(h, shard.zoldex);
    if (!opened && opened.failure == zolunit::SearchOpenFailure::Zoldex)
      return failed(opened.message + " (a first build needs a key spec: zoldexp MANIFEST KEYSPEC)");
    if (!opened) return failed(opened.message);
    keySpec = zolunit::KeySpecOf(h);
    zolunit::CloseFiles(h);
  }
  zolunit::BuildProgress silent;
  if (const auto failure = zolunit::BuildZoldex({shard.data, shard.zoldex, keySpec, ""}, silent))
    return failed(failure->FullText());
  return {true, "built"};
}

// What a batch says: how many records it indexed, or the file it could not
// use and why.
ShardSaid Said(const BatchRun& run, const char* indexed) {
  if (!run.file.empty()) return {false, run.file + ": " + run.reason};
  const std::int32_t n = run.outcome.count;
  if (n == 0) return {true, "no records to index"};
  return {true, std::to_string(n) + (n == 1 ? " record " : " records ") + indexed};
}

// Whether the collection lock is held; says why not.
bool Held(const zolunit::CollectionLock& lock) {
  if (!lock.Failure().empty()) Zoldexp.Complain(lock.Failure());
  return lock.Failure().empty();
}

// Reads the manifest, or says why not.
bool Read(const std::string& manifestPath, zolunit::Manifest& manifest) {
  const std::string why = zolunit::ReadManifest(manifestPath, manifest);
  if (!why.empty()) Zoldexp.Complain(why);
  return why.empty();
}

// The key spec of the first shard whose zoldex opens; "" when none does.
std::string CollectionKeySpec(const std::string& manifestPath, const zolunit::Manifest& manifest) {
  for (const zolunit::Shard& shard : manifest.shards) {
    zolunit::ZolHandle h;
    if (!zolunit::OpenForSearch(h, Shown(manifestPath, shard.zoldex))) continue;
    std::string keySpec = zolunit::KeySpecOf(h);
    zolunit::CloseFiles(h);
    return keySpec;
  }
  return "";
}

}  // namespace

int BuildCollection(const std::string& manifestPath, const std::string& keySpec) {
  const zolunit::CollectionLock lock(manifestPath);  // no other manifest put in place before this one's writing
  if (!Held(lock)) return cli::ExitFailure;
  zolunit::Manifest manifest;
  if (!Read(manifestPath, manifest)) return cli::ExitFailure;
  std::vector<ShardJob> jobs;
  for (const zolunit::Shard& shard : manifest.shards)
    jobs.push_back({Shown(manifestPath, shard.zoldex), [shard, keySpec] { return BuildShard(shard, keySpec); }});
  if (const int status = RunJobs(manifestPath, std::move(jobs)); status != cli::ExitSuccess) return status;
  if (const std::string why = zolunit::WriteManifest(manifestPath, manifest); !why.empty()) {
    Zoldexp.Complain(why);
    return cli::ExitFailure;
  }
  return cli::ExitSuccess;
}

int AppendToCollection(const std::string& manifestPath) {
  const zolunit::CollectionLock lock(manifestPath);  // the shards read stay the collection's
  if (!Held(lock)) return cli::ExitFailure;
  zolunit::Manifest manifest;
  if (!Read(manifestPath, manifest)) return cli::ExitFailure;
  const std::string keySpec = CollectionKeySpec(manifestPath, manifest);
  std::vector<ShardJob> jobs;
  for (const zolunit::Shard& shard : manifest.shards) {
    std::error_code error;
    const bool built = std::filesystem::exists(Shown(manifestPath, shard.zoldex), error);
    jobs.push_back({Shown(manifestPath, shard.zoldex), [shard, keySpec, built] {
                      if (!built) return BuildShard(shard, keySpec);
                      zolunit::BatchProgress quiet;
                      return Said(AppendBatch(shard.zoldex, quiet), "indexed");
                    }});
  }
  return RunJobs(manifestPath, std::move(jobs));
}

int ReindexInCollection(const std::string& list, const std::string& manifestPath) {
  const auto ranges = ParseRecordRanges(list, std::numeric_limits<std::int32_t>::max());
  if (!ranges) {
    Zoldexp.Complain(list + ": not a list of record numbers and ranges such as 5,17-20");
    return cli::ExitFailure;
  }
  const zolunit::CollectionLock lock(manifestPath);  // the shards read, and their numbers, stay the collection's
  if (!Held(lock)) return cli::ExitFailure;
  zolunit::Manifest manifest;
  if (!Read(manifestPath, manifest)) return cli::ExitFailure;
  std::vector<zolunit::CollectionMember> members;
  std::vector<std::int64_t> records;
  if (const std::string why = zolunit::OpenShards(manifestPath, manifest, members, &records); !why.empty()) {
    Zoldexp.Complain(why);
    return cli::ExitFailure;
  }
  members.clear();
  std::int64_t total = 0;
  for (const std::int64_t n : records) total += n;
  for (const RecordRange& range : *ranges) {
    if (range.last <= total) continue;
    Zoldexp.Complain(manifestPath + ": the collection holds no record " + std::to_string(range.last) +
                     " (it holds " + std::to_string(total) + (total == 1 ? " record)" : " records)"));
    return cli::ExitFailure;
  }
  std::vector<ShardJob> jobs;
  std::int64_t before = 0;  // the records of the shards before this one
  for (std::size_t s = 0; s < manifest.shards.size(); before += records[s], ++s) {
    std::vector<std::int32_t> local;
    for (const RecordRange& range : *ranges)
      for (std::int64_t r = std::max(range.first, before + 1); r <= std::min(range.last, before + records[s]); ++r)
        local.push_back(static_cast<std::int32_t>(r - before));
    if (local.empty()) continue;
    const zolunit::Shard& shard = manifest.shards[s];
    jobs.push_back({Shown(manifestPath, shard.zoldex), [shard, local] {
                      zolunit::BatchProgress quiet;
                      return Said(ReindexBatch(local, shard.zoldex, quiet), "indexed again");
                    }});
  }
  return RunJobs(manifestPath, std::move(jobs));
}
