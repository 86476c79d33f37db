// For the search tests run again on a system without io_uring: before any
// test, a seccomp filter makes every thread's io_uring_setup fail with
// ENOSYS, as a kernel built without it or a container that forbids it does,
// so that reads ahead of a search of files not in memory take the way they
// take there.
#include <sys/syscall.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "console/files.h"
#include "testing/refused_call.h"
#include "testing/run_program.h"

namespace {

class WithoutIoUring : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(RefuseSystemCall(__NR_io_uring_setup, ENOSYS)) << "no seccomp filter: " << std::strerror(errno);
    // A batch now cannot start, and reads nothing.
    TempDir dir;
    dir.Write("f", "bytes");
    console::File file;
    ASSERT_TRUE(file.Open(dir.File("f"), console::Access::ReadOnly));
    std::array<std::uint8_t, 5> buffer{};
    console::ReadBatch batch;
    batch.Read(file, 0, buffer);
    ASSERT_FALSE(batch.Run());
    ASSERT_EQ(buffer, (std::array<std::uint8_t, 5>{}));
  }
};

const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new WithoutIoUring);

}  // namespace
