// Whole-file replacement: a target replaced whole, keeping what the file is
// (mode, owner, links); the refusals of Begin; and, in forked children with
// a system call made to fail or a signal sent, an old file left byte for
// byte and nothing beside it, or the new file whole where an interrupted
// call was only retried.
#include "console/replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "testing/refused_call.h"
#include "testing/run_program.h"

using console::Replacement;
using console::ReplacementFailure;
using console::ReplacementRules;
using Step = ReplacementFailure::Step;

namespace {

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

void WriteAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Replaces `target` with `bytes`: "" when the new file is in place, else
// the failed step's number and its reason.
std::string Replace(const std::string& target, const std::string& bytes, ReplacementRules rules = {}) {
  Replacement replacement;
  if (!replacement.Begin(target, std::move(rules)))
    return std::to_string(static_cast<int>(replacement.Failure().step)) + " " + replacement.Failure().reason;
  WriteAll(replacement.Descriptor(), bytes);
  if (replacement.Install()) return "";
  return std::to_string(static_cast<int>(replacement.Failure().step)) + " " + replacement.Failure().reason;
}

std::string Expected(Step step, const std::string& reason) {
  return std::to_string(static_cast<int>(step)) + " " + reason;
}

// What `work` returns, run in a forked child (which may then be filtered or
// signalled without harm to the test).
std::string InChild(const std::function<std::string()>& work) {
  int channel[2];
  EXPECT_EQ(::pipe(channel), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    const std::string said = work();
    const bool written = ::write(channel[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(channel[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? said : "ended by signal " + std::to_string(WTERMSIG(status));
}

TEST(Replacement, ReplacesTheFileALinkLeadsToKeepingItsModeOwnerAndGroup) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("real"));
  dir.Write("real/file", "old");
  ASSERT_EQ(::chmod(dir.File("real/file").c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir.File("real/file").c_str(), 1234, 5678), 0);
  }
  std::filesystem::create_symlink("real/file", dir.File("link"));
  EXPECT_EQ(Replace(dir.File("link"), "new"), "");
  EXPECT_EQ(dir.Read("real/file"), "new");
  EXPECT_EQ(std::filesystem::read_symlink(dir.File("link")), "real/file");
  struct stat info {};
  ASSERT_EQ(::stat(dir.File("real/file").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(info.st_uid * 10000 + info.st_gid, 1234u * 10000 + 5678u);
  }
  // A new file: a new file's mode under the umask, named or not.
  for (const bool unnamed : {true, false}) {
    const mode_t mask = ::umask(027);
    ReplacementRules rules;
    rules.unnamed = unnamed;
    EXPECT_EQ(Replace(dir.File("fresh"), "made", rules), "");
    ::umask(mask);
    ASSERT_EQ(::stat(dir.File("fresh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Read("fresh"), "made");
    std::filesystem::remove(dir.File("fresh"));
  }
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"real", "link"}));
  EXPECT_EQ(Entries(dir.File("real")), (std::set<std::string>{"file"}));
}

TEST(Replacement, BeginRefusesWhatMustNotBeReplaced) {
  TempDir dir;
  dir.Write("file", "old");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.File("folder"));
  std::filesystem::create_hard_link(dir.File("file"), dir.File("same"));
  std::filesystem::create_symlink("loop", dir.File("loop"));
  const int input = ::open(dir.File("file").c_str(), O_RDONLY);
  ASSERT_GE(input, 0);
  ReplacementRules protecting;
  protecting.protectedFile = input;
  protecting.protectedReason = "the input";
  ReplacementRules judging;
  judging.whyKept = [](int fd) {
    char first = 0;
    return ::pread(fd, &first, 1, 0) == 1 && first == 'o' ? "an old one" : "";
  };
  const struct {
    const char* name;
    ReplacementRules rules;
    std::string said;
  } cases[] = {
      {"fifo", {}, Expected(Step::Target, "not a regular file")},
      {"folder", {}, Expected(Step::Target, "not a regular file")},
      {"same", protecting, Expected(Step::Target, "the input")},
      {"file", judging, Expected(Step::Target, "an old one")},
      {"loop", {}, Expected(Step::Target, "Too many levels of symbolic links")},
      {"none/file", {}, Expected(Step::Create, "No such file or directory")},
  };
  for (const auto& c : cases) EXPECT_EQ(Replace(dir.File(c.name), "new", c.rules), c.said) << c.name;
  ::close(input);
  EXPECT_EQ(dir.Read("file"), "old");
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"file", "fifo", "folder", "same", "loop"}));
}

// In a sticky folder that others may write, a link is followed only when
// the folder's owner or the caller owns it: another user's link there could
// lead to any file the caller may write.
TEST(Replacement, InAStickyFolderOnlyTheFolderOwnersOrTheCallersLinksAreFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's link needs root";
  TempDir dir;
  dir.Write("guarded", "root's");
  std::filesystem::create_directory(dir.File("shared"));
  ASSERT_EQ(::chmod(dir.File("shared").c_str(), 01777), 0);
  const struct {
    uid_t folderOwner, linkOwner;
    bool followed;
  } cases[] = {{0, 4321, false}, {4321, 4321, true}, {4321, 0, true}, {4321, 5555, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.folderOwner) + " " + std::to_string(c.linkOwner));
    ASSERT_EQ(::chown(dir.File("shared").c_str(), c.folderOwner, 0), 0);
    std::filesystem::create_symlink(dir.File("guarded"), dir.File("shared/link"));
    ASSERT_EQ(::lchown(dir.File("shared/link").c_str(), c.linkOwner, 0), 0);
    EXPECT_EQ(Replace(dir.File("shared/link"), "new"),
              c.followed ? "" : Expected(Step::Target, "a symbolic link in a folder that others can write, owned by "
                                                       "neither the folder's owner nor you"));
    EXPECT_EQ(dir.Read("guarded"), c.followed ? "new" : "root's");
    EXPECT_EQ(Entries(dir.File("shared")), (std::set<std::string>{"link"}));
    dir.Write("guarded", "root's");
    std::filesystem::remove(dir.File("shared/link"));
  }
}

// A system call of Install failing at its first call: the old file stays as
// it was, with its mode, and nothing is left beside it, named or unnamed; an
// interrupted sync is only tried again.
TEST(Replacement, AFailedCallLeavesTheOldFileAndAnInterruptedOneIsRetried) {
  const struct {
    const char* call;
    long number;
    int error;
    std::string said;
  } cases[] = {
      {"fsync", __NR_fsync, EIO, Expected(Step::Sync, "Input/output error")},
      {"fsync", __NR_fsync, EINTR, ""},
      {"stat", __NR_newfstatat, EIO, Expected(Step::Identity, "Input/output error")},
      {"close", __NR_close, EIO, Expected(Step::Sync, "Input/output error")},
      {"linkat", __NR_linkat, EIO, Expected(Step::Install, "Input/output error")},
      {"rename", __NR_rename, EIO, Expected(Step::Install, "Input/output error")},
  };
  for (const auto& c : cases)
    for (const bool unnamed : {true, false}) {
      if (!unnamed && c.number == __NR_linkat) continue;  // a named file is never linked
      SCOPED_TRACE(std::string(c.call) + " " + std::strerror(c.error) + (unnamed ? " unnamed" : " named"));
      TempDir dir;
      dir.Write("file", "old");
      ASSERT_EQ(::chmod(dir.File("file").c_str(), 0640), 0);
      const std::string said = InChild([&] {
        Replacement replacement;
        ReplacementRules rules;
        rules.unnamed = unnamed;
        if (!replacement.Begin(dir.File("file"), rules)) return std::string("Begin failed");
        if (::write(replacement.Descriptor(), "new", 3) != 3) return std::string("write failed");
        if (!RefuseNthSystemCall(static_cast<int>(c.number), c.error, 1)) return std::string("no filter");
        if (replacement.Install()) return std::string();
        return Expected(replacement.Failure().step, replacement.Failure().reason);
      });
      EXPECT_EQ(said, c.said);
      EXPECT_EQ(dir.Read("file"), said.empty() ? "new" : "old");
      struct stat info {};
      ASSERT_EQ(::stat(dir.File("file").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0640u);
      EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"file"}));
    }
}

// A termination signal while a named new file exists removes it; the old
// file stays. One held back until the new file is on disk gives it up.
TEST(Replacement, ASignalLeavesTheOldFileAndNothingBeside) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    TempDir dir;
    dir.Write("file", "old");
    const std::string said = InChild([&] {
      Replacement replacement;
      ReplacementRules rules;
      rules.unnamed = unnamed;
      if (!replacement.Begin(dir.File("file"), rules)) return std::string("Begin failed");
      ::raise(SIGTERM);
      return std::string("not ended");
    });
    EXPECT_EQ(said, "ended by signal " + std::to_string(SIGTERM));
    EXPECT_EQ(dir.Read("file"), "old");
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"file"}));
    ReplacementRules givingUp;
    givingUp.unnamed = unnamed;
    givingUp.giveUp = [] { return true; };
    EXPECT_EQ(Replace(dir.File("file"), "new", givingUp), Expected(Step::Sync, "Interrupted system call"));
    EXPECT_EQ(dir.Read("file"), "old");
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"file"}));
  }
}

// A target that no file had at Begin (or before it, as its caller knew) is
// not renamed over a file that another program made meanwhile.
TEST(Replacement, ANewTargetIsNotRenamedOverAFileMadeMeanwhile) {
  for (const bool knownAbsent : {false, true}) {
    SCOPED_TRACE(knownAbsent ? "absent before Begin" : "absent at Begin");
    TempDir dir;
    if (knownAbsent) dir.Write("file", "theirs");
    ReplacementRules rules;
    rules.absentBefore = knownAbsent;
    Replacement replacement;
    ASSERT_TRUE(replacement.Begin(dir.File("file"), rules));
    WriteAll(replacement.Descriptor(), "mine");
    dir.Write("file", "theirs");
    EXPECT_FALSE(replacement.Install());
    EXPECT_TRUE(replacement.Failure().madeMeanwhile);
    EXPECT_EQ(dir.Read("file"), "theirs");
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"file"}));
  }
}

}  // namespace
