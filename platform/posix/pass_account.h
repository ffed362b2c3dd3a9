// What the pass did to its files, which the built-in copy checks before it
// writes a recipient file back. host.cc keeps it in its table of open
// files, one record of each kind, the latest:
//  - the recipient file last opened for reading: the host entry its open
//    used and that file's identity then;
//  - the temporary file last emptied: its inode, and the length and sum of
//    the bytes the run has appended to it since, or that it is no longer
//    the run's own (another file took its name, or bytes were put into it
//    elsewhere than behind the run's last ones).
#ifndef QFIX_PLATFORM_POSIX_PASS_ACCOUNT_H_
#define QFIX_PLATFORM_POSIX_PASS_ACCOUNT_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct FileIdentity {
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime;
  struct timespec ctime;
};

// The identity of the open file `fd` (false when fstat fails), or of `st`.
bool IdentityOf(int fd, FileIdentity* out);
FileIdentity IdentityOf(const struct stat& st);
// The same file, unchanged: every field equal.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// A 64-bit sum of a run of bytes that does not depend on how the run is
// split between calls of Add. It takes the bytes 8 at a time; a sum over
// whole words is cheap enough for every line the run writes.
class ByteSum {
 public:
  void Add(const char* bytes, size_t length);
  uint64_t Value() const;

 private:
  uint64_t state_ = 14695981039346656037ull;
  uint64_t partial_ = 0;  // the bytes of a word not yet complete
  unsigned partial_length_ = 0;
};

struct ReadFile {
  std::string dir_host;  // as HostPath::dir_host gives it
  std::string name;
  FileIdentity file;
};

struct WrittenFile {
  bool own;
  dev_t dev;
  ino_t ino;
  uint64_t length;
  ByteSum sum;
};

// The record of the file opened at the DOS path `dos` (`length` bytes,
// compared regardless of ASCII letter case), when that is the recipient
// file last read or the temporary file last emptied; nullptr otherwise.
const ReadFile* FindReadFile(const char* dos, size_t length);
const WrittenFile* FindWrittenFile(const char* dos, size_t length);

#endif  // QFIX_PLATFORM_POSIX_PASS_ACCOUNT_H_
