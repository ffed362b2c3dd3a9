// What the pass did to its files, kept for the built-in copy, which checks
// it before it writes a recipient file back:
//  - the recipient file the pass read: the host entry its open used (the
//    directory's host path and the host name) and that file's identity
//    then (device, inode, size, modification and change time);
//  - the temporary file the pass emptied: its inode, and the length and
//    sum of the bytes the pass has appended to it since, or that it is no
//    longer the run's own (another file took its name, or bytes were put
//    into it elsewhere than behind the run's last ones).
// host.cc notes the opens, writes, cuts and closes; one record of each
// kind is kept, the latest.
#ifndef QFIX_PLATFORM_POSIX_PASS_ACCOUNT_H_
#define QFIX_PLATFORM_POSIX_PASS_ACCOUNT_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct FileIdentity {
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime;
  struct timespec ctime;
};

// The identity of the open file `fd` as fstat sees it (false when it
// cannot be had), and whether `st` shows the same file unchanged.
bool IdentityOf(int fd, FileIdentity* out);
FileIdentity IdentityOf(const struct stat& st);
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// The sum of bytes the account keeps (FNV-1a, 64 bits): kSumStart, then
// AddToSum for each run of bytes in order, however they are split.
constexpr uint64_t kSumStart = 14695981039346656037ull;
uint64_t AddToSum(uint64_t sum, const char* bytes, size_t length);

// For host.cc. `dos` is the DOS path opened (`length` bytes).
void NoteReadOpen(const char* dos, size_t length, const char* dir_host,
                  const char* name, const FileIdentity& file);
void NoteEmptied(const char* dos, size_t length, int fd, dev_t dev, ino_t ino);
void NoteAppendOpen(const char* dos, size_t length, int fd, dev_t dev,
                    ino_t ino, uint64_t size);
void NoteWritten(int fd, off_t position, const char* bytes, size_t length);
void NoteCut(int fd, off_t at);
void NoteClosed(int fd);

// The recipient file read at `dos`, when it is the latest file read.
struct ReadFile {
  const char* dir_host;  // as HostPath::dir_host gives it
  const char* name;
  FileIdentity file;
};
bool FindReadFile(const char* dos, size_t length, ReadFile* out);

// The temporary file emptied at `dos`, when it is the latest one emptied.
// `own` false: it is no longer the run's own.
struct WrittenFile {
  bool own;
  dev_t dev;
  ino_t ino;
  uint64_t length;
  uint64_t sum;
};
bool FindWrittenFile(const char* dos, size_t length, WrittenFile* out);

#endif  // QFIX_PLATFORM_POSIX_PASS_ACCOUNT_H_
