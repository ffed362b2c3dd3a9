#include "platform/posix/copy.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/posix/dos_attributes.h"
#include "platform/posix/dos_name.h"
#include "platform/posix/extended_attributes.h"

namespace {

constexpr char kNotOurs[] =
    "not the file this run wrote; left for the next run";

// How long the copy waits for a program that opened the old file during
// its replacement to close it again, and how many such rounds it takes
// before it keeps the old file as it is.
constexpr int kWriterWaitMs = 2000;
constexpr int kSettleRounds = 8;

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

Lease TakeLease(int fd, int* error = nullptr) {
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
  if (error != nullptr) *error = errno;
  return errno == EAGAIN ? Lease::kBusy : Lease::kRefused;
}

// The file systems where a program may write a file by another way than
// the one the copy sees it by, which a lease taken here never sees: the
// stacked ones (the backing directory of an overlay or a FUSE view) and
// the network ones (another client, the server's own disk).
struct StackedFileSystem {
  unsigned long magic;
  const char* name;
};
constexpr StackedFileSystem kStacked[] = {
    {0x794c7630, "overlay"}, {0x65735546, "fuse"}, {0x6969, "nfs"},
    {0xff534d42, "cifs"},    {0xfe534d42, "smb2"}, {0x517b, "smb"},
    {0x01021997, "9p"},      {0x00c36400, "ceph"}, {0x6b414653, "afs"},
    {0x5346414f, "afs"},     {0x61756673, "aufs"}, {0xf15f, "ecryptfs"},
    {0x73757245, "coda"},    {0x47504653, "gpfs"}, {0x013111a8, "ibrix"},
};

constexpr char kAccept[] = "; or accept the risk with --unguarded";

// Why no lease on the file `fd` in `dir` can show whether another program
// has it open for writing, or nullptr when the lease (`lease`, refused
// with `lease_error`) can: qfix can only say so and leave the file, unless
// the admin accepted the risk.
const char* BlindGuard(int dir, Lease lease, int lease_error) {
  static char reason[256];
  if (lease == Lease::kRefused) {
    if (lease_error == EACCES || lease_error == EPERM) {
      return "no lease can show whether another program has it open for "
             "writing (not this user's file, and no CAP_LEASE): run qfix "
             "as its owner, as root or with CAP_LEASE, or accept the risk "
             "with --unguarded";
    }
    snprintf(reason, sizeof reason,
             "the file system grants no lease (%s), so none can show "
             "whether another program has it open for writing%s",
             strerror(lease_error), kAccept);
    return reason;
  }
  struct statfs fs;
  if (fstatfs(dir, &fs) != 0) return nullptr;
  for (const StackedFileSystem& stacked : kStacked) {
    if (static_cast<unsigned long>(fs.f_type) == stacked.magic) {
      snprintf(reason, sizeof reason,
               "a lease on %s cannot see a program that writes the file by "
               "another way (its backing directory, another client)%s",
               stacked.name, kAccept);
      return reason;
    }
  }
  return nullptr;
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

// The reason of a kept old file, for `why`.
std::string kept_reason;

bool FailStep(CopyFailure* why, const char* what, int error) {
  *why = {what, error};
  return false;
}

// Unsynced: the rename is made, but its directory could not be synced.
CopyStatus Unsynced(CopyFailure* why, int error) {
  return Fail(CopyStatus::kUnsynced, why,
              "its directory cannot be synced after the rename", error);
}

// Adds the first `length` bytes of `fd` to `*sum`; false when they cannot
// all be read.
bool SumPrefix(int fd, off_t length, ByteSum* sum) {
  off_t at = 0;
  while (at < length) {
    const size_t want = static_cast<size_t>(
        std::min<off_t>(length - at, static_cast<off_t>(sizeof buffer)));
    const ssize_t n = pread(fd, buffer, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sum->Add(buffer, static_cast<size_t>(n));
    at += n;
  }
  return true;
}

// The old file's second name while the new one takes its place: the
// prefix, the recipient file's name, the length the copy read and the sum
// of those bytes, which is what a later run needs to bring back what a
// writer added behind them should this copy be killed meanwhile.
std::string OldFileName(const char* dest, off_t length, const ByteSum& sum) {
  char tail[48];
  snprintf(tail, sizeof tail, ".%lld.%016llx", static_cast<long long>(length),
           static_cast<unsigned long long>(sum.Value()));
  return std::string(kOldFilePrefix) + dest + tail;
}

// The parts of an old file's second name; false for any other name.
bool ParseOldFileName(const std::string& name, std::string* dest, off_t* length,
                      uint64_t* sum) {
  const size_t prefix = sizeof kOldFilePrefix - 1;
  const size_t dot_sum = name.rfind('.');
  if (name.compare(0, prefix, kOldFilePrefix) != 0 ||
      dot_sum == std::string::npos || dot_sum < prefix ||
      name.size() - dot_sum != 17) {
    return false;
  }
  const size_t dot_length = name.rfind('.', dot_sum - 1);
  if (dot_length == std::string::npos || dot_length <= prefix) return false;
  char* end = nullptr;
  const std::string digits =
      name.substr(dot_length + 1, dot_sum - dot_length - 1);
  const long long n = strtoll(digits.c_str(), &end, 10);
  if (digits.empty() || *end != '\0' || n < 0) return false;
  const std::string hex = name.substr(dot_sum + 1);
  *sum = strtoull(hex.c_str(), &end, 16);
  if (*end != '\0') return false;
  *length = static_cast<off_t>(n);
  dest->assign(name, prefix, dot_length - prefix);
  char upper[kShortNameSize];
  return dest->size() < kShortNameSize &&
         ShortName(dest->data(), dest->size(), upper);
}

// Appends the bytes [from, to) of `old_fd` to the recipient file `dest` in
// `dir`, in one write where the host takes it whole, so that no line of
// another program appending meanwhile comes between them, and syncs it.
// Not into `old_ino` (the old file itself), nor through a link; when
// `unless_there`, bytes the file already ends with are not added again.
bool AppendTail(int old_fd, off_t from, off_t to, int dir, const char* dest,
                ino_t old_ino, bool unless_there, CopyFailure* why) {
  std::string tail(static_cast<size_t>(to - from), '\0');
  for (size_t got = 0; got < tail.size();) {
    const ssize_t n = pread(old_fd, &tail[got], tail.size() - got,
                            from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FailStep(why, "cannot read the old file", errno);
    got += static_cast<size_t>(n);
  }
  const OwnedFd to_fd(OpenAt(
      dir, dest, O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!to_fd.Valid() || fstat(to_fd.Get(), &st) != 0) {
    return FailStep(why, "cannot open the recipient file to add to it", errno);
  }
  if (!S_ISREG(st.st_mode) || st.st_ino == old_ino) {
    return FailStep(why, "the recipient file is no longer the copy's", 0);
  }
  if (unless_there && st.st_size >= static_cast<off_t>(tail.size())) {
    std::string end(tail.size(), '\0');
    if (pread(to_fd.Get(), &end[0], end.size(),
              st.st_size - static_cast<off_t>(end.size())) ==
            static_cast<ssize_t>(end.size()) &&
        end == tail) {
      return true;
    }
  }
  errno = 0;
  if (!WriteAll(to_fd.Get(), tail.data(), tail.size()) ||
      fsync(to_fd.Get()) != 0) {
    return FailStep(why, "cannot add to the recipient file",
                    errno != 0 ? errno : ENOSPC);
  }
  return true;
}

// Gives the lease on `fd` back, so that a program waiting to open the file
// goes on, and takes it again once no program has it open for writing:
// false when that does not come within kWriterWaitMs.
bool WaitForWriters(int fd) {
  if (fcntl(fd, F_SETLEASE, F_UNLCK) != 0) return false;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return true;
    if (errno != EAGAIN) return false;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) * 1000 +
            (now.tv_nsec - start.tv_nsec) / 1000000 >=
        kWriterWaitMs) {
      return false;
    }
    poll(nullptr, 0, 1);
  }
}

// The old file, replaced by the new one, while its lease tells whether a
// program opened it for writing meanwhile: such an open found the file by
// its name just before the rename, and waits for the lease.
struct OldFile {
  int fd;
  int dir;
  const char* dest;  // the recipient file's name
  std::string name;  // the old file's second name, while `linked`
  bool linked;
  ino_t ino;
  off_t length;  // how much of it the recipient file holds, in effect
  ByteSum sum;   // of those bytes
};

// What a program that opened the old file wrote behind `old->length`, once
// it has closed the file again, added to the recipient file, when the
// bytes before are still the ones the copy read.
bool TakeWrites(OldFile* old, CopyFailure* why) {
  if (!WaitForWriters(old->fd)) {
    return FailStep(why, "another program still has the old file open", 0);
  }
  struct stat st;
  ByteSum now;
  if (fstat(old->fd, &st) != 0 || st.st_size < old->length ||
      !SumPrefix(old->fd, old->length, &now) ||
      now.Value() != old->sum.Value()) {
    return FailStep(why, "another program changed the old file during the copy",
                    0);
  }
  if (st.st_size == old->length) return true;
  if (!AppendTail(old->fd, old->length, st.st_size, old->dir, old->dest,
                  old->ino, false, why)) {
    return false;
  }
  // The sum of the whole file now, for a writer that opens it again.
  ByteSum whole;
  if (!SumPrefix(old->fd, st.st_size, &whole)) {
    return FailStep(why, "cannot read the old file again", errno);
  }
  old->sum = whole;
  old->length = st.st_size;
  return true;
}

// Removes the old file's second name.
bool RemoveOldName(OldFile* old, CopyFailure* why) {
  if (unlinkat(old->dir, old->name.c_str(), 0) != 0) {
    return FailStep(why, "cannot remove the old file", errno);
  }
  old->linked = false;
  return true;
}

// Removes the old file once no program opened it meanwhile: what one
// wrote goes behind the new lines first. While it is kept, its second name
// holds it, for the next run (kOldKept).
CopyStatus SettleOldFile(OldFile* old, CopyFailure* why) {
  for (int round = 0; round < kSettleRounds; ++round) {
    if (!LeaseBroken(old->fd)) {
      if (!old->linked) return CopyStatus::kCopied;
      // Looked at once more after the removal: an open may have been on
      // its way.
      if (!RemoveOldName(old, why)) break;
      continue;
    }
    if (!TakeWrites(old, why) || (old->linked && !RemoveOldName(old, why))) {
      break;
    }
  }
  if (why->what == nullptr) {
    *why = {"another program kept opening the old file", 0};
  }
  if (old->linked) {
    kept_reason = std::string(why->what) + "; it stands beside it as " +
                  old->name + " until a run can bring back what it added";
  } else {
    kept_reason = std::string(why->what) +
                  " after it was removed; what it wrote there may be lost";
  }
  why->what = kept_reason.c_str();
  return CopyStatus::kOldKept;
}

// The old file's second name, removed at an exit before the new file took
// the destination's place.
class OldNameGuard {
 public:
  explicit OldNameGuard(OldFile* old) : old_(old) {}
  ~OldNameGuard() {
    if (old_ != nullptr && !placed && old_->linked) {
      unlinkat(old_->dir, old_->name.c_str(), 0);
    }
  }
  bool placed = false;

 private:
  OldFile* old_;
};

// The end of PutInPlace once the new file stands: the directory synced
// (which also gives an open that found the old file just before the swap
// the time to reach its lease), then the old file settled where the lease
// is held, removed otherwise.
CopyStatus SettleInPlace(OldFile* old, bool leased, CopyFailure* why) {
  const bool synced = fsync(old->dir) == 0;
  const int sync_error = errno;
  if (leased) {
    const CopyStatus settled = SettleOldFile(old, why);
    if (settled != CopyStatus::kCopied) return settled;
  } else if (old->linked) {
    unlinkat(old->dir, old->name.c_str(), 0);
  }
  return synced ? CopyStatus::kCopied : Unsynced(why, sync_error);
}

// Gives the old file, open as `old->fd` and `old->length` bytes long, its
// second name beside the recipient file `old->dest`, where the file system
// has hard links (`old->linked`); false, with `why`, when that fails
// otherwise.
bool NameOldFile(OldFile* old, CopyFailure* why) {
  if (!SumPrefix(old->fd, old->length, &old->sum)) {
    return FailStep(why, "cannot read it", errno);
  }
  old->name = OldFileName(old->dest, old->length, old->sum);
  old->linked =
      linkat(old->dir, old->dest, old->dir, old->name.c_str(), 0) == 0;
  if (old->linked || errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
    return true;
  }
  if (errno == EEXIST) {
    return FailStep(why,
                    "an old file of it that a killed copy left stands "
                    "beside it",
                    0);
  }
  return FailStep(why, "cannot give the old file a second name", errno);
}

// Puts the new file `made`, closed and synced, in the place of the old
// one, open as `old_fd` and still the file the pass read: the old file
// takes a second name first and keeps it until its lease shows that no
// program opened it meanwhile (where the host grants a lease; the name
// holds whatever such a program writes, should the copy be killed). The
// two are swapped, so that a file another program put in the
// destination's place after the copy's last look is not lost but swapped
// back; where the file system cannot swap, the new file is renamed over.
// Without hard links the old file keeps the new file's entry instead.
// Where no lease can see every writer, the file is left (kUnguarded)
// unless `checks` accepts the risk (then kCopiedUnguarded).
CopyStatus PutInPlace(int old_fd, const CopyChecks& checks, int dir,
                      const char* dest, const NewFile& made,
                      NewFileEntry* entry, CopyFailure* why) {
  const FileIdentity* read = checks.destination;
  int lease_error = 0;
  const Lease lease = TakeLease(old_fd, &lease_error);
  FileIdentity now;
  if (lease == Lease::kBusy || !IdentityOf(old_fd, &now) ||
      (read != nullptr && !SameFile(now, *read))) {
    return Fail(CopyStatus::kChanged, why, kChangedReason, 0);
  }
  const char* blind = BlindGuard(dir, lease, lease_error);
  if (blind != nullptr && !checks.unguarded) {
    return Fail(CopyStatus::kUnguarded, why, blind, 0);
  }
  OldFile old = {old_fd, dir, dest, "", false, now.ino, now.size, ByteSum()};
  if (!NameOldFile(&old, why)) return CopyStatus::kFailed;
  OldNameGuard guard(&old);
  // The name taken is still the old file's; only the file this copy made
  // takes the destination's place.
  if (!EntryIs(dir, old.linked ? old.name.c_str() : dest, now.dev, now.ino)) {
    return Fail(CopyStatus::kChanged, why, kChangedReason, 0);
  }
  if (!EntryIs(dir, made.name, made.dev, made.ino)) {
    return Fail(CopyStatus::kFailed, why, kNewFileTaken, 0);
  }
  if (renameat2(dir, made.name, dir, dest, RENAME_EXCHANGE) == 0) {
    entry->Holds(now.dev, now.ino);
    if (!EntryIs(dir, made.name, now.dev, now.ino)) {
      return SwapBackForeign(dir, made, dest, entry, why);
    }
    guard.placed = true;
    if (!old.linked) {
      old.name = made.name;
      old.linked = true;
      entry->Renamed();
    } else if (unlinkat(dir, made.name, 0) == 0) {
      entry->Renamed();
    }
  } else if ((errno != EINVAL && errno != ENOSYS) ||
             !RenameNewFile(dir, made.name, dest, true)) {
    return Fail(CopyStatus::kFailed, why, "cannot rename the new file over it",
                errno);
  } else {
    entry->Renamed();
    guard.placed = true;
  }
  const CopyStatus settled = SettleInPlace(&old, lease == Lease::kHeld, why);
  return settled == CopyStatus::kCopied && blind != nullptr
             ? CopyStatus::kCopiedUnguarded
             : settled;
}

// Brings back the writes an old file `name` that a killed copy left in
// `dir` holds behind what its copy read, as SettleOldFile would have, and
// removes it; false, with `why`, when it stays.
bool BringBackOldFile(int dir, const std::string& name, CopyFailure* why) {
  std::string dest;
  off_t length = 0;
  uint64_t sum = 0;
  if (!ParseOldFileName(name, &dest, &length, &sum)) {
    return FailStep(why, "not a name the copy gives", 0);
  }
  const OwnedFd fd(OpenAt(dir, name.c_str(), kCopyReadFlags));
  struct stat st;
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
    return FailStep(why, "cannot open it", errno);
  }
  if (!S_ISREG(st.st_mode)) return FailStep(why, "not a regular file", 0);
  if (TakeLease(fd.Get()) == Lease::kBusy) {
    return FailStep(why, "another program has it open for writing", 0);
  }
  struct stat dest_st;
  const bool dest_there =
      fstatat(dir, dest.c_str(), &dest_st, AT_SYMLINK_NOFOLLOW) == 0;
  // Killed before the rename, the name is a second one of the recipient
  // file, which holds every byte.
  const bool second_name =
      dest_there && dest_st.st_dev == st.st_dev && dest_st.st_ino == st.st_ino;
  if (!second_name) {
    ByteSum read;
    if (st.st_size < length || !SumPrefix(fd.Get(), length, &read) ||
        read.Value() != sum) {
      return FailStep(why, "it changed after its copy read it", 0);
    }
    if (st.st_size > length &&
        (!dest_there || !AppendTail(fd.Get(), length, st.st_size, dir,
                                    dest.c_str(), st.st_ino, true, why))) {
      return dest_there ? false
                        : FailStep(why, "its recipient file is gone", 0);
    }
  }
  if (unlinkat(dir, name.c_str(), 0) != 0) {
    return FailStep(why, "cannot remove it", errno);
  }
  return true;
}

// A step of the copy: nothing when the copy goes on, else how it ends.
using Step = std::optional<CopyStatus>;

// The source, open as `fd`: a regular file and, when `written` is given,
// the very file the run wrote, at the length it wrote. Its entry in `*st`.
Step CheckSource(int fd, const WrittenFile* written, struct stat* st,
                 CopyFailure* why) {
  if (fstat(fd, st) != 0) {
    return Fail(CopyStatus::kSourceRefused, why, kCannotOpenSource, errno);
  }
  if (!S_ISREG(st->st_mode)) {
    return Fail(CopyStatus::kSourceRefused, why,
                "the source is not a regular file", 0);
  }
  if (written != nullptr &&
      (!written->own || st->st_dev != written->dev ||
       st->st_ino != written->ino ||
       static_cast<uint64_t>(st->st_size) != written->length)) {
    return Fail(CopyStatus::kSourceNotOurs, why, kNotOurs, 0);
  }
  return std::nullopt;
}

// The destination as the copy finds it: its entry, whether a file stands
// there to be replaced, and that file, open for the comparisons and the
// lease.
struct Destination {
  struct stat st;
  bool replacing = false;
  OwnedFd old;
  FileIdentity old_id = {};
};

// Whether the copy may replace the file `st`, `name` in `dir`: a regular
// file that this user may write.
Step MayReplace(const struct stat& st, int dir, const char* name,
                CopyFailure* why) {
  if (!S_ISREG(st.st_mode)) {
    return Fail(CopyStatus::kDestinationRefused, why, "not a regular file", 0);
  }
  if (const char* read_only = ReadOnlyReason(st.st_mode, dir, name)) {
    return Fail(CopyStatus::kDestinationRefused, why, read_only, 0);
  }
  // A writable outbox would let the rename replace any file in it; the
  // copy replaces only one that this user may write, as a write in place
  // would, so that another user's file is never taken over. This user's
  // own file, its owner write bit set, is one.
  if (st.st_uid != RunIds().uid &&
      faccessat(dir, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
      errno == EACCES) {
    return Fail(CopyStatus::kDestinationRefused, why,
                "this user may not write it", EACCES);
  }
  return std::nullopt;
}

// Opens the file to be replaced, which must still be the one the pass
// read (`read`, when given).
Step OpenOldFile(int dir, const char* name, const FileIdentity* read,
                 Destination* dest, CopyFailure* why) {
  dest->old = OwnedFd(OpenAt(dir, name, kCopyReadFlags));
  if (!dest->old.Valid()) {
    if (errno == ENOENT && read != nullptr) {
      return Fail(CopyStatus::kChanged, why, kChangedReason, 0);
    }
    return Fail(CopyStatus::kFailed, why, "cannot open it", errno);
  }
  if (!IdentityOf(dest->old.Get(), &dest->old_id)) {
    return Fail(CopyStatus::kFailed, why, "cannot look at it", errno);
  }
  if (read != nullptr && !SameFile(dest->old_id, *read)) {
    return Fail(CopyStatus::kChanged, why, kChangedReason, 0);
  }
  return std::nullopt;
}

// The destination: a regular file that this user may write, or none yet
// (then not one the pass read). `seen`, when given, is its entry as the
// caller just saw it.
Step CheckDestination(int dir, const char* name, const struct stat* seen,
                      const FileIdentity* read, Destination* dest,
                      CopyFailure* why) {
  dest->replacing = seen != nullptr;
  if (dest->replacing) {
    dest->st = *seen;
  } else {
    dest->replacing = fstatat(dir, name, &dest->st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!dest->replacing && errno != ENOENT) {
      return Fail(CopyStatus::kDestinationRefused, why, "cannot look at it",
                  errno);
    }
  }
  if (!dest->replacing) {
    if (read != nullptr) {
      return Fail(CopyStatus::kChanged, why, kChangedReason, 0);
    }
    return std::nullopt;
  }
  if (const Step refused = MayReplace(dest->st, dir, name, why)) return refused;
  return OpenOldFile(dir, name, read, dest, why);
}

// A destination that already holds the source's bytes stays as it is;
// otherwise the source is read again from its start.
Step AlreadyEqual(int source, off_t size, const Destination& dest,
                  const WrittenFile* written, CopyFailure* why) {
  if (!dest.replacing || dest.old_id.size != size) return std::nullopt;
  ByteSum sum;
  const Compared compared = CompareBytes(source, dest.old.Get(), &sum, why);
  if (compared == Compared::kSourceError) return CopyStatus::kFailed;
  if (compared == Compared::kSame) {
    return AsWritten(written, static_cast<uint64_t>(size), sum)
               ? CopyStatus::kCopied
               : Fail(CopyStatus::kSourceNotOurs, why, kNotOurs, 0);
  }
  if (lseek(source, 0, SEEK_SET) != 0) {
    return Fail(CopyStatus::kFailed, why, "cannot read the source", errno);
  }
  return std::nullopt;
}

// Gives the new file `fresh` the old file's owner where the process may,
// its permission bits and its extended attributes.
Step CarryOldFileTraits(int fresh, const Destination& dest, CopyFailure* why) {
  const struct stat& st = dest.st;
  if (st.st_uid != RunIds().uid || st.st_gid != RunIds().gid) {
    // Only root may give the file away; when that is refused the file
    // stays ours, and keeps at least the old group where this user
    // belongs to it, so that those who wrote it through the group still
    // may.
    if (fchown(fresh, st.st_uid, st.st_gid) != 0) {
      const int kept = fchown(fresh, static_cast<uid_t>(-1), st.st_gid);
      static_cast<void>(kept);
    }
  }
  if (fchmod(fresh, st.st_mode & 0777) != 0) {
    return Fail(CopyStatus::kFailed, why,
                "cannot give the new file the old one's permissions", errno);
  }
  if (!CarryExtendedAttributes(dest.old.Get(), fresh, why)) {
    return CopyStatus::kDestinationRefused;
  }
  return std::nullopt;
}

// Writes the source's bytes to a new file beside the destination in `dir`
// (`*made`, its entry in `*entry`), which must be what the run wrote
// (`written`), with the old file's traits, then syncs and closes it. The
// source is closed once read.
Step WriteNewFile(OwnedFd* source, int dir, const Destination& dest,
                  const WrittenFile* written, NewFile* made,
                  NewFileEntry* entry, CopyFailure* why) {
  // A new file starts private; a replacement gets the old file's bits
  // before it takes the old file's place, a new destination the ordinary
  // bits under the umask.
  OwnedFd fresh(CreateNewFile(dir, dest.replacing ? 0600 : 0666, made));
  if (!fresh.Valid()) {
    return Fail(CopyStatus::kFailed, why,
                "cannot create the new file beside it", errno);
  }
  entry->Made(dir, *made);
  ByteSum sum;
  uint64_t copied = 0;
  if (!CopyBytes(source->Get(), fresh.Get(), &sum, &copied, why)) {
    return CopyStatus::kFailed;
  }
  source->Reset();
  if (!AsWritten(written, copied, sum)) {
    return Fail(CopyStatus::kSourceNotOurs, why, kNotOurs, 0);
  }
  if (dest.replacing) {
    if (const Step refused = CarryOldFileTraits(fresh.Get(), dest, why)) {
      return refused;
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
  return std::nullopt;
}

// Puts the new file `made`, closed and synced, where no file stood: only
// while it is still the copy's own and the name is still free, then syncs
// the directory.
CopyStatus PlaceNewFile(int dir, const char* name, const NewFile& made,
                        NewFileEntry* entry, CopyFailure* why) {
  if (!EntryIs(dir, made.name, made.dev, made.ino)) {
    return Fail(CopyStatus::kFailed, why, kNewFileTaken, 0);
  }
  if (!RenameNewFile(dir, made.name, name, false)) {
    return Fail(CopyStatus::kFailed, why, "cannot rename the new file over it",
                errno);
  }
  entry->Renamed();
  if (fsync(dir) != 0) return Unsynced(why, errno);
  return CopyStatus::kCopied;
}

}  // namespace

namespace {
bool unguarded_accepted = false;
}  // namespace

void AcceptUnguardedCopies() { unguarded_accepted = true; }
bool UnguardedCopiesAccepted() { return unguarded_accepted; }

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

namespace {

// Calls `each` with the name of every entry of `dir` that `is_kind` names
// and whose change time is before `before`, while the listing is read; a
// directory that cannot be listed gives none.
template <typename Each>
void ForEachLeftover(int dir, const struct timespec& before,
                     bool (*is_kind)(const char*), Each each) {
  const int fd = OpenAt(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return;
  }
  while (const struct dirent* e = readdir(listing)) {
    struct stat st;
    if (is_kind(e->d_name) &&
        fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (st.st_ctim.tv_sec < before.tv_sec ||
         (st.st_ctim.tv_sec == before.tv_sec &&
          st.st_ctim.tv_nsec < before.tv_nsec))) {
      each(e->d_name);
    }
  }
  closedir(listing);
}

bool IsOldFileName(const char* name) {
  return std::strncmp(name, kOldFilePrefix, sizeof kOldFilePrefix - 1) == 0;
}

}  // namespace

void RemoveCopyLeftovers(int dir, const struct timespec& before) {
  ForEachLeftover(dir, before, IsCopyFileName,
                  [dir](const char* name) { unlinkat(dir, name, 0); });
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
  struct stat source_st;
  if (const Step end =
          CheckSource(source.Get(), checks.source, &source_st, why)) {
    return *end;
  }
  Destination dest;
  if (const Step end = CheckDestination(dest_dir, dest_name, dest_seen,
                                        checks.destination, &dest, why)) {
    return *end;
  }
  if (const Step end = AlreadyEqual(source.Get(), source_st.st_size, dest,
                                    checks.source, why)) {
    return *end;
  }
  // `entry` holds `made`'s name, and at an exit removes the new file's
  // entry before `dest` closes the old file.
  NewFile made;
  NewFileEntry entry;
  if (const Step end = WriteNewFile(&source, dest_dir, dest, checks.source,
                                    &made, &entry, why)) {
    return *end;
  }
  if (!dest.replacing) {
    return PlaceNewFile(dest_dir, dest_name, made, &entry, why);
  }
  return PutInPlace(dest.old.Get(), checks, dest_dir, dest_name, made, &entry,
                    why);
}

std::vector<std::string> OldFileLeftovers(int dir,
                                          const struct timespec& before) {
  std::vector<std::string> names;
  ForEachLeftover(dir, before, IsOldFileName,
                  [&names](const char* name) { names.push_back(name); });
  return names;
}

std::vector<LeftOldFile> BringBackOldFiles(
    int dir, const std::vector<std::string>& names) {
  std::vector<LeftOldFile> left;
  for (const std::string& name : names) {
    CopyFailure why;
    if (!BringBackOldFile(dir, name, &why)) left.push_back({name, why});
  }
  return left;
}
