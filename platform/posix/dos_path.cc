#include "platform/posix/dos_path.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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

void CopyName(const char* from, char* to) {
  size_t i = 0;
  for (; from[i] != '\0' && i < NAME_MAX; ++i) to[i] = from[i];
  to[i] = '\0';
}

// Finds the host entry of `dir` that the DOS component `component` (a valid
// short name as the caller spelt it, NUL-terminated; `upper` the same in
// upper case) names: the exact spelling first, then the upper-case one (the
// way DOS itself stores names), else the first entry in directory order that
// equals it regardless of ASCII letter case. Its host name goes to `host`;
// `*st` and `*stat_known` tell what the look-up saw of it.
Match FindEntry(int dir, const char* component, const char* upper, char* host,
                struct stat* st, bool* stat_known, int* error) {
  *stat_known = false;
  const bool spelt_upper = std::strcmp(component, upper) == 0;
  const char* const spellings[] = {component, upper};
  for (const char* spelling : spellings) {
    if (spelling == upper && spelt_upper) break;
    if (fstatat(dir, spelling, st, AT_SYMLINK_NOFOLLOW) == 0) {
      CopyName(spelling, host);
      *stat_known = true;
      return Match::kFound;
    }
    if (errno != ENOENT) {
      *error = errno;
      return Match::kError;
    }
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
      CopyName(entry->d_name, host);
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

// The directories of recent paths, by the host names that led to them.
// A path's directories are looked up component by component, a listing
// each where the spelling differs from the host name; every line of a
// recipient file opens the temporary file again, so the same directories
// come back for every line. Only names are kept, no descriptors: opening the
// remembered host path walks it again, so a directory renamed, removed or
// replaced since is never taken for the one it was.
constexpr size_t kKeyMax = 128;       // the directory components as spelt
constexpr size_t kHostPathMax = 512;  // their host names, joined by "/"
constexpr size_t kCachedDirs = 4;

struct CachedDir {
  bool used;
  size_t key_length;
  char key[kKeyMax];
  char host_path[kHostPathMax];
  unsigned long last_use;
};

CachedDir cached_dirs[kCachedDirs];
unsigned long uses = 0;

enum class Cached { kOpened, kUnknown, kError };

// Opens the directory remembered for `key` into `*fd`. kUnknown when there
// is none or its host names no longer lead to a directory: the caller looks
// the path up again. kError, with `*error`, when the open failed otherwise,
// as the look-up's own first open would.
Cached FromCache(const char* key, size_t key_length, int* fd, int* error) {
  for (CachedDir& c : cached_dirs) {
    if (!c.used || c.key_length != key_length ||
        std::memcmp(c.key, key, key_length) != 0) {
      continue;
    }
    *fd = openat(drive_fd, c.host_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*fd >= 0) {
      c.last_use = ++uses;
      return Cached::kOpened;
    }
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
      c.used = false;
      return Cached::kUnknown;
    }
    *error = errno;
    return Cached::kError;
  }
  return Cached::kUnknown;
}

void ToCache(const char* key, size_t key_length, const char* host_path) {
  CachedDir* slot = &cached_dirs[0];
  for (CachedDir& c : cached_dirs) {
    if (!c.used) {
      slot = &c;
      break;
    }
    if (c.last_use < slot->last_use) slot = &c;
  }
  slot->used = true;
  slot->key_length = key_length;
  std::memcpy(slot->key, key, key_length);
  std::strcpy(slot->host_path, host_path);
  slot->last_use = ++uses;
}

// The component `c` of `path` as spelt and in upper case, each
// NUL-terminated; false when it is no valid DOS 8.3 name.
bool Spell(const char* path, Component c, char* spelt, char* upper) {
  if (c.length >= kShortNameSize ||
      !ShortName(path + c.start, c.length, upper)) {
    return false;
  }
  std::memcpy(spelt, path + c.start, c.length);
  spelt[c.length] = '\0';
  return true;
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
  for (CachedDir& c : cached_dirs) c.used = false;
  return true;
}

PathStatus ResolveDosPath(const char* path, size_t length, HostPath* out) {
  out->dir_fd = -1;
  out->name[0] = '\0';
  out->error = 0;
  out->dir_is_root = false;
  out->stat_known = false;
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

  // Every component but the last names a directory on the way; a last one
  // that is empty names the directory itself.
  const size_t dirs = count - 1;
  const Component last = parts[count - 1];
  char key[kKeyMax];
  size_t key_length = 0;
  bool cacheable = true;
  for (size_t k = 0; k < dirs && cacheable; ++k) {
    if (key_length + 1 + parts[k].length > sizeof key) {
      cacheable = false;
      break;
    }
    key[key_length++] = '\\';
    std::memcpy(key + key_length, path + parts[k].start, parts[k].length);
    key_length += parts[k].length;
  }

  int fd = -1;
  int cache_error = 0;
  const Cached cached = cacheable
                            ? FromCache(key, key_length, &fd, &cache_error)
                            : Cached::kUnknown;
  if (cached == Cached::kError) {
    free(parts);
    return Fail(out, -1, cache_error);
  }
  if (cached == Cached::kUnknown) {
    // The host names of the directories on the way, joined by "/", for the
    // cache's later check.
    char host_path[kHostPathMax];
    size_t host_length = 0;
    fd = Reopen(drive_fd);
    if (fd < 0) {
      free(parts);
      return Fail(out, -1, errno);
    }
    for (size_t k = 0; k < dirs; ++k) {
      char spelt[kShortNameSize];
      char upper[kShortNameSize];
      if (!Spell(path, parts[k], spelt, upper)) {
        free(parts);
        return Fail(out, fd, 0);
      }
      char host[NAME_MAX + 1];
      struct stat st;
      bool stat_known;
      int error = 0;
      Match m = FindEntry(fd, spelt, upper, host, &st, &stat_known, &error);
      if (m != Match::kFound) {
        free(parts);
        return Fail(out, fd, m == Match::kError ? error : 0);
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
      const size_t n = std::strlen(host);
      if (host_length + n + 2 > sizeof host_path) {
        cacheable = false;
      } else {
        if (host_length > 0) host_path[host_length++] = '/';
        std::memcpy(host_path + host_length, host, n);
        host_length += n;
      }
    }
    if (host_length == 0) host_path[host_length++] = '.';
    host_path[host_length] = '\0';
    if (cacheable) ToCache(key, key_length, host_path);
  }
  out->dir_is_root = dirs == 0;

  if (last.length == 0) {
    free(parts);
    out->name[0] = '.';
    out->name[1] = '\0';
    out->dir_fd = fd;
    return PathStatus::kFound;
  }
  char spelt[kShortNameSize];
  char upper[kShortNameSize];
  const bool valid = Spell(path, last, spelt, upper);
  free(parts);
  if (!valid) return Fail(out, fd, 0);
  char host[NAME_MAX + 1];
  int error = 0;
  Match m =
      FindEntry(fd, spelt, upper, host, &out->st, &out->stat_known, &error);
  if (m == Match::kError) return Fail(out, fd, error);
  CopyName(m == Match::kFound ? host : upper, out->name);
  out->dir_fd = fd;
  return m == Match::kFound ? PathStatus::kFound : PathStatus::kLastMissing;
}
