// The names of a host directory in the host's order, read a block at a
// time through getdents64 from the caller's descriptor: the one lister of
// the backend, for the look-up of paths and the directory walk alike.
#ifndef QFIX_PLATFORM_POSIX_DIRECTORY_LISTING_H_
#define QFIX_PLATFORM_POSIX_DIRECTORY_LISTING_H_

class DirectoryListing {
 public:
  DirectoryListing() = default;
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  // Reads the directory `dir_fd` (not owned, not read yet).
  void Start(int dir_fd) {
    fd_ = dir_fd;
    error_ = 0;
    size_ = at_ = 0;
    blocks_ = 0;
    whole_ = false;
  }
  // The next name, "." and ".." among them; nullptr at the end and when
  // the listing cannot be read (error() is then the host's error).
  const char* Next();
  // Back to the first name; false, with error(), when the host refuses.
  // The first block is given again as it was read, without the host.
  bool Rewind();
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  long size_ = 0;       // bytes the last getdents64 gave
  long at_ = 0;         // the next record in them
  int blocks_ = 0;      // blocks read since the first name, 0 after an end
                        // that leaves the buffer empty
  bool whole_ = false;  // the buffer holds the whole listing, ended
  alignas(8) char buffer_[8192];
};

#endif  // QFIX_PLATFORM_POSIX_DIRECTORY_LISTING_H_
