#include "platform/posix/directory_listing.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

const char* DirectoryListing::Next() {
  struct Dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
  };
  if (at_ >= size_) {
    const long n = syscall(SYS_getdents64, fd_, buffer_, sizeof buffer_);
    if (n <= 0) {
      error_ = n < 0 ? errno : 0;
      size_ = at_ = 0;
      return nullptr;
    }
    size_ = n;
    at_ = 0;
  }
  const Dirent64* entry = reinterpret_cast<const Dirent64*>(buffer_ + at_);
  at_ += entry->d_reclen;
  return entry->d_name;
}

bool DirectoryListing::Rewind() {
  size_ = at_ = 0;
  error_ = 0;
  if (lseek(fd_, 0, SEEK_SET) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}
