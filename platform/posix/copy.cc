#include "platform/posix/copy.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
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
  return OwnedFd(OpenAt(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

char buffer[64 * 1024];
char other_buffer[64 * 1024];

// Reads up to `size` bytes from `fd`'s position; -1 and errno on an error.
ssize_t ReadSome(int fd, char* into, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Copies everything `from` holds, from its current position, to `to`,
// adding it to `*sum` and counting it in `*copied`.
bool CopyBytes(int from, int to, CopyFailure* why, ByteSum* sum,
               uint64_t* copied) {
  for (;;) {
    const ssize_t n = ReadSome(from, buffer, sizeof buffer);
    if (n < 0) {
      *why = {"cannot read the source", errno};
      return false;
    }
    if (n == 0) return true;
    sum->Add(buffer, static_cast<size_t>(n));
    *copied += static_cast<uint64_t>(n);
    errno = 0;
    if (!WriteAll(to, buffer, static_cast<size_t>(n))) {
      // A write that took nothing leaves errno 0: the disk is full.
      *why = {"cannot write the new file", errno != 0 ? errno : ENOSPC};
      return false;
    }
  }
}

enum class Compared { kSame, kDifferent, kSourceError };

// Whether `source` and `dest`, read from their positions to their ends,
// hold the same bytes; what is read of the source is added to `*sum`. A
// destination that cannot be read counts as different.
Compared CompareBytes(int source, int dest, ByteSum* sum, CopyFailure* why) {
  for (;;) {
    const ssize_t n = ReadSome(source, buffer, sizeof buffer);
    if (n < 0) {
      *why = {"cannot read the source", errno};
      return Compared::kSourceError;
    }
    sum->Add(buffer, static_cast<size_t>(n));
    // One more byte asked for at the source's end tells whether the
    // destination ends there too.
    const size_t want = n > 0 ? static_cast<size_t>(n) : 1;
    size_t got = 0;
    while (got < want) {
      const ssize_t m = ReadSome(dest, other_buffer + got, want - got);
      if (m <= 0) break;
      got += static_cast<size_t>(m);
    }
    if (n == 0) return got == 0 ? Compared::kSame : Compared::kDifferent;
    if (got != want || std::memcmp(buffer, other_buffer, got) != 0) {
      return Compared::kDifferent;
    }
  }
}

// A read lease on the open file `fd` (opened for reading only): kHeld,
// kBusy when any process has the file open for writing, kRefused when the
// host grants none (not the owner without CAP_LEASE, a file system without
// leases). A read lease, not a write lease: only a writer can lose lines
// to the replacement, and readers (a preview, a backup, the gateway's own
// reads) must not keep a file from being rewritten. Any open for writing
// that begins while it is held breaks it.
enum class Lease { kHeld, kBusy, kRefused };

Lease TakeLease(int fd) {
  // A lease that an open breaks is told with SIGIO, which would end the
  // run; the copy asks the lease's state instead.
  static bool told = false;
  if (!told) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGIO, &ignore, nullptr);
    told = true;
  }
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::kHeld;
  return errno == EAGAIN ? Lease::kBusy : Lease::kRefused;
}

// Whether an open of the file for writing began since its lease was taken
// (or the lease's state cannot be told).
bool LeaseBroken(int fd) { return fcntl(fd, F_GETLEASE) != F_RDLCK; }

bool SameEntry(const struct stat& a, const FileIdentity& b) {
  return a.st_dev == b.dev && a.st_ino == b.ino;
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
    const int fd = OpenAt(dir, kCopyTempName, kFlags, mode);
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
                    const struct stat* dest_seen, const CopyChecks* checks) {
  CopyFailure unused;
  if (why == nullptr) why = &unused;
  const CopyChecks none;
  if (checks == nullptr) checks = &none;
  static constexpr char kNotOurs[] =
      "not the file this run wrote; left for the next run";
  OwnedFd source(
      OpenAt(source_dir, source_name,
             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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
  const WrittenFile* written = checks->source;
  if (written != nullptr &&
      (!written->own || source_st.st_dev != written->dev ||
       source_st.st_ino != written->ino ||
       static_cast<uint64_t>(source_st.st_size) != written->length)) {
    return Refuse(CopyStatus::kSourceNotOurs, why, kNotOurs, 0);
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
    // A writable outbox would let the rename replace any file in it; the
    // copy replaces only one that this user may write, as a write in place
    // would, so that another user's file is never taken over.
    if (faccessat(dest_dir, dest_name, W_OK,
                  AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == EACCES) {
      return Refuse(CopyStatus::kDestinationRefused, why,
                    "this user may not write it", EACCES);
    }
    replacing = true;
  } else if (errno != ENOENT) {
    return Refuse(CopyStatus::kDestinationRefused, why, "cannot look at it",
                  errno);
  }
  const FileIdentity* read = checks->destination;
  if (read != nullptr && !replacing) {
    return Refuse(CopyStatus::kChanged, why, kChangedReason, 0);
  }

  // The old file, open: for the comparisons and the lease.
  OwnedFd old;
  FileIdentity old_id = {};
  if (replacing) {
    old = OwnedFd(
        OpenAt(dest_dir, dest_name,
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!old.Valid()) {
      if (errno == ENOENT && read != nullptr) {
        return Refuse(CopyStatus::kChanged, why, kChangedReason, 0);
      }
      return Refuse(CopyStatus::kFailed, why, "cannot open it", errno);
    }
    if (!IdentityOf(old.Get(), &old_id)) {
      return Refuse(CopyStatus::kFailed, why, "cannot look at it", errno);
    }
    if (read != nullptr && !SameFile(old_id, *read)) {
      return Refuse(CopyStatus::kChanged, why, kChangedReason, 0);
    }
  }

  // A destination that already holds the source's bytes stays as it is.
  ByteSum sum;
  if (replacing && old_id.size == source_st.st_size) {
    const Compared compared = CompareBytes(source.Get(), old.Get(), &sum, why);
    if (compared == Compared::kSourceError) return CopyStatus::kFailed;
    if (compared == Compared::kSame) {
      if (written != nullptr && sum.Value() != written->sum.Value()) {
        return Refuse(CopyStatus::kSourceNotOurs, why, kNotOurs, 0);
      }
      return CopyStatus::kCopied;
    }
    if (lseek(source.Get(), 0, SEEK_SET) != 0) {
      return Refuse(CopyStatus::kFailed, why, "cannot read the source", errno);
    }
    sum = ByteSum();
  }

  // A new file starts private; a replacement gets the old file's bits
  // before it takes the old file's place, a new destination the ordinary
  // bits under the umask.
  OwnedFd temp(CreateNewFile(dest_dir, replacing ? 0600 : 0666));
  if (!temp.Valid()) {
    return Refuse(CopyStatus::kFailed, why,
                  "cannot create the new file beside it", errno);
  }

  uint64_t copied = 0;
  bool ok = CopyBytes(source.Get(), temp.Get(), why, &sum, &copied);
  source.Reset();
  CopyStatus failed = CopyStatus::kFailed;
  if (ok && written != nullptr &&
      (copied != written->length || sum.Value() != written->sum.Value())) {
    ok = false;
    failed = CopyStatus::kSourceNotOurs;
    *why = {kNotOurs, 0};
  }
  if (ok && replacing) {
    if (dest_st.st_uid != geteuid() || dest_st.st_gid != getegid()) {
      // Only root may give the file away; when that is refused the file
      // stays ours and still holds the same content, and keeps at least
      // the old group where this user belongs to it, so that those who
      // wrote it through the group still may.
      if (fchown(temp.Get(), dest_st.st_uid, dest_st.st_gid) != 0) {
        const int kept =
            fchown(temp.Get(), static_cast<uid_t>(-1), dest_st.st_gid);
        static_cast<void>(kept);
      }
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
  if (!ok) {
    unlinkat(dest_dir, kCopyTempName, 0);
    return failed;
  }

  // The old file, held with a lease from here to its removal: no other
  // process has it open, it is still the file the pass read and still
  // stands under its name.
  Lease lease = Lease::kRefused;
  OwnedFd fresh;
  bool fresh_leased = false;
  if (replacing) {
    lease = TakeLease(old.Get());
    FileIdentity now;
    struct stat entry;
    const bool same =
        lease != Lease::kBusy && IdentityOf(old.Get(), &now) &&
        (read == nullptr || SameFile(now, *read)) &&
        fstatat(dest_dir, dest_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameEntry(entry, old_id);
    if (!same) {
      unlinkat(dest_dir, kCopyTempName, 0);
      return Refuse(CopyStatus::kChanged, why, kChangedReason, 0);
    }
    // The new file too: an open of it that begins during the swap would be
    // lost if the swap were undone.
    if (lease == Lease::kHeld) {
      fresh = OwnedFd(OpenAt(dest_dir, kCopyTempName,
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      fresh_leased = fresh.Valid() && TakeLease(fresh.Get()) == Lease::kHeld;
    }
  }

  // Swapped, the old file keeps an entry until it is known that no open of
  // it began meanwhile; where the file system cannot swap, renamed over.
  bool swapped = replacing && renameat2(dest_dir, kCopyTempName, dest_dir,
                                        dest_name, RENAME_EXCHANGE) == 0;
  if (!swapped) {
    if (replacing && errno != EINVAL && errno != ENOSYS) {
      *why = {"cannot rename the new file over it", errno};
      unlinkat(dest_dir, kCopyTempName, 0);
      return CopyStatus::kFailed;
    }
    // A new destination takes no file that appeared under its name
    // meanwhile.
    const bool renamed =
        replacing
            ? renameat(dest_dir, kCopyTempName, dest_dir, dest_name) == 0
            : renameat2(dest_dir, kCopyTempName, dest_dir, dest_name,
                        RENAME_NOREPLACE) == 0 ||
                  ((errno == EINVAL || errno == ENOSYS) &&
                   renameat(dest_dir, kCopyTempName, dest_dir, dest_name) == 0);
    if (!renamed) {
      *why = {"cannot rename the new file over it", errno};
      unlinkat(dest_dir, kCopyTempName, 0);
      return CopyStatus::kFailed;
    }
  }
  // The rename lasts only once the directory is on disk. The sync also
  // gives an open that found the old file just before the swap the time to
  // reach its lease.
  const OwnedFd dir = OpenDirectory(dest_dir);
  const bool synced = dir.Valid() && fsync(dir.Get()) == 0;
  const int sync_error = errno;
  if (swapped && lease == Lease::kHeld && LeaseBroken(old.Get()) &&
      !(fresh_leased && LeaseBroken(fresh.Get())) &&
      renameat2(dest_dir, kCopyTempName, dest_dir, dest_name,
                RENAME_EXCHANGE) == 0) {
    // Put back, so that the open takes the file it found, under its name.
    if (dir.Valid()) fsync(dir.Get());
    unlinkat(dest_dir, kCopyTempName, 0);
    return Refuse(CopyStatus::kChanged, why, kChangedReason, 0);
  }
  if (swapped) unlinkat(dest_dir, kCopyTempName, 0);
  if (!synced) {
    *why = {"its directory cannot be synced after the rename", sync_error,
            true};
    return CopyStatus::kFailed;
  }
  return CopyStatus::kCopied;
}
