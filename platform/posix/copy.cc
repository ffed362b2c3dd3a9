#include "platform/posix/copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/posix/dos_name.h"
#include "platform/posix/owned_fd.h"

namespace {

// True when [p, end) is a DOS path: one or more components, each a
// backslash and a valid 8.3 name.
bool IsDosPath(const char* p, const char* end) {
  if (p == end) return false;
  while (p < end) {
    if (*p != '\\') return false;
    const char* name = p + 1;
    const char* next = name;
    while (next < end && *next != '\\') ++next;
    char upper[kShortNameSize];
    const size_t length = static_cast<size_t>(next - name);
    if (length >= kShortNameSize || !ShortName(name, length, upper)) {
      return false;
    }
    p = next;
  }
  return true;
}

// Opens the directory `dir` itself for reading, so that it can be listed
// and synced whatever kind of descriptor `dir` is.
OwnedFd OpenDirectory(int dir) {
  int fd;
  do {
    fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return OwnedFd(fd);
}

bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Copies everything `from` holds, from its current position, to `to`.
bool CopyBytes(int from, int to, CopyFailure* why) {
  static char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      *why = {"cannot read the source", errno};
      return false;
    }
    if (n == 0) return true;
    errno = 0;
    if (!WriteAll(to, buffer, static_cast<size_t>(n))) {
      // A write that took nothing leaves errno 0: the disk is full.
      *why = {"cannot write the new file", errno != 0 ? errno : ENOSPC};
      return false;
    }
  }
}

// The failure `what`, with the host error `error`, in `*why`; returns the
// status it gives.
CopyStatus Refuse(CopyStatus status, CopyFailure* why, const char* what,
                  int error) {
  *why = {what, error};
  return status;
}

}  // namespace

bool ParseCopyCommand(const char* command, size_t length, CopyCommand* out) {
  static const char kVerb[] = "copy ";
  static const char kTail[] = ">nul";
  const size_t verb = sizeof kVerb - 1;
  const size_t tail = sizeof kTail - 1;
  if (length < verb + tail) return false;
  if (std::memcmp(command, kVerb, verb) != 0) return false;
  const char* end = command + length - tail;
  if (std::memcmp(end, kTail, tail) != 0) return false;

  // Neither path can hold a space, so the first one after the verb parts
  // them; the paths are checked whole afterwards.
  const char* source = command + verb;
  const char* space = static_cast<const char*>(
      std::memchr(source, ' ', static_cast<size_t>(end - source)));
  if (space == nullptr) return false;
  const char* destination = space + 1;
  if (!IsDosPath(source, space) || !IsDosPath(destination, end)) return false;
  out->source = source;
  out->source_length = static_cast<size_t>(space - source);
  out->destination = destination;
  out->destination_length = static_cast<size_t>(end - destination);
  return true;
}

namespace {

// Creates the copy's new file in `dir`, exclusively: an entry of its name
// left by a killed copy is removed first. -1 and errno when it cannot be.
int CreateNewFile(int dir, mode_t mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int tries = 0; tries < 2; ++tries) {
    int fd;
    do {
      fd = openat(dir, kCopyTempName, kFlags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST || tries > 0) return fd;
    if (unlinkat(dir, kCopyTempName, 0) != 0 && errno != ENOENT) {
      errno = EEXIST;
      return -1;
    }
  }
  return -1;
}

}  // namespace

CopyStatus CopyFile(int source_dir, const char* source_name, int dest_dir,
                    const char* dest_name, CopyFailure* why,
                    const struct stat* dest_seen) {
  CopyFailure unused;
  if (why == nullptr) why = &unused;
  int opened;
  do {
    opened = openat(source_dir, source_name,
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  OwnedFd source(opened);
  if (!source.Valid()) {
    return Refuse(CopyStatus::kSourceRefused, why, "cannot open the source",
                  errno);
  }
  struct stat source_st;
  if (fstat(source.Get(), &source_st) != 0) {
    return Refuse(CopyStatus::kSourceRefused, why, "cannot open the source",
                  errno);
  }
  if (!S_ISREG(source_st.st_mode)) {
    return Refuse(CopyStatus::kSourceRefused, why,
                  "the source is not a regular file", 0);
  }

  // The destination: a regular file that may be written, or none yet.
  struct stat dest_st;
  bool replacing = false;
  if (dest_seen != nullptr) dest_st = *dest_seen;
  if (dest_seen != nullptr ||
      fstatat(dest_dir, dest_name, &dest_st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(dest_st.st_mode)) {
      return Refuse(CopyStatus::kDestinationRefused, why, "not a regular file",
                    0);
    }
    if ((dest_st.st_mode & S_IWUSR) == 0) {
      return Refuse(CopyStatus::kDestinationRefused, why,
                    "read-only (its owner write bit is clear)", 0);
    }
    replacing = true;
  } else if (errno != ENOENT) {
    return Refuse(CopyStatus::kDestinationRefused, why, "cannot look at it",
                  errno);
  }

  // A new file starts private; a replacement gets the old file's bits
  // before it takes the old file's place, a new destination the ordinary
  // bits under the umask.
  OwnedFd temp(CreateNewFile(dest_dir, replacing ? 0600 : 0666));
  if (!temp.Valid()) {
    return Refuse(CopyStatus::kFailed, why,
                  "cannot create the new file beside it", errno);
  }

  bool ok = CopyBytes(source.Get(), temp.Get(), why);
  source.Reset();
  if (ok && replacing) {
    if (dest_st.st_uid != geteuid() || dest_st.st_gid != getegid()) {
      // Only root may give the file away; when that is refused the file
      // stays ours and still holds the same content.
      const int given = fchown(temp.Get(), dest_st.st_uid, dest_st.st_gid);
      static_cast<void>(given);
    }
    ok = fchmod(temp.Get(), dest_st.st_mode & 0777) == 0;
    if (!ok)
      *why = {"cannot give the new file the old one's permissions", errno};
  }
  // The order makes the replacement survive a power cut, not only a kill:
  // the new bytes are on disk (fsync) before the new file takes the old
  // one's name (rename), and the directory is synced after, so that on disk
  // the destination is at every moment the whole old file or the whole new
  // one. Once a sync or the close has failed the written data cannot be
  // trusted (the kernel may have dropped the pages): the old file stays,
  // and nothing is tried again.
  if (ok && fsync(temp.Get()) != 0) {
    ok = false;
    *why = {"cannot sync the new file", errno};
  }
  if (!temp.Close() && ok) {
    ok = false;
    *why = {"cannot close the new file", errno};
  }
  if (ok && renameat(dest_dir, kCopyTempName, dest_dir, dest_name) != 0) {
    ok = false;
    *why = {"cannot rename the new file over it", errno};
  }
  if (!ok) {
    unlinkat(dest_dir, kCopyTempName, 0);
    return CopyStatus::kFailed;
  }

  // The rename lasts only once the directory is on disk.
  const OwnedFd dir = OpenDirectory(dest_dir);
  if (!dir.Valid() || fsync(dir.Get()) != 0) {
    *why = {"its directory cannot be synced after the rename", errno, true};
    return CopyStatus::kFailed;
  }
  return CopyStatus::kCopied;
}
