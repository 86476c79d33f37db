// Test support for the zoldex locks (zolunit/locks.h) as other programs see
// them: a lock held on one byte as another program would hold it, and
// whether some program waits for a lock on a file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

// The inode of the file at `path`; 0 when there is none.
inline ino_t InodeAt(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Whether some program waits for a lock on the file with this inode.
inline bool SomeoneWaitsToLock(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string file(1, ':');  // MAJOR:MINOR:INODE, then a blank
  file += std::to_string(inode);
  file += ' ';
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(file) != std::string::npos) return true;
  }
  return false;
}

// A shared lock on one byte of a zoldex while it lives: byte 1 as a search
// holds it while it reads the header (a writer of the header waits), byte 0
// as a build that only reads the old file holds it (a rebuild and a batch
// wait).
class ByteHold {
 public:
  ByteHold(const std::string& zoldex, off_t byte) : fd_(::open(zoldex.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    EXPECT_EQ(::fcntl(fd_, F_OFD_SETLK, &lock), 0) << zoldex;
  }
  ~ByteHold() { ::close(fd_); }
  ByteHold(const ByteHold&) = delete;
  ByteHold& operator=(const ByteHold&) = delete;

 private:
  int fd_;
};
