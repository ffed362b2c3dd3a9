#include "platform/posix/copy.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/posix/dos_attributes.h"
#include "platform/posix/dos_name.h"
#include "platform/posix/extended_attributes.h"

namespace {

constexpr char kNotOurs[] =
    "not the file this run wrote; left for the next run";

// Why the old file stands beside the destination under the new file's
// name `name` (kOldKept).
const char* OldKeptReason(const char* name) {
  static char reason[160];
  snprintf(reason, sizeof reason,
           "another program opened the old file during the swap, and it "
           "cannot be put back; it stands as %s until the next run",
           name);
  return reason;
}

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

CopyStatus Fail(CopyStatus status, CopyFailure* why, const char* what,
                int error) {
  *why = {what, error};
  return status;
}

// Whether `length` bytes with `sum`, read from the source, are what the run
// wrote there (`written`; any bytes when not given).
bool AsWritten(const WrittenFile* written, uint64_t length,
               const ByteSum& sum) {
  return written == nullptr ||
         (length == written->length && sum.Value() == written->sum.Value());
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

// Copies everything `from` holds, from its position, to `to`, adding it to
// `*sum` and counting it in `*copied`.
bool CopyBytes(int from, int to, ByteSum* sum, uint64_t* copied,
               CopyFailure* why) {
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

// A read lease on `fd`, opened for reading only: kBusy when any process
// has the file open for writing, kRefused when the host grants none. A
// read lease, not a write lease: only a writer can lose lines to the
// replacement, and readers (a preview, a backup, the gateway's own reads)
// must not keep a file from being rewritten. Any open for writing that
// begins while it is held breaks it.
enum class Lease { kHeld, kBusy, kRefused };

Lease TakeLease(int fd) {
  // The host tells a broken lease with SIGIO, which would end the run; the
  // copy asks the lease's state instead.
  static bool ignored = false;
  if (!ignored) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGIO, &ignore, nullptr);
    ignored = true;
  }
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::kHeld;
  return errno == EAGAIN ? Lease::kBusy : Lease::kRefused;
}

// The process's effective user and group, asked once: the run never
// changes them.
struct Ids {
  uid_t uid;
  gid_t gid;
};
const Ids& RunIds() {
  static const Ids ids = {geteuid(), getegid()};
  return ids;
}

// Whether an open for writing began since the lease was taken (or the
// lease's state cannot be told).
bool LeaseBroken(int fd) { return fcntl(fd, F_GETLEASE) != F_RDLCK; }

// The copy's new file: its name of its own and the file it names.
struct NewFile {
  char name[kCopyNameLength + 1];
  dev_t dev;
  ino_t ino;
};

// The random part of the names, drawn once a run; each copy takes the next
// number, so that a run never asks twice. Where the host gives no random
// bytes, the process and the clock stand in.
uint64_t NextNameNumber() {
  static uint64_t next = [] {
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed) {
      struct timespec now = {};
      clock_gettime(CLOCK_REALTIME, &now);
      seed = (static_cast<uint64_t>(getpid()) << 40) ^
             (static_cast<uint64_t>(now.tv_sec) << 20) ^
             static_cast<uint64_t>(now.tv_nsec);
    }
    return seed;
  }();
  return next++;
}

void MakeNewFileName(uint64_t number, char* name) {
  static const char kHex[] = "0123456789abcdef";
  char* p = name + sizeof kCopyNamePrefix - 1;
  std::memcpy(name, kCopyNamePrefix, sizeof kCopyNamePrefix - 1);
  for (int shift = 60; shift >= 0; shift -= 4)
    *p++ = kHex[(number >> shift) & 15];
  *p = '\0';
}

// Whether the entry `name` in `dir` is the file `dev`, `ino` (no link
// followed).
bool EntryIs(int dir, const char* name, dev_t dev, ino_t ino) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == dev && st.st_ino == ino;
}

// Creates the copy's new file in `dir`, exclusively, under a name of its
// own, and notes that file in `*out`. -1 and errno when it cannot.
int CreateNewFile(int dir, mode_t mode, NewFile* out) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // A name taken already (by chance, or by another program) is passed by.
  for (int tries = 0; tries < 4; ++tries) {
    MakeNewFileName(NextNameNumber(), out->name);
    const int fd = OpenAt(dir, out->name, kFlags, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      const int error = errno;
      unlinkat(dir, out->name, 0);
      close(fd);
      errno = error;
      return -1;
    }
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Renames the new file to `name`: over the old file (`over`), or else only
// while no entry of that name exists, where the file system can tell.
bool RenameNewFile(int dir, const char* from, const char* name, bool over) {
  if (over) return renameat(dir, from, dir, name) == 0;
  if (renameat2(dir, from, dir, name, RENAME_NOREPLACE) == 0) return true;
  return (errno == EINVAL || errno == ENOSYS) &&
         renameat(dir, from, dir, name) == 0;
}

// The new file's entry, removed at every exit from the copy once made,
// unless a rename took it or it is seen to hold another file than it
// should (before the swap the new file, after the swap the old one).
class NewFileEntry {
 public:
  ~NewFileEntry() {
    if (dir_ < 0) return;
    struct stat st;
    if (fstatat(dir_, name_, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (st.st_dev != dev_ || st.st_ino != ino_)) {
      return;
    }
    unlinkat(dir_, name_, 0);
  }
  void Made(int dir, const NewFile& file) {
    dir_ = dir;
    name_ = file.name;
    dev_ = file.dev;
    ino_ = file.ino;
  }
  void Holds(dev_t dev, ino_t ino) {
    dev_ = dev;
    ino_ = ino;
  }
  void Renamed() { dir_ = -1; }

 private:
  int dir_ = -1;
  const char* name_ = nullptr;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

constexpr char kNewFileTaken[] =
    "its new file was replaced by another program; left for the next run";

// After a swap that took another program's file out of the destination
// (it replaced the old file between the copy's last look and the swap):
// that file is swapped back in and the destination left (kChanged); where
// the swap back fails, the new file stays in place and the other file
// keeps the hidden entry (kOldKept).
CopyStatus SwapBackForeign(int dir, const NewFile& made, const char* dest_name,
                           NewFileEntry* entry, CopyFailure* why) {
  if (renameat2(dir, made.name, dir, dest_name, RENAME_EXCHANGE) != 0) {
    entry->Renamed();
    return Fail(CopyStatus::kOldKept, why, OldKeptReason(made.name), errno);
  }
  entry->Holds(made.dev, made.ino);
  fsync(dir);
  return Fail(CopyStatus::kChanged, why, kChangedReason, 0);
}

}  // namespace

bool IsCopyFileName(const char* name) {
  if (std::strcmp(name, kOldCopyName) == 0) return true;
  const size_t prefix = sizeof kCopyNamePrefix - 1;
  if (std::strncmp(name, kCopyNamePrefix, prefix) != 0 ||
      std::strlen(name) != kCopyNameLength) {
    return false;
  }
  for (const char* p = name + prefix; *p != '\0'; ++p) {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  }
  return true;
}

void RemoveCopyLeftovers(int dir, const struct timespec& before) {
  const int fd = OpenAt(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return;
  }
  while (const struct dirent* e = readdir(listing)) {
    struct stat st;
    if (IsCopyFileName(e->d_name) &&
        fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (st.st_ctim.tv_sec < before.tv_sec ||
         (st.st_ctim.tv_sec == before.tv_sec &&
          st.st_ctim.tv_nsec < before.tv_nsec))) {
      unlinkat(dir, e->d_name, 0);
    }
  }
  closedir(listing);
}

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

CopyStatus CopyFile(int source_dir, const char* source_name, int dest_dir,
                    const char* dest_name, const struct stat* dest_seen,
                    const CopyChecks& checks, CopyFailure* why) {
  OwnedFd source(OpenAt(source_dir, source_name, kCopyReadFlags));
  if (!source.Valid()) {
    return Fail(CopyStatus::kSourceRefused, why, kCannotOpenSource, errno);
  }
  return CopyOpenFile(std::move(source), dest_dir, dest_name, dest_seen, checks,
                      why);
}

CopyStatus CopyOpenFile(OwnedFd source, int dest_dir, const char* dest_name,
                        const struct stat* dest_seen, const CopyChecks& checks,
                        CopyFailure* why) {
  const FileIdentity* read = checks.destination;
  const WrittenFile* written = checks.source;
  struct stat source_st;
  if (fstat(source.Get(), &source_st) != 0) {
    return Fail(CopyStatus::kSourceRefused, why, kCannotOpenSource, errno);
  }
  if (!S_ISREG(source_st.st_mode)) {
    return Fail(CopyStatus::kSourceRefused, why,
                "the source is not a regular file", 0);
  }
  if (written != nullptr &&
      (!written->own || source_st.st_dev != written->dev ||
       source_st.st_ino != written->ino ||
       static_cast<uint64_t>(source_st.st_size) != written->length)) {
    return Fail(CopyStatus::kSourceNotOurs, why, kNotOurs, 0);
  }

  // The destination: a regular file that this user may write, or none yet.
  struct stat dest_st;
  bool replacing = dest_seen != nullptr;
  if (replacing) {
    dest_st = *dest_seen;
  } else {
    replacing =
        fstatat(dest_dir, dest_name, &dest_st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!replacing && errno != ENOENT) {
      return Fail(CopyStatus::kDestinationRefused, why, "cannot look at it",
                  errno);
    }
  }
  if (replacing) {
    if (!S_ISREG(dest_st.st_mode)) {
      return Fail(CopyStatus::kDestinationRefused, why, "not a regular file",
                  0);
    }
    if (const char* read_only =
            ReadOnlyReason(dest_st.st_mode, dest_dir, dest_name)) {
      return Fail(CopyStatus::kDestinationRefused, why, read_only, 0);
    }
    // A writable outbox would let the rename replace any file in it; the
    // copy replaces only one that this user may write, as a write in place
    // would, so that another user's file is never taken over. This user's
    // own file, its owner write bit set, is one.
    if (dest_st.st_uid != RunIds().uid &&
        faccessat(dest_dir, dest_name, W_OK,
                  AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == EACCES) {
      return Fail(CopyStatus::kDestinationRefused, why,
                  "this user may not write it", EACCES);
    }
  } else if (read != nullptr) {
    return Fail(CopyStatus::kChanged, why, kChangedReason, 0);
  }

  // The old file, open for the comparisons and the lease.
  OwnedFd old;
  FileIdentity old_id = {};
  if (replacing) {
    old = OwnedFd(OpenAt(dest_dir, dest_name, kCopyReadFlags));
    if (!old.Valid()) {
      if (errno == ENOENT && read != nullptr) {
        return Fail(CopyStatus::kChanged, why, kChangedReason, 0);
      }
      return Fail(CopyStatus::kFailed, why, "cannot open it", errno);
    }
    if (!IdentityOf(old.Get(), &old_id)) {
      return Fail(CopyStatus::kFailed, why, "cannot look at it", errno);
    }
    if (read != nullptr && !SameFile(old_id, *read)) {
      return Fail(CopyStatus::kChanged, why, kChangedReason, 0);
    }
  }

  // A destination that already holds the source's bytes stays as it is.
  ByteSum sum;
  if (replacing && old_id.size == source_st.st_size) {
    const Compared compared = CompareBytes(source.Get(), old.Get(), &sum, why);
    if (compared == Compared::kSourceError) return CopyStatus::kFailed;
    if (compared == Compared::kSame) {
      return AsWritten(written, static_cast<uint64_t>(source_st.st_size), sum)
                 ? CopyStatus::kCopied
                 : Fail(CopyStatus::kSourceNotOurs, why, kNotOurs, 0);
    }
    if (lseek(source.Get(), 0, SEEK_SET) != 0) {
      return Fail(CopyStatus::kFailed, why, "cannot read the source", errno);
    }
    sum = ByteSum();
  }

  // A new file starts private; a replacement gets the old file's bits
  // before it takes the old file's place, a new destination the ordinary
  // bits under the umask.
  NewFileEntry entry;
  NewFile made;
  OwnedFd fresh(CreateNewFile(dest_dir, replacing ? 0600 : 0666, &made));
  if (!fresh.Valid()) {
    return Fail(CopyStatus::kFailed, why,
                "cannot create the new file beside it", errno);
  }
  entry.Made(dest_dir, made);
  uint64_t copied = 0;
  if (!CopyBytes(source.Get(), fresh.Get(), &sum, &copied, why)) {
    return CopyStatus::kFailed;
  }
  source.Reset();
  if (!AsWritten(written, copied, sum)) {
    return Fail(CopyStatus::kSourceNotOurs, why, kNotOurs, 0);
  }
  if (replacing) {
    if (dest_st.st_uid != RunIds().uid || dest_st.st_gid != RunIds().gid) {
      // Only root may give the file away; when that is refused the file
      // stays ours, and keeps at least the old group where this user
      // belongs to it, so that those who wrote it through the group still
      // may.
      if (fchown(fresh.Get(), dest_st.st_uid, dest_st.st_gid) != 0) {
        const int kept =
            fchown(fresh.Get(), static_cast<uid_t>(-1), dest_st.st_gid);
        static_cast<void>(kept);
      }
    }
    if (fchmod(fresh.Get(), dest_st.st_mode & 0777) != 0) {
      return Fail(CopyStatus::kFailed, why,
                  "cannot give the new file the old one's permissions", errno);
    }
    if (!CarryExtendedAttributes(old.Get(), fresh.Get(), why)) {
      return CopyStatus::kDestinationRefused;
    }
  }
  // The replacement survives a power cut, not only a kill: the new bytes
  // are on disk before the new file takes the old one's name, and the
  // directory is synced after, so that on disk the destination is at every
  // moment the whole old file or the whole new one. Once a sync or the
  // close has failed, the data written cannot be trusted (the host may
  // have dropped the pages): the old file stays, and nothing is tried
  // again.
  if (fsync(fresh.Get()) != 0) {
    return Fail(CopyStatus::kFailed, why, "cannot sync the new file", errno);
  }
  if (!fresh.Close()) {
    return Fail(CopyStatus::kFailed, why, "cannot close the new file", errno);
  }

  // The old file, held with a lease from here to its removal: no other
  // process has it open for writing, it is still the file the pass read
  // and still stands under its name. The new file gets a lease too: an
  // open of it that began during the swap would be lost if the swap were
  // undone.
  Lease lease = Lease::kRefused;
  OwnedFd leased_new;
  bool new_leased = false;
  if (replacing) {
    lease = TakeLease(old.Get());
    FileIdentity now;
    struct stat entry_st;
    const bool same =
        lease != Lease::kBusy && IdentityOf(old.Get(), &now) &&
        (read == nullptr || SameFile(now, *read)) &&
        fstatat(dest_dir, dest_name, &entry_st, AT_SYMLINK_NOFOLLOW) == 0 &&
        entry_st.st_dev == old_id.dev && entry_st.st_ino == old_id.ino;
    if (!same) return Fail(CopyStatus::kChanged, why, kChangedReason, 0);
    if (lease == Lease::kHeld) {
      leased_new = OwnedFd(OpenAt(dest_dir, made.name, kCopyReadFlags));
      new_leased =
          leased_new.Valid() && TakeLease(leased_new.Get()) == Lease::kHeld;
    }
  }

  // Only the file this copy made takes the destination's place.
  if (!EntryIs(dest_dir, made.name, made.dev, made.ino)) {
    return Fail(CopyStatus::kFailed, why, kNewFileTaken, 0);
  }
  // Swapped, the old file keeps an entry until it is known that no open of
  // it began meanwhile; where the file system cannot swap, renamed over.
  const bool swapped = replacing && renameat2(dest_dir, made.name, dest_dir,
                                              dest_name, RENAME_EXCHANGE) == 0;
  if (!swapped) {
    if ((replacing && errno != EINVAL && errno != ENOSYS) ||
        !RenameNewFile(dest_dir, made.name, dest_name, replacing)) {
      return Fail(CopyStatus::kFailed, why,
                  "cannot rename the new file over it", errno);
    }
    entry.Renamed();
  } else {
    entry.Holds(old_id.dev, old_id.ino);
    if (!EntryIs(dest_dir, made.name, old_id.dev, old_id.ino)) {
      return SwapBackForeign(dest_dir, made, dest_name, &entry, why);
    }
  }
  // The rename lasts only once the directory is on disk. The sync also
  // gives an open that found the old file just before the swap the time to
  // reach its lease.
  const bool synced = fsync(dest_dir) == 0;
  const int sync_error = errno;
  if (swapped && lease == Lease::kHeld && LeaseBroken(old.Get()) &&
      !(new_leased && LeaseBroken(leased_new.Get()))) {
    // Put back, so that the open takes the file it found, under its name:
    // swapped back, else renamed over the new file.
    if (renameat2(dest_dir, made.name, dest_dir, dest_name, RENAME_EXCHANGE) ==
        0) {
      entry.Holds(made.dev, made.ino);
    } else if (renameat(dest_dir, made.name, dest_dir, dest_name) == 0) {
      entry.Renamed();
    } else {
      // What the open writes goes to the old file: its entry stays.
      entry.Renamed();
      return Fail(CopyStatus::kOldKept, why, OldKeptReason(made.name), errno);
    }
    fsync(dest_dir);
    return Fail(CopyStatus::kChanged, why, kChangedReason, 0);
  }
  if (!synced) {
    return Fail(CopyStatus::kUnsynced, why,
                "its directory cannot be synced after the rename", sync_error);
  }
  return CopyStatus::kCopied;
}
