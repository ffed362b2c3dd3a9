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
    if (whole_) return nullptr;
    const long n = syscall(SYS_getdents64, fd_, buffer_, sizeof buffer_);
    if (n <= 0) {
      error_ = n < 0 ? errno : 0;
      whole_ = n == 0 && blocks_ == 1;
      if (!whole_) size_ = at_ = blocks_ = 0;
      return nullptr;
    }
    ++blocks_;
    size_ = n;
    at_ = 0;
  }
  const Dirent64* entry = reinterpret_cast<const Dirent64*>(buffer_ + at_);
  at_ += entry->d_reclen;
  return entry->d_name;
}

bool DirectoryListing::Rewind() {
  error_ = 0;
  // The buffer holds the first block: a small directory, the common case,
  // is read again from memory at every pass of the walk, not from the host.
  if (blocks_ == 1) {
    at_ = 0;
    return true;
  }
  size_ = at_ = blocks_ = 0;
  if (lseek(fd_, 0, SEEK_SET) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}
