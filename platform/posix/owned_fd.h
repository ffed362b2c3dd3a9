// A file descriptor that closes itself: for hosted code where a routine has
// several exits and every one must give the descriptor back. And the open
// and the write that a signal may interrupt, tried again until done.
#ifndef QFIX_PLATFORM_POSIX_OWNED_FD_H_
#define QFIX_PLATFORM_POSIX_OWNED_FD_H_

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

// openat, again after an interruption (an open may wait for a lease to be
// given back).
inline int OpenAt(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes the `length` bytes at `bytes` to `fd`, again after an interruption;
// false when the descriptor refuses them or takes no more.
inline bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { Reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes the descriptor now, ignoring what close() says: for a descriptor
  // whose close carries no news (a directory, a file only read, one given
  // up after a failure).
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Closes the descriptor now and tells whether close() succeeded: for a
  // file written, where a failed close means the data may not be kept.
  bool Close() {
    const int fd = Release();
    return fd < 0 || close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

#endif  // QFIX_PLATFORM_POSIX_OWNED_FD_H_
