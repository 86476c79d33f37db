// Files of the run-time: the name rules, the channel operations and their
// failure stops.
#include "console/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/program.h"
#include "testing/console.h"
#include "testing/run_program.h"

namespace console {

namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
  TempDir dir;
};

TEST_F(Files, ResolveNameDropsTrailingBlanksAndIgnoresLetterCaseOnlyWhenNoNameMatches) {
  std::filesystem::create_directory(dir.File("Sub"));
  std::filesystem::create_directory(dir.File("Two"));
  std::filesystem::create_directory(dir.File("TWO"));
  dir.Write("data.txt", "d");
  dir.Write("Sub/Data.Zol", "z");
  dir.Write("Both.txt", "1");
  dir.Write("BOTH.TXT", "2");
  dir.Write("Two/x", "3");
  struct Case { std::string name, path; bool ambiguous = false; };
  const Case cases[] = {
      {"data.txt", "data.txt"},
      {"data.txt   ", "data.txt"},
      {"DATA.TXT", "data.txt"},
      {"sub/DATA.ZOL  ", "Sub/Data.Zol"},
      {"Both.txt", "Both.txt"},            // the exact name wins
      {"BOTH.TXT", "BOTH.TXT"},
      {"both.txt", "both.txt", true},      // two fold to it: no guess
      {"two/x", "two/x", true},            // ... in a folder part too
      {"Two/x", "Two/x"},
      {"NEW.ZOL", "NEW.ZOL"},              // no such file: the name as given
      {"SUB/New.Zol", "Sub/New.Zol"},      // ... in the folder that exists
      {"NOSUCH/data.txt", "NOSUCH/data.txt"},
      {"data.txt/x", "data.txt/x"},
  };
  for (const Case& c : cases) {
    const ResolvedName resolved = ResolveName(dir.File(c.name));
    EXPECT_EQ(resolved.path, dir.File(c.path)) << c.name;
    EXPECT_EQ(resolved.ambiguous, c.ambiguous) << c.name;
  }
  EXPECT_EQ(ResolveName("   ").path, "");
}

// Only regular files become channels: a folder, a FIFO without a writer (an
// open for reading would wait for one) and an ambiguous name are refused at
// once, with the reason, and a FIFO given to Create is not written to.
TEST_F(Files, OpenAndCreateTakeOnlyRegularFilesAndSayWhyNot) {
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.File("folder"));
  dir.Write("Twice", "1");
  dir.Write("TWICE", "2");
  struct Case { std::string name; OpenFailure failure; };
  const Case cases[] = {
      {"fifo", OpenFailure::NotRegular},
      {"FOLDER", OpenFailure::NotRegular},
      {"twice", OpenFailure::Ambiguous},
      {"none", OpenFailure::System},
  };
  for (const Case& c : cases) {
    File f;
    for (const Access access : {Access::ReadOnly, Access::ReadWrite}) {
      EXPECT_FALSE(f.Open(dir.File(c.name), access)) << c.name;
      EXPECT_EQ(f.LastOpenFailure(), c.failure) << c.name;
      EXPECT_FALSE(f.IsOpen());
    }
    if (c.failure == OpenFailure::System) continue;  // Create makes it
    EXPECT_FALSE(f.Create(dir.File(c.name))) << c.name;
    EXPECT_EQ(f.LastOpenFailure(), c.failure) << c.name;
  }
  EXPECT_EQ(Describe(OpenFailure::NotRegular), "not a regular file");
  File f;
  ASSERT_TRUE(f.Open(dir.File("Twice")));
  EXPECT_EQ(f.LastOpenFailure(), OpenFailure::None);
  EXPECT_EQ(::fcntl(f.Descriptor(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(Files, OpenFindsAnExistingFileForReadingAndWriting) {
  dir.Write("data.txt", "abcdef");
  File f;
  ASSERT_TRUE(f.Open(dir.File("DATA.TXT ")));
  EXPECT_EQ(f.Size(), 6);
  std::uint8_t buffer[4];
  EXPECT_EQ(f.ReadBlock(buffer), 4);
  EXPECT_EQ(std::string(buffer, buffer + 4), "abcd");
  EXPECT_EQ(f.ReadBlock(buffer), 2);  // short at the end: no failure
  EXPECT_EQ(f.ReadBlock(buffer), 0);
  f.Seek(1);
  EXPECT_EQ(f.WriteBlock(Bytes("XY")), 2);
  EXPECT_EQ(f.WriteTo(10, Bytes("!")), 1);
  EXPECT_EQ(f.ReadFrom(0, buffer), 4);
  EXPECT_EQ(std::string(buffer, buffer + 4), "aXYd");
  EXPECT_EQ(f.ReadBlock(buffer), 4);  // ReadFrom and WriteTo left the position at 3
  EXPECT_EQ(std::string(buffer, buffer + 4), std::string("def\0", 4));
  EXPECT_EQ(f.Size(), 11);
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(dir.Read("data.txt"), std::string("aXYdef\0\0\0\0!", 11));

  File missing;
  EXPECT_FALSE(missing.Open(dir.File("none.txt")));
  EXPECT_FALSE(missing.IsOpen());
}

TEST_F(Files, CreateEmptiesTheFileThatTheNameMeansOrMakesANewOne) {
  dir.Write("data.zol", "old contents");
  File f;
  ASSERT_TRUE(f.Create(dir.File("DATA.ZOL")));
  EXPECT_EQ(f.Size(), 0);
  f.WriteBlock(Bytes("new"));
  f.Close();
  EXPECT_EQ(dir.Read("data.zol"), "new");
  ASSERT_TRUE(f.Create(dir.File("Fresh.ZOL  ")));
  f.Close();
  EXPECT_TRUE(std::filesystem::exists(dir.File("Fresh.ZOL")));
  EXPECT_FALSE(f.Create(dir.File("nosuch/x")));
}

TEST_F(Files, MovingAFileMovesItsChannel) {
  dir.Write("a", "abc");
  File f;
  ASSERT_TRUE(f.Open(dir.File("a")));
  File g = std::move(f);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(g.Size(), 3);
}

// Reading in place must give what the channel gives, byte for byte and count
// for count, whatever another channel did to the file since the last read:
// rewritten bytes, growth (past the first mapping too), and shortening to
// the middle of a page (mapped bytes there read as zero) or to fewer pages
// (mapped bytes there fault).
TEST_F(Files, ReadMappedReadsWhatReadFromReadsAfterEveryChange) {
  const std::string start(3 * 4096, 'a');
  dir.Write("f", start);
  File f, other;
  ASSERT_TRUE(f.Open(dir.File("f")));
  ASSERT_TRUE(other.Open(dir.File("f")));
  const auto append = [&](std::int64_t bytes) {
    const std::string tail(static_cast<std::size_t>(bytes - 1), 'b');
    EXPECT_EQ(other.WriteTo(other.Size(), Bytes(tail + "c")), bytes);
  };
  const auto shorten = [&](off_t size) { ASSERT_EQ(::ftruncate(other.Descriptor(), size), 0); };
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"as written", [] {}},
      {"rewritten", [&] { EXPECT_EQ(other.WriteTo(4090, Bytes("0123456789")), 10); }},
      {"grown by a little", [&] { append(100); }},
      {"grown past the first mapping", [&] { append(std::int64_t{3} << 20); }},
      {"cut inside a page", [&] { shorten(2 * 4096 + 5); }},
      {"cut to one page", [&] { shorten(100); }},
      {"grown again", [&] { append(9000); }},
      {"emptied", [&] { shorten(0); }},
  };
  for (const auto& [name, change] : changes) {
    change();
    const std::int64_t size = other.Size();
    for (const std::int64_t at : {std::int64_t{0}, std::int64_t{4085}, std::int64_t{2 * 4096 - 3},
                                  size - 40, size - 20, size, size + 4096}) {
      std::array<std::uint8_t, 40> mapped{}, read{};
      const std::int64_t count = f.ReadFrom(std::max<std::int64_t>(at, 0), read);
      EXPECT_EQ(f.ReadMapped(std::max<std::int64_t>(at, 0), mapped), count) << name << " at " << at;
      EXPECT_EQ(mapped, read) << name << " at " << at;
    }
  }
}

// Asking whether bytes are in memory does not bring them in: the pages of an
// evicted file stay out, as the system's own count of them says.
TEST_F(Files, InMemoryDoesNotReadWhatItAsksAbout) {
  dir.Write("f", std::string(64 * 1024, 'x'));
  File f;
  ASSERT_TRUE(f.Open(dir.File("f"), Access::ReadOnly));
  ASSERT_EQ(::fdatasync(f.Descriptor()), 0);
  ASSERT_EQ(::posix_fadvise(f.Descriptor(), 0, 0, POSIX_FADV_DONTNEED), 0);
  const auto resident = [&] {
    const std::size_t length = 64 * 1024;
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, f.Descriptor(), 0);
    EXPECT_NE(mapping, MAP_FAILED);
    std::vector<unsigned char> pages(length / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(::mincore(mapping, length, pages.data()), 0);
    ::munmap(mapping, length);
    return std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
  };
  if (resident() != 0) GTEST_SKIP() << "files here stay in memory";
  EXPECT_FALSE(f.InMemory(40000, 512));
  // A read started by the asking would show within a few milliseconds; the
  // test never waits for its pass, only for a fault to show.
  for (int look = 0; look < 20 && resident() == 0; ++look) ::usleep(5000);
  EXPECT_EQ(resident(), 0);
  std::vector<std::uint8_t> block(512);
  f.ReadFrom(40000, block);
  EXPECT_TRUE(f.InMemory(40000, 512));
}

// A batch reads each range as ReadFrom does, however many there are (more
// than a queue holds), short at the file's end, the rest of the buffer as it
// was, and gives the same count; a fetched range comes into memory. Where reads cannot be batched
// (Run false) nothing is read.
TEST_F(Files, ReadBatchReadsEveryRangeOrNone) {
  std::string bytes(300000, ' ');
  for (std::size_t n = 0; n < bytes.size(); ++n) bytes[n] = static_cast<char>('a' + n * 7 % 26);
  dir.Write("f", bytes);
  File f;
  ASSERT_TRUE(f.Open(dir.File("f"), Access::ReadOnly));
  ASSERT_EQ(::fdatasync(f.Descriptor()), 0);
  ASSERT_EQ(::posix_fadvise(f.Descriptor(), 0, 0, POSIX_FADV_DONTNEED), 0);
  f.ReadsScattered();  // so that the reads bring in only their own pages
  const bool evicted = !f.InMemory(290000, 1);  // not on a file system that keeps all in memory

  struct Range {
    std::int64_t offset;
    std::vector<std::uint8_t> buffer;
    std::int64_t got = -2;
  };
  std::vector<Range> ranges;
  for (std::int64_t n = 0; n < 700; ++n) ranges.push_back({n * 397 % 280000, std::vector<std::uint8_t>(1 + n % 50, '#')});
  ranges.push_back({299990, std::vector<std::uint8_t>(40, '#')});  // 10 bytes before the end
  ranges.push_back({400000, std::vector<std::uint8_t>(8, '#')});   // past it
  ReadBatch batch;
  for (Range& r : ranges) batch.Read(f, r.offset, r.buffer, &r.got);
  batch.Fetch(f, 289000, 5000);
  const bool ran = batch.Run();
  for (const Range& r : ranges) {
    std::vector<std::uint8_t> want(r.buffer.size(), '#');
    const std::int64_t count = ran ? f.ReadFrom(r.offset, want) : -1;
    ASSERT_EQ(r.buffer, want) << "at " << r.offset;
    ASSERT_EQ(r.got, count) << "at " << r.offset;  // short ones too: 10 bytes, and none past the end
  }
  if (ran && evicted) {
    EXPECT_TRUE(f.InMemory(290000, 1));
  }
}

// A batch started while another of the thread's is under way reads as well,
// and so do both after: each completion goes to its own batch.
TEST_F(Files, ReadBatchesUnderWayAtOnceEachReadTheirOwn) {
  dir.Write("f", "0123456789abcdefghij");
  File f;
  ASSERT_TRUE(f.Open(dir.File("f"), Access::ReadOnly));
  std::array<std::uint8_t, 4> a{}, b{}, c{};
  ReadBatch first, second, third;
  first.Read(f, 2, a);
  second.Read(f, 10, b);
  third.Read(f, 16, c);
  const bool batched = first.Start();
  EXPECT_EQ(second.Run(), batched);
  first.Wait();
  EXPECT_EQ(third.Run(), batched);
  const auto text = [](const std::array<std::uint8_t, 4>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  if (batched) {
    EXPECT_EQ(text(a) + text(b) + text(c), "2345abcdghij");
  }
}

// The exit code and the failure line of an operation that must stop.
struct Stop {
  int code = -1;
  std::string line;
};

Stop StopOf(const std::function<void()>& operation) {
  Stop stop;
  stop.line = CaptureOutput(1, [&] {
    try {
      operation();
    } catch (const ProgramExit& e) {
      stop.code = e.code;
    }
  });
  return stop;
}

TEST_F(Files, EveryOperationOnAClosedChannelStopsWith103) {
  std::uint8_t buffer[1];
  const std::vector<std::pair<std::string, std::function<void(File&)>>> operations = {
      {"Seek", [](File& f) { f.Seek(0); }},
      {"ReadBlock", [&](File& f) { f.ReadBlock(buffer); }},
      {"WriteBlock", [](File& f) { f.WriteBlock(Bytes("x")); }},
      {"ReadFrom", [&](File& f) { f.ReadFrom(0, buffer); }},
      {"ReadMapped", [&](File& f) { f.ReadMapped(0, buffer); }},
      {"WriteTo", [](File& f) { f.WriteTo(0, Bytes("x")); }},
      {"Size", [](File& f) { f.Size(); }},
      {"Close", [](File& f) { f.Close(); }},
      {"ReadBatch", [](File& f) { ReadBatch().Fetch(f, 0, 1); }},
  };
  for (const auto& [name, operation] : operations) {
    File closed;
    const Stop stop = StopOf([&closed, &run = operation] { run(closed); });
    EXPECT_EQ(stop.code, 103) << name;
    EXPECT_EQ(stop.line, "Runtime error 103 at " + name + ".\n");
  }
}

TEST_F(Files, AReadThatFailsStopsWith100AndAWriteWith101) {
  // A channel whose descriptor has become a folder's: the system refuses
  // both reads and writes at an offset.
  dir.Write("data", "abc");
  File f;
  ASSERT_TRUE(f.Open(dir.File("data")));
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(::dup2(folder, f.Descriptor()), 0);
  ::close(folder);
  std::uint8_t buffer[8];
  EXPECT_EQ(StopOf([&] { f.ReadBlock(buffer); }).code, 100);
  EXPECT_EQ(StopOf([&] { f.WriteBlock(Bytes("x")); }).code, 101);
  EXPECT_EQ(StopOf([&] { f.WriteBlock(Bytes("x")); }).line, "Runtime error 101 at WriteBlock.\n");
}

TEST_F(Files, TextFileWritesTextsCharactersAndCrLfLineEnds) {
  TextFile t;
  t.Create(dir.File("ZOLDEMO.TXT"));
  t.Write("first");
  t.WriteLineEnd();
  t.WriteChar('\x1a');
  t.Write(std::string(5000, 'x'));
  t.Close();
  EXPECT_EQ(dir.Read("ZOLDEMO.TXT"), "first\r\n\x1a" + std::string(5000, 'x'));
}

TEST_F(Files, TextFileStopsOnAFailedStep) {
  TextFile t;
  EXPECT_EQ(StopOf([&] { t.Write("x"); }).code, 103);
  const Stop create = StopOf([&] { t.Create(dir.File("nosuch/file.txt")); });
  EXPECT_EQ(create.code, ENOENT);
  EXPECT_EQ(create.line, "Runtime error 002 at TextFile.Create.\n");
}

}  // namespace

}  // namespace console
