#include "platform/posix/pass_account.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/posix/dos_name.h"

namespace {

// DOS paths are one path regardless of ASCII letter case.
bool SameDosPath(const std::string& a, const char* b, size_t length) {
  return SameDosText(a.data(), a.size(), b, length);
}

struct {
  bool known = false;
  std::string dos;
  std::string dir_host;
  std::string name;
  FileIdentity file;
} read_file;

// The temporary file's account, and the descriptors open on it for
// appending (the pass has one at a time; a few more cost nothing).
struct {
  bool known = false;
  std::string dos;
  WrittenFile written;
  int fds[4] = {-1, -1, -1, -1};
} temp;

bool Appending(int fd) {
  if (!temp.known || fd < 0) return false;
  for (int f : temp.fds) {
    if (f == fd) return true;
  }
  return false;
}

void Forget(int fd) {
  for (int& f : temp.fds) {
    if (f == fd) f = -1;
  }
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool IdentityOf(int fd, FileIdentity* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *out = IdentityOf(st);
  return true;
}

FileIdentity IdentityOf(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
         SameTime(a.mtime, b.mtime) && SameTime(a.ctime, b.ctime);
}

uint64_t AddToSum(uint64_t sum, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    sum ^= static_cast<unsigned char>(bytes[i]);
    sum *= 1099511628211ull;
  }
  return sum;
}

void NoteReadOpen(const char* dos, size_t length, const char* dir_host,
                  const char* name, const FileIdentity& file) {
  read_file.known = true;
  read_file.dos.assign(dos, length);
  read_file.dir_host = dir_host;
  read_file.name = name;
  read_file.file = file;
}

void NoteEmptied(const char* dos, size_t length, int fd, dev_t dev, ino_t ino) {
  temp.known = true;
  temp.dos.assign(dos, length);
  temp.written = WrittenFile{true, dev, ino, 0, kSumStart};
  for (int& f : temp.fds) f = -1;
  // Its writes, until it is closed, are the run's like those of an append.
  temp.fds[0] = fd;
}

void NoteAppendOpen(const char* dos, size_t length, int fd, dev_t dev,
                    ino_t ino, uint64_t size) {
  if (!temp.known || !SameDosPath(temp.dos, dos, length)) return;
  WrittenFile& w = temp.written;
  // Another file under its name, or one that another program lengthened
  // or cut: what the run wrote is no longer all it holds.
  if (dev != w.dev || ino != w.ino || size != w.length) {
    w.own = false;
    return;
  }
  Forget(fd);
  for (int& f : temp.fds) {
    if (f < 0) {
      f = fd;
      return;
    }
  }
  w.own = false;  // more at once than kept: no longer followed
}

void NoteWritten(int fd, off_t position, const char* bytes, size_t length) {
  if (!Appending(fd)) return;
  WrittenFile& w = temp.written;
  if (position != static_cast<off_t>(w.length)) {
    w.own = false;
    return;
  }
  w.length += length;
  w.sum = AddToSum(w.sum, bytes, length);
}

void NoteCut(int fd, off_t at) {
  if (Appending(fd) && at != static_cast<off_t>(temp.written.length)) {
    temp.written.own = false;
  }
}

void NoteClosed(int fd) {
  if (temp.known) Forget(fd);
}

bool FindReadFile(const char* dos, size_t length, ReadFile* out) {
  if (!read_file.known || !SameDosPath(read_file.dos, dos, length)) {
    return false;
  }
  *out = ReadFile{read_file.dir_host.c_str(), read_file.name.c_str(),
                  read_file.file};
  return true;
}

bool FindWrittenFile(const char* dos, size_t length, WrittenFile* out) {
  if (!temp.known || !SameDosPath(temp.dos, dos, length)) return false;
  *out = temp.written;
  return true;
}
