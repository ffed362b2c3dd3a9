#include "platform/posix/dos_path.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/directory_walk.h"
#include "platform/posix/owned_fd.h"

namespace {

// --- The drive ---------------------------------------------------------

// The drive root, opened once at start, and its host path as QFIX_DRIVE
// gives it; for the lines, the directory's own path (links resolved),
// asked for when a line first needs it.
int drive_fd = -1;
char drive_root[PATH_MAX];
char drive_path[PATH_MAX];

const char* DrivePath() {
  if (drive_path[0] != '\0') return drive_path;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", drive_fd);
  const ssize_t n = readlink(link, drive_path, sizeof drive_path - 1);
  if (n <= 0 || drive_path[0] != '/') {
    std::snprintf(drive_path, sizeof drive_path, "%s", drive_root);
    return drive_path;
  }
  drive_path[n] = '\0';
  return drive_path;
}

bool use_openat2 = true;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether an open that failed with `error` found no directory (or no entry)
// where the path says: missing, not a directory, or a symbolic link.
bool IsMissing(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// Opens `host`, a path relative to the drive root, without following any
// link and without leaving the drive. openat2 walks it in one call; where
// the kernel lacks it (or a sandbox refuses it), each component is opened
// in turn with O_NOFOLLOW, which then also gives the real error, if any.
int OpenBeneathDrive(const char* host, int flags) {
  if (use_openat2) {
    open_how how = {};
    how.flags = static_cast<unsigned>(flags) | O_NOFOLLOW;
    // No link at all, magic links included. The host path holds no ".."
    // and does not begin with "/", so without links it cannot leave the
    // drive: RESOLVE_BENEATH would only add to the cost of every open.
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, drive_fd, host, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) use_openat2 = false;
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL &&
        errno != E2BIG) {
      return -1;
    }
  }
  OwnedFd dir;
  int at = drive_fd;
  const char* p = host;
  for (;;) {
    const char* slash = std::strchr(p, '/');
    char component[NAME_MAX + 1];
    const size_t n =
        slash != nullptr ? static_cast<size_t>(slash - p) : std::strlen(p);
    if (n > NAME_MAX) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(component, p, n);
    component[n] = '\0';
    if (slash == nullptr) {
      return openat(at, component, flags | O_NOFOLLOW);
    }
    const int next = openat(at, component, kDirFlags);
    if (next < 0) return -1;
    dir = OwnedFd(next);
    at = next;
    p = slash + 1;
  }
}

// A fresh descriptor of the directory `fd`, with a reading position of its
// own.
int Reopen(int fd) {
  return openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// --- Reports -----------------------------------------------------------

// The DOS path being looked up, for the lines of twins passed over.
const char* looking_up = "";
size_t looking_up_length = 0;

// The host paths said to be passed over this run, so that each is said once
// (a directory no longer standing is looked up again).
constexpr size_t kReportsKept = 32;
std::string reported[kReportsKept];
size_t reported_count = 0;

void ReportPassedOver(const char* dir_host, const char* chosen,
                      const char* passed) {
  const std::string host = HostPathText(dir_host, passed);
  for (size_t k = 0; k < reported_count; ++k) {
    if (reported[k] == host) return;
  }
  if (reported_count < kReportsKept) reported[reported_count++] = host;
  WritePassedOver(std::string(looking_up, looking_up_length), host, chosen);
}

// --- Parsing a DOS path ------------------------------------------------

struct Span {
  size_t start;
  size_t length;
};

// A DOS path taken apart: its components in upper case, with "." and ".."
// taken out as DOS takes them, by name, not by following the host's links,
// and each as the path spells it. The last component may be empty: the
// path then names a directory. A path that names nothing keeps the
// components before the one that makes it so, `bad`.
struct DosPath {
  size_t count;
  char names[kMaxComponents + 1][kShortNameSize];
  Span spans[kMaxComponents + 1];
  Span bad;
};

bool Is(const char* path, Span s, const char* word) {
  return std::strlen(word) == s.length &&
         std::memcmp(path + s.start, word, s.length) == 0;
}

// Whether `c` separates the components of a DOS path: a backslash, or a
// slash as DOS also takes it.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// False when the path names nothing: a component that is no valid 8.3 name,
// a ".." above the root, two separators in a row, or too many components.
bool ParseDosPath(const char* path, size_t length, DosPath* out) {
  Span* spans = out->spans;
  size_t count = 0;
  bool whole = true;
  size_t i = (length > 0 && IsSeparator(path[0])) ? 1 : 0;
  for (;;) {
    size_t end = i;
    while (end < length && !IsSeparator(path[end])) ++end;
    Span s{i, end - i};
    const bool last = end == length;
    if (Is(path, s, ".")) {
      s.length = 0;
    } else if (Is(path, s, "..")) {
      if (count == 0) {
        out->bad = s;
        whole = false;
        break;
      }
      --count;
      s.length = 0;
    } else if (s.length == 0 && !last) {
      out->bad = s;  // two backslashes in a row
      whole = false;
      break;
    }
    if (last || s.length > 0) {
      if (count == kMaxComponents + 1) {
        out->bad = s;
        whole = false;
        break;
      }
      spans[count++] = s;
    }
    if (last) break;
    i = end + 1;
  }
  for (size_t k = 0; k < count; ++k) {
    const Span s = spans[k];
    if (s.length == 0) {  // only the last one may be empty
      out->names[k][0] = '\0';
      continue;
    }
    if (s.length >= kShortNameSize ||
        !ShortName(path + s.start, s.length, out->names[k])) {
      out->count = k;
      out->bad = s;
      return false;
    }
  }
  out->count = count;
  return whole;
}

// The key of the directory made of the first `dirs` components:
// "\NAME\NAME" in upper case, "" for the root.
void KeyOf(const DosPath& p, size_t dirs, char* key) {
  size_t at = 0;
  for (size_t k = 0; k < dirs; ++k) {
    key[at++] = '\\';
    const size_t n = std::strlen(p.names[k]);
    std::memcpy(key + at, p.names[k], n);
    at += n;
  }
  key[at] = '\0';
}

// `dir` joined with `name` by "/" into `out`; the root "." gives `name`.
void JoinHost(const char* dir, const char* name, char* out) {
  if (std::strcmp(dir, ".") == 0) {
    std::strcpy(out, name);
    return;
  }
  const size_t n = std::strlen(dir);
  std::memmove(out, dir, n);
  out[n] = '/';
  std::strcpy(out + n + 1, name);
}

// --- The run's directories ---------------------------------------------

// The directories looked up this run, by key, with the host path their
// first look-up chose and the file last remembered in it; the oldest gives
// way to a new one. The root has a slot only for its remembered file.
constexpr size_t kKnownDirs = 16;

struct KnownDir {
  bool used;
  char key[kHostPathMax];
  char host[kHostPathMax];
  char file[kShortNameSize];  // its upper-case name, "" when none
  // The DOS path that last opened `file` by OpenRememberedFile, as it was
  // spelt (`spelt_length` bytes, 0 when none), and the host path it led
  // to: the pass spells its paths the same way every time, so the next
  // open takes them on one comparison of bytes, without the case-blind one.
  char spelt[kHostFileMax];
  size_t spelt_length;
  char joined[kHostFileMax];
};

KnownDir known_dirs[kKnownDirs];
size_t next_known = 0;

KnownDir* Known(const char* key) {
  for (KnownDir& d : known_dirs) {
    if (d.used && std::strcmp(d.key, key) == 0) return &d;
  }
  return nullptr;
}

KnownDir* Know(const char* key, const char* host) {
  KnownDir& d = known_dirs[next_known++ % kKnownDirs];
  d.used = true;
  std::strcpy(d.key, key);
  std::strcpy(d.host, host);
  d.file[0] = '\0';
  d.spelt_length = 0;
  return &d;
}

// --- Finding one component ---------------------------------------------

enum class Match { kFound, kMissing, kError };

struct Entry {
  char host[kShortNameSize];
  bool stat_known;
  struct stat st;
};

// Lists `dir` (its reading position left anywhere) for the host entry the
// walk chooses for the DOS name `upper`, into `found`; with `report`, says
// which others it passed over (`dir_host` names the directory). kError
// with `*error` when the listing cannot be read.
Match ListFor(int dir, const char* dir_host, const char* upper, bool report,
              Entry* found, int* error) {
  char pattern[kFcbNameSize];
  FcbName(upper, pattern);  // a name is a pattern that matches itself
  DirectoryWalk walk;
  walk.Start(dir, pattern);
  const auto tell = [&](const char* passed, const char* chosen) {
    ReportPassedOver(dir_host, chosen, passed);
  };
  bool any = false;
  WalkEntry e;
  while (walk.NextChosen(&e, report ? PassedOverFn(tell) : nullptr)) {
    if (!any) std::strcpy(found->host, e.host_name);
    any = true;
    if (!report) break;
  }
  if (walk.failed()) {
    *error = walk.error();
    return Match::kError;
  }
  found->stat_known = false;
  return any ? Match::kFound : Match::kMissing;
}

// Finds the host entry of `dir` that the DOS name `upper` names: the
// upper-case spelling when it is there (one look), else the preferred one
// of a listing. `first_look`: the directory's first look-up of this run, for
// a component on the way; the parent is listed then in any case, to report
// the host names passed over.
Match FindEntry(int dir, const char* dir_host, const char* upper,
                bool first_look, Entry* out, int* error) {
  if (first_look) {
    const Match m = ListFor(dir, dir_host, upper, true, out, error);
    // A directory that may be searched but not read is still looked into.
    if (m != Match::kError || *error != EACCES) return m;
  }
  if (fstatat(dir, upper, &out->st, AT_SYMLINK_NOFOLLOW) == 0) {
    std::strcpy(out->host, upper);
    out->stat_known = true;
    return Match::kFound;
  }
  if (errno != ENOENT) {
    *error = errno;
    return Match::kError;
  }
  if (first_look) return Match::kMissing;
  return ListFor(dir, dir_host, upper, false, out, error);
}

// --- Walking the directories -------------------------------------------

enum class Walk { kDone, kMissing, kError };

// Why the entry of `dir` that the open of a directory failed on with `error`
// could not be entered: ELOOP when it is a symbolic link (the open, with
// O_DIRECTORY, says ENOTDIR), else `error`.
int WhyNotEntered(int dir, const Entry& entry, int error) {
  struct stat st;
  const bool link = entry.stat_known ? S_ISLNK(entry.st.st_mode)
                                     : fstatat(dir, entry.host, &st,
                                               AT_SYMLINK_NOFOLLOW) == 0 &&
                                           S_ISLNK(st.st_mode);
  return link ? ELOOP : error;
}

struct Walked {
  OwnedFd dir;
  char host[kHostPathMax];  // empty when not even the root could be had
  size_t stopped_at;        // the component the walk did not get past
  char not_entered[kShortNameSize];  // its host name, when it is there but
                                     // could not be entered; else empty
  int not_entered_error;             // and why (WhyNotEntered)
};

// Opens the directory of the first `dirs` components of `p`: from the
// longest of its leading directories that the run knows and that still
// stands under its host names, then component by component, noting each
// directory found for later look-ups.
Walk WalkDirectories(const DosPath& p, size_t dirs, Walked* out, int* error) {
  char key[kHostPathMax];
  out->host[0] = '\0';
  out->stopped_at = 0;
  out->not_entered[0] = '\0';
  out->not_entered_error = 0;
  size_t known = dirs;
  for (; known > 0; --known) {
    KeyOf(p, known, key);
    KnownDir* d = Known(key);
    if (d == nullptr) continue;
    const int fd = OpenBeneathDrive(d->host, kDirFlags);
    if (fd >= 0) {
      out->dir = OwnedFd(fd);
      std::strcpy(out->host, d->host);
      break;
    }
    if (!IsMissing(errno)) {
      *error = errno;
      return Walk::kError;
    }
    d->used = false;  // renamed, removed or replaced: look again
  }
  if (known == 0) {
    const int root = Reopen(drive_fd);
    if (root < 0) {
      *error = errno;
      return Walk::kError;
    }
    out->dir = OwnedFd(root);
    std::strcpy(out->host, ".");
  }
  for (size_t k = known; k < dirs; ++k) {
    out->stopped_at = k;
    Entry entry;
    const Match m =
        FindEntry(out->dir.Get(), out->host, p.names[k], true, &entry, error);
    if (m != Match::kFound) {
      return m == Match::kError ? Walk::kError : Walk::kMissing;
    }
    const int next = openat(out->dir.Get(), entry.host, kDirFlags);
    if (next < 0) {
      const int failed = errno;
      if (failed != ENOENT) {
        std::strcpy(out->not_entered, entry.host);
        out->not_entered_error = WhyNotEntered(out->dir.Get(), entry, failed);
      }
      if (IsMissing(failed)) return Walk::kMissing;
      *error = failed;
      return Walk::kError;
    }
    out->dir = OwnedFd(next);
    JoinHost(out->host, entry.host, out->host);
    KeyOf(p, k + 1, key);
    Know(key, out->host);
  }
  out->stopped_at = dirs;
  return Walk::kDone;
}

PathStatus Fail(HostPath* out, int error) {
  out->dir_fd = -1;
  out->error = error;
  return PathStatus::kDirMissing;
}

// Notes in `out` how far the walk of `p` got: the directory it reached and
// the component it stopped at, spelt as in `path`, or the host name of the
// entry that is there but could not be entered (no directory, or one the
// host refuses).
void NoteHowFar(const char* path, const DosPath& p, const Walked& walked,
                size_t stopped_at, HostPath* out) {
  std::strcpy(out->dir_host, walked.host);
  if (walked.not_entered[0] != '\0') {
    std::strcpy(out->missing, walked.not_entered);
    // A link is refused as the link it is (O_NOFOLLOW), never followed.
    out->missing_error = walked.not_entered_error == ELOOP ? ELOOP : ENOTDIR;
    return;
  }
  const Span s = stopped_at < p.count ? p.spans[stopped_at] : p.bad;
  const size_t n = s.length < NAME_MAX ? s.length : NAME_MAX;
  std::memcpy(out->missing, path + s.start, n);
  out->missing[n] = '\0';
  out->missing_error = ENOENT;
}

}  // namespace

size_t LastComponentAt(const char* path, size_t length) {
  size_t at = length;
  while (at > 0 && !IsSeparator(path[at - 1])) --at;
  return at;
}

bool OpenDrive() {
  const char* root = getenv("QFIX_DRIVE");
  if (root == nullptr || root[0] == '\0') root = "/";
  int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (drive_fd >= 0) close(drive_fd);
  drive_fd = fd;
  std::snprintf(drive_root, sizeof drive_root, "%s", root);
  drive_path[0] = '\0';
  for (KnownDir& d : known_dirs) d.used = false;
  reported_count = 0;
  return true;
}

PathStatus ResolveDosPath(const char* path, size_t length, HostPath* out) {
  out->dir_fd = -1;
  out->name[0] = '\0';
  std::strcpy(out->dir_host, ".");
  out->missing[0] = '\0';
  out->missing_error = 0;
  out->error = 0;
  out->dir_is_root = false;
  out->stat_known = false;
  out->rememberable = false;
  if (drive_fd < 0) {
    out->dir_host[0] = '\0';
    return Fail(out, EBADF);
  }

  DosPath p;
  const bool names = ParseDosPath(path, length, &p);
  looking_up = path;
  looking_up_length = length;
  // A path that names nothing is walked as far as it goes, for the lines.
  const size_t dirs = names ? p.count - 1 : p.count;
  Walked walked;
  int error = 0;
  const Walk w = WalkDirectories(p, dirs, &walked, &error);
  if (w != Walk::kDone || !names) {
    NoteHowFar(path, p, walked, walked.stopped_at, out);
    return Fail(out, w == Walk::kError ? error : 0);
  }
  std::strcpy(out->dir_host, walked.host);
  out->dir_is_root = dirs == 0;

  const char* last = p.names[dirs];
  if (last[0] == '\0') {
    std::strcpy(out->name, ".");
    out->dir_fd = walked.dir.Release();
    return PathStatus::kFound;
  }
  Entry entry;
  const Match m =
      FindEntry(walked.dir.Get(), walked.host, last, false, &entry, &error);
  if (m == Match::kError) {
    NoteHowFar(path, p, walked, dirs, out);
    return Fail(out, error);
  }
  if (m != Match::kFound) NoteHowFar(path, p, walked, dirs, out);
  std::strcpy(out->name, m == Match::kFound ? entry.host : last);
  out->rememberable = m == Match::kFound && std::strcmp(entry.host, last) == 0;
  out->stat_known = m == Match::kFound && entry.stat_known;
  if (out->stat_known) out->st = entry.st;
  out->dir_fd = walked.dir.Release();
  return m == Match::kFound ? PathStatus::kFound : PathStatus::kLastMissing;
}

std::string HostPathText(const char* dir_host, const char* name) {
  std::string text = DrivePath();
  if (std::strcmp(dir_host, ".") != 0) {
    if (text.back() != '/') text += '/';
    text += dir_host;
  }
  if (name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0) {
    return text;
  }
  if (text.back() != '/') text += '/';
  return text + name;
}

std::string HostPathAsFarAsItGoes(const HostPath& where, PathStatus status,
                                  int* error) {
  *error = status == PathStatus::kFound ? 0 : where.missing_error;
  if (status == PathStatus::kFound) {
    return HostPathText(where.dir_host, where.name);
  }
  // No descriptor of the root to be had (no file handle left): the drive as
  // QFIX_DRIVE names it, and nothing below it can be looked at either.
  if (where.dir_host[0] == '\0') {
    *error = where.error;
    const char* root = getenv("QFIX_DRIVE");
    return root != nullptr && root[0] != '\0' ? root : "/";
  }
  return HostPathText(where.dir_host, where.missing);
}

void RememberFile(const HostPath& where) {
  if (!where.rememberable) return;
  KnownDir* dir = nullptr;
  for (KnownDir& d : known_dirs) {
    if (d.used && std::strcmp(d.host, where.dir_host) == 0) dir = &d;
  }
  if (dir == nullptr) {
    if (!where.dir_is_root) return;
    dir = Know("", ".");
  }
  std::strcpy(dir->file, where.name);
  dir->spelt_length = 0;
}

namespace {

// The known directory whose remembered file `path` (`length` bytes) names:
// first one that last opened it so spelt, then one whose key and file the
// path is in some letter case, which then notes the spelling. nullptr when
// none.
KnownDir* RememberedFor(const char* path, size_t length) {
  for (KnownDir& d : known_dirs) {
    if (d.used && d.file[0] != '\0' && d.spelt_length == length &&
        std::memcmp(d.spelt, path, length) == 0) {
      return &d;
    }
  }
  // Compared as the path spells it, without taking it apart: a path this
  // fits is the key and the file name in some letter case; any other
  // spelling goes to the look-up.
  const size_t name_at = LastComponentAt(path, length);
  const size_t dir_length = name_at > 0 ? name_at - 1 : 0;
  for (KnownDir& d : known_dirs) {
    if (!d.used || d.file[0] == '\0' ||
        !SameDosText(d.key, std::strlen(d.key), path, dir_length) ||
        !SameDosText(d.file, std::strlen(d.file), path + name_at,
                     length - name_at)) {
      continue;
    }
    JoinHost(d.host, d.file, d.joined);
    d.spelt_length = length < sizeof d.spelt ? length : 0;
    std::memcpy(d.spelt, path, d.spelt_length);
    return &d;
  }
  return nullptr;
}

}  // namespace

Remembered OpenRememberedFile(const char* path, size_t length, int flags,
                              int* fd, int* error, char host[kHostFileMax]) {
  KnownDir* d = RememberedFor(path, length);
  if (d == nullptr) return Remembered::kNone;
  std::strcpy(host, d->joined);
  *fd = OpenBeneathDrive(host, flags);
  if (*fd >= 0) return Remembered::kOpened;
  if (IsMissing(errno)) {
    d->file[0] = '\0';
    d->spelt_length = 0;
    return Remembered::kNone;
  }
  *error = errno;
  return Remembered::kError;
}

void UseOpenat2(bool use) { use_openat2 = use; }
