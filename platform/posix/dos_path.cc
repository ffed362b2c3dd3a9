#include "platform/posix/dos_path.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/dos_name.h"

namespace {

// The drive root, opened once at start.
int drive_fd = -1;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool SameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = x - 'a' + 'A';
    if (y >= 'a' && y <= 'z') y = y - 'a' + 'A';
    if (x != y) return false;
  }
  return *a == *b;
}

// A fresh descriptor of the directory `fd`, with an offset of its own, so
// that reading it does not disturb another reader.
int Reopen(int fd) {
  return openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

enum class Match { kFound, kMissing, kError };

// Finds the host entry of `dir` that the DOS component `component` (a valid
// short name as the caller spelt it, NUL-terminated) names: the exact
// spelling first, else the first entry in directory order that equals it
// regardless of ASCII letter case. Its host name goes to `host`.
Match FindEntry(int dir, const char* component, char* host, int* error) {
  struct stat st;
  if (fstatat(dir, component, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    size_t i = 0;
    for (; component[i] != '\0'; ++i) host[i] = component[i];
    host[i] = '\0';
    return Match::kFound;
  }
  if (errno != ENOENT) {
    *error = errno;
    return Match::kError;
  }
  int fd = Reopen(dir);
  if (fd < 0) {
    *error = errno;
    return Match::kError;
  }
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    *error = errno;
    close(fd);
    return Match::kError;
  }
  Match result = Match::kMissing;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) {
        *error = errno;
        result = Match::kError;
      }
      break;
    }
    if (SameIgnoringCase(entry->d_name, component)) {
      size_t i = 0;
      for (; entry->d_name[i] != '\0' && i < NAME_MAX; ++i) {
        host[i] = entry->d_name[i];
      }
      host[i] = '\0';
      result = Match::kFound;
      break;
    }
  }
  closedir(listing);
  return result;
}

struct Component {
  size_t start;
  size_t length;
};

bool Is(const char* path, Component c, const char* word) {
  size_t i = 0;
  for (; i < c.length; ++i) {
    if (word[i] == '\0' || path[c.start + i] != word[i]) return false;
  }
  return word[i] == '\0';
}

PathStatus Fail(HostPath* out, int fd, int error) {
  if (fd >= 0) close(fd);
  out->dir_fd = -1;
  out->error = error;
  return PathStatus::kDirMissing;
}

}  // namespace

bool OpenDrive() {
  const char* root = getenv("QFIX_DRIVE");
  if (root == nullptr || root[0] == '\0') root = "/";
  int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (drive_fd >= 0) close(drive_fd);
  drive_fd = fd;
  return true;
}

PathStatus ResolveDosPath(const char* path, size_t length, HostPath* out) {
  out->dir_fd = -1;
  out->name[0] = '\0';
  out->error = 0;
  out->dir_is_root = false;
  if (drive_fd < 0) return Fail(out, -1, EBADF);

  // The components, with "." and ".." taken out as DOS takes them: by name,
  // not by following the host's links. The last one may be empty: the path
  // then names a directory.
  Component* parts =
      static_cast<Component*>(malloc(sizeof(Component) * (length / 2 + 2)));
  if (parts == nullptr) return Fail(out, -1, ENOMEM);
  size_t count = 0;
  bool bad = false;
  size_t i = (length > 0 && IsSeparator(path[0])) ? 1 : 0;
  for (;;) {
    size_t end = i;
    while (end < length && !IsSeparator(path[end])) ++end;
    Component c{i, end - i};
    bool last = end == length;
    if (Is(path, c, ".")) {
      c.length = 0;
    } else if (Is(path, c, "..")) {
      if (count == 0) bad = true;
      if (count > 0) --count;
      c.length = 0;
    } else if (c.length == 0 && !last) {
      bad = true;  // two backslashes in a row
    }
    if (last || c.length > 0) parts[count++] = c;
    if (last || bad) break;
    i = end + 1;
  }
  if (bad) {
    free(parts);
    return Fail(out, -1, 0);
  }

  int fd = Reopen(drive_fd);
  if (fd < 0) {
    free(parts);
    return Fail(out, -1, errno);
  }
  size_t depth = 0;
  for (size_t k = 0; k < count; ++k) {
    Component c = parts[k];
    bool last = k + 1 == count;
    if (last && c.length == 0) {
      out->name[0] = '.';
      out->name[1] = '\0';
      break;
    }
    char spelt[kShortNameSize];
    char upper[kShortNameSize];
    bool valid =
        c.length < kShortNameSize && ShortName(path + c.start, c.length, upper);
    if (!valid) {
      free(parts);
      return Fail(out, fd, 0);
    }
    for (size_t j = 0; j < c.length; ++j) spelt[j] = path[c.start + j];
    spelt[c.length] = '\0';
    char host[NAME_MAX + 1];
    int error = 0;
    Match m = FindEntry(fd, spelt, host, &error);
    if (m == Match::kError) {
      free(parts);
      return Fail(out, fd, error);
    }
    if (last) {
      const char* name = m == Match::kFound ? host : upper;
      size_t j = 0;
      for (; name[j] != '\0'; ++j) out->name[j] = name[j];
      out->name[j] = '\0';
      out->dir_fd = fd;
      out->dir_is_root = depth == 0;
      free(parts);
      return m == Match::kFound ? PathStatus::kFound : PathStatus::kLastMissing;
    }
    if (m == Match::kMissing) {
      free(parts);
      return Fail(out, fd, 0);
    }
    // Directories on the way may be symbolic links: this open follows them.
    int next = openat(fd, host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      int error =
          (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) ? 0 : errno;
      free(parts);
      return Fail(out, fd, error);
    }
    close(fd);
    fd = next;
    ++depth;
  }
  free(parts);
  out->dir_fd = fd;
  out->dir_is_root = depth == 0;
  return PathStatus::kFound;
}
