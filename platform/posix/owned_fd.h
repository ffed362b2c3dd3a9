// A file descriptor that closes itself: for hosted code where a routine has
// several exits and every one must give the descriptor back.
#ifndef QFIX_PLATFORM_POSIX_OWNED_FD_H_
#define QFIX_PLATFORM_POSIX_OWNED_FD_H_

#include <unistd.h>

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
