#include "platform/posix/failure_note.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix/dos_path.h"

namespace {

// The line of the failure noted last, empty when none is.
std::string noted;

// The DOS paths of the open handles. The program holds at most two files
// open at once; a path longer than a slot keeps its start.
struct HandlePath {
  int handle = -1;
  size_t length = 0;
  char path[256];
};
HandlePath handle_paths[8];

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

}  // namespace

std::string NoteLine(std::initializer_list<std::string> fields) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string line = "qfix";
  for (const std::string& field : fields) {
    line += ": ";
    for (const char c : field) {
      const unsigned char b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b < 0x7F) {
        line += c;
      } else {
        line += "\\x";
        line += kHex[b >> 4];
        line += kHex[b & 0xF];
      }
    }
  }
  line += '\n';
  return line;
}

void WriteNote(std::initializer_list<std::string> fields) {
  WriteAll(2, NoteLine(fields));
}

std::string HostPathOf(int dir_fd, const char* name) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target);
  if (dir_fd < 0 || n <= 0 || static_cast<size_t>(n) >= sizeof target) {
    return "?";
  }
  std::string path(target, static_cast<size_t>(n));
  if (name == nullptr || name[0] == '\0' || strcmp(name, ".") == 0) {
    return path;
  }
  if (path != "/") path += '/';
  return path + name;
}

std::string HostPathAsFarAsItGoes(const char* path, size_t length, int* error) {
  HostPath where;
  const PathStatus status = ResolveDosPath(path, length, &where);
  if (where.dir_fd >= 0) close(where.dir_fd);
  return HostPathAsFarAsItGoes(where, status, error);
}

void NoteFailure(const char* dos_path, size_t length,
                 const std::string& host_path, int error, const char* reason) {
  const char* why = error != 0 ? strerror(error) : reason;
  noted = NoteLine({std::string(dos_path, length), host_path,
                    why != nullptr ? why : "failed"});
}

void NoteHandleFailure(int handle, int error) {
  std::string dos = "?";
  for (const HandlePath& h : handle_paths) {
    if (h.handle == handle) dos.assign(h.path, h.length);
  }
  std::string host = HostPathOf(handle, nullptr);
  if (host == "?") {
    // Closed already (a failed close): where its path leads now.
    HostPath where;
    if (ResolveDosPath(dos.data(), dos.size(), &where) == PathStatus::kFound) {
      host = HostPathText(where.dir_host, where.name);
    }
    if (where.dir_fd >= 0) close(where.dir_fd);
  }
  NoteFailure(dos.data(), dos.size(), host, error);
}

void RememberHandle(int handle, const char* dos_path, size_t length) {
  HandlePath* slot = &handle_paths[0];
  for (HandlePath& h : handle_paths) {
    if (h.handle == handle || h.handle < 0) {
      slot = &h;
      break;
    }
  }
  slot->handle = handle;
  slot->length = length < sizeof slot->path ? length : sizeof slot->path;
  memcpy(slot->path, dos_path, slot->length);
}

void ForgetHandle(int handle) {
  for (HandlePath& h : handle_paths) {
    if (h.handle == handle) h.handle = -1;
  }
}

void NoteOpenFileFailure(const char* reason) {
  if (!noted.empty()) return;
  for (const HandlePath& h : handle_paths) {
    if (h.handle < 0) continue;
    noted = NoteLine(
        {std::string(h.path, h.length), HostPathOf(h.handle, nullptr), reason});
    return;
  }
  noted = NoteLine({reason});
}

void WriteFailureNote() {
  if (noted.empty()) return;
  WriteAll(2, noted);
  noted.clear();
}
