// For the search tests run again on a system without io_uring: before any
// test, a seccomp filter makes every thread's io_uring_setup fail with
// ENOSYS, as a kernel built without it or a container that forbids it does,
// so that reads ahead of a search of files not in memory take the way they
// take there. The filter compares system call numbers of the build's own
// architecture only, which is all these tests make.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "console/files.h"
#include "testing/run_program.h"

namespace {

bool RefuseIoUring() {
  std::array<sock_filter, 4> program{{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  }};
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

class WithoutIoUring : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(RefuseIoUring()) << "no seccomp filter: " << std::strerror(errno);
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
