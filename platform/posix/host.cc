// Files on the host: the raw operations of platform/host.h over file
// descriptors. Each host error becomes the error the failing step of the
// queue pass calls for (host_error.h), and the failure is noted in host
// terms for the line on standard error (failure_note.h).
//
// Only a regular file is opened as a file; every other kind of entry
// (find_service.cc says what each is to DOS) is refused (75). A read-only
// regular file (dos_attributes.h) is refused for writing even when the
// process could write it (root).
#include "platform/host.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/fatal.h"
#include "platform/posix/dos_attributes.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/host_error.h"
#include "platform/posix/owned_fd.h"
#include "platform/posix/pass_account.h"
#include "platform/posix/preview.h"
#include "platform/posix/run_hold.h"
#include "platform/posix/stop_signals.h"

namespace {

// The DOS path that HostOpen is opening, for the note of its failure.
Text opening;

// Ends the run with `code` for the open of `opening`, noting the host side
// of it: the entry `name` of the directory `dir_host` (as HostPathText takes
// them), and the host's `error`, or the `reason` of the program's own
// refusal.
[[noreturn]] void FailOpen(ErrorCode code, const char* dir_host,
                           const char* name, int error, const char* reason,
                           const void* site) {
  NoteFailure(opening.data, opening.length, HostPathText(dir_host, name), error,
              reason);
  FatalError(code, site);
}

// The same where the look-up `where` of `opening` (`status`) did not lead to
// a directory to open in: the path as far as it goes, and when neither
// `error` nor `reason` is given, the component that is missing.
[[noreturn]] void FailLookUp(ErrorCode code, const HostPath& where,
                             PathStatus status, int error, const char* reason,
                             const void* site) {
  int missing = 0;
  const std::string host = HostPathAsFarAsItGoes(where, status, &missing);
  if (error == 0 && reason == nullptr) error = missing;
  NoteFailure(opening.data, opening.length, host, error, reason);
  FatalError(code, site);
}

ErrorCode OpenError(int error, OpenPurpose purpose, bool creating) {
  switch (purpose) {
    case OpenPurpose::kRead:
      return DosError(HostStep::kOpenRead, error);
    case OpenPurpose::kCreate:
      return DosError(creating ? HostStep::kCreate : HostStep::kOpenCreate,
                      error);
    default:
      return DosError(
          creating ? HostStep::kCreateAppend : HostStep::kOpenAppend, error);
  }
}

ErrorCode AccessError(int error) { return DosError(HostStep::kAccess, error); }

// Ends the open of `opening` with the host's `error` at the open or create
// of the entry `name` of `dir_host`.
[[noreturn]] void FailOpenStep(int error, OpenPurpose purpose, bool creating,
                               const char* dir_host, const char* name,
                               const void* site) {
  FailOpen(OpenError(error, purpose, creating), dir_host, name, error, nullptr,
           site);
}

// Whether an entry of `mode` may be opened: a regular file, and one that is
// not read-only when it is to be written. `read_only` gives ReadOnlyReason
// of the entry, asked only then; `*why` is its phrase.
template <typename ReadOnly>
bool Openable(mode_t mode, bool writing, ReadOnly read_only, const char** why) {
  *why = nullptr;
  if (!S_ISREG(mode)) return false;
  if (writing) *why = read_only();
  return *why == nullptr;
}

// Ends the open of the entry of `mode` that Openable refused `why`.
[[noreturn]] void FailKind(mode_t mode, const char* why, const char* dir_host,
                           const char* name, const void* site) {
  const ErrorCode code = ErrorCode::kPathFileAccessError;
  if (S_ISDIR(mode)) FailOpen(code, dir_host, name, EISDIR, nullptr, site);
  FailOpen(code, dir_host, name, 0, why != nullptr ? why : "not a regular file",
           site);
}

// Whether another program holds a lock on the file that keeps this open
// from reading (`writing` false) or writing it: a record lock (any kind of
// fcntl lock), or a lock on the whole file (flock). The host keeps the two
// kinds apart, so each has its look. The flock look takes a shared lock for
// reading and an exclusive one for writing, and keeps it while the file is
// open, as DOS's compatibility mode keeps other programs' sharing opens out.
// `*flocked` says whether it got it.
bool LockedByOthers(int fd, bool writing, bool* flocked) {
  *flocked = false;
  struct flock probe = {};
  probe.l_type = writing ? F_WRLCK : F_RDLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
    return true;
  }
  *flocked = flock(fd, (writing ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
  return !*flocked && errno == EWOULDBLOCK;
}

// Closes a descriptor of HostOpen, giving its flock back first. A flock
// lasts until the last reference to its open file description goes, and
// another task may hold one for an instant after close() has returned (a
// reader of /proc/PID/fdinfo, a look-up in the kernel): the next line's open
// of the temporary file would then be refused as locked by another program.
int GiveBackAndClose(int fd) {
  flock(fd, LOCK_UN);
  return close(fd);
}

bool SetRecordLock(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The temporary file from its emptying to its copy: a descriptor of the
// emptying open's description, which keeps a record lock and a flock for
// writing on it, so that no other program can lock the file meanwhile and
// the run's own opens of it need no look. The file held is the one the
// account's record of the temporary file names (its device and inode).
// -1 when nothing is held.
int held_fd = -1;

// Holds the file that `fd`, the emptying open, has open, once its look
// found no other program's lock and took the flock (`flocked`); false,
// holding nothing, when either lock cannot be had.
bool HoldTemporaryFile(int fd, bool flocked) {
  if (!flocked || !SetRecordLock(fd, F_WRLCK)) return false;
  const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) {
    SetRecordLock(fd, F_UNLCK);
    return false;
  }
  held_fd = kept;
  return true;
}

// The files open through HostOpen, each with its file pointer kept here:
// a seek costs no call, and reads and writes go to their place with pread
// and pwrite. The size the open saw serves the HostSize that follows it
// (appending asks for it right after the open); any write or cut forgets
// it. Each keeps the DOS path it was opened by (a longer one keeps its
// start) and the host entry its look-up found, for the line of a failure.
// Every handle HostOpen gave has its slot until it is closed.
struct OpenFile {
  HostHandle handle = -1;  // -1 when the slot is free
  bool temporary;          // the run's temporary file: writes go to the account
  // Its close gives no flock back: the emptying open of the held file shares
  // its description, and so its locks, with the hold; another open of the
  // held file took none, having had no look.
  bool lockless;
  off_t position;
  bool size_known;
  uint32_t size;
  size_t length;
  char path[256];
  char dir_host[kHostFileMax];  // as HostPathText takes them
  char name[NAME_MAX + 1];
};
// Room to spare: the pass has at most two files open at once.
OpenFile open_files[8];

OpenFile* Tracked(HostHandle handle) {
  for (OpenFile& f : open_files) {
    if (f.handle == handle) return &f;
  }
  return nullptr;
}

// A free slot for the open `fd` of the entry `name` of `dir_host`. With
// none left the open is refused, as DOS refuses an open past its handles.
OpenFile* FreeSlot(OwnedFd* fd, OpenPurpose purpose, bool creating,
                   const char* dir_host, const char* name, const void* site) {
  OpenFile* f = Tracked(-1);
  if (f == nullptr) {
    fd->Reset();
    FailOpenStep(EMFILE, purpose, creating, dir_host, name, site);
  }
  return f;
}

// Fills the slot `f` for `fd`, of `size` bytes, opened by `path` as the
// entry `name` of `dir_host`, and gives the descriptor to it.
HostHandle Track(OpenFile* f, OwnedFd* fd, uint32_t size, bool lockless,
                 Text path, const char* dir_host, const char* name) {
  f->handle = fd->Release();
  f->temporary = false;
  f->lockless = lockless;
  f->position = 0;
  f->size_known = true;
  f->size = size;
  f->length = path.length < sizeof f->path ? path.length : sizeof f->path;
  memcpy(f->path, path.data, f->length);
  strcpy(f->dir_host, dir_host);
  strcpy(f->name, name);
  return f->handle;
}

// Closes the file of the slot `f`, giving its flock back first unless it
// has none of its own, and frees the slot, whose paths stay for the line of
// a failure. The descriptor is gone whatever close() returns.
int CloseTracked(OpenFile* f) {
  const int closed =
      f->lockless ? close(f->handle) : GiveBackAndClose(f->handle);
  f->handle = -1;
  return closed;
}

// How far back an append open looks for a Ctrl-Z (text_file.cc).
constexpr size_t kTailLook = 128;

// The built-in copy's account (pass_account.h), by the DOS path each
// record's file was opened by.
struct {
  bool read_known = false;
  std::string read_path;
  ReadFile read;
  bool temp_known = false;
  std::string temp_path;
  WrittenFile temp;
  // The last bytes the run appended to the temporary file, `tail_length` of
  // them, at least the last kTailLook (all, when it wrote fewer): an append
  // open's look for a Ctrl-Z reads no more (text_file.cc), and is served
  // from here without a read of the file. Twice the room, so that the bytes
  // kept move down once every kTailLook or so bytes written, not at each.
  char tail[2 * kTailLook];
  size_t tail_length = 0;
} account;

// Keeps the last of `length` bytes just appended in the account's tail.
void KeepTail(const char* bytes, size_t length) {
  if (length >= kTailLook) {
    memcpy(account.tail, bytes + length - kTailLook, kTailLook);
    account.tail_length = kTailLook;
    return;
  }
  if (account.tail_length + length > sizeof account.tail) {
    // More than kTailLook kept, since length is less.
    memmove(account.tail, account.tail + account.tail_length - kTailLook,
            kTailLook);
    account.tail_length = kTailLook;
  }
  memcpy(account.tail + account.tail_length, bytes, length);
  account.tail_length += length;
}

// A read of up to `size` bytes at `f`'s position from the account's tail,
// when `f` is the temporary file as the run left it (same inode, the length
// the run wrote, seen at its open) and every byte asked for is the run's
// own; its count in `*got`. The bytes are those the file holds but for
// another program that wrote over them without a lock and without changing
// the length, which the copy's sum of the file then refuses.
bool ReadOwnTail(const OpenFile* f, char* buffer, uint16_t size,
                 uint16_t* got) {
  const WrittenFile& temp = account.temp;
  if (!f->temporary || !temp.own) return false;
  const uint64_t end = temp.length;
  const uint64_t at = static_cast<uint64_t>(f->position);
  if (at > end || end - at > account.tail_length) return false;
  const uint64_t left = end - at;
  *got = static_cast<uint16_t>(left < size ? left : size);
  memcpy(buffer, account.tail + (account.tail_length - left), *got);
  return true;
}

bool HoldsTemporaryFile(dev_t dev, ino_t ino) {
  return held_fd >= 0 && account.temp.dev == dev && account.temp.ino == ino;
}

// Notes the open `f` of `path` as `sx` shows it. The pass empties and appends
// to the temporary file alone: an emptying begins its account anew, with that
// descriptor's writes as the run's; an append open continues it when it finds
// the very file the run left, and otherwise ends it.
void Account(OpenFile* f, Text path, OpenPurpose purpose,
             const struct statx& sx, dev_t dev) {
  WrittenFile& temp = account.temp;
  switch (purpose) {
    case OpenPurpose::kRead:
      account.read_known = true;
      account.read_path.assign(path.data, path.length);
      account.read.dir_host = f->dir_host;
      account.read.name = f->name;
      account.read.file =
          FileIdentity{dev,
                       sx.stx_ino,
                       static_cast<off_t>(sx.stx_size),
                       {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec},
                       {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec}};
      return;
    case OpenPurpose::kCreate:
      for (OpenFile& other : open_files) other.temporary = false;
      account.temp_known = true;
      account.temp_path.assign(path.data, path.length);
      temp = WrittenFile{true, dev, sx.stx_ino, 0, ByteSum()};
      account.tail_length = 0;
      break;
    case OpenPurpose::kAppend:
      if (!account.temp_known) return;
      // Another file under its name, or one that another program
      // lengthened or cut: what the run wrote is no longer all it holds.
      if (dev != temp.dev || sx.stx_ino != temp.ino ||
          sx.stx_size != temp.length) {
        temp.own = false;
      }
      break;
  }
  f->temporary = temp.own;
}

// A write of `length` bytes at `position` to the temporary file.
void AccountWrite(off_t position, const char* bytes, size_t length) {
  WrittenFile& temp = account.temp;
  if (position != static_cast<off_t>(temp.length)) temp.own = false;
  if (!temp.own) return;
  temp.length += length;
  temp.sum.Add(bytes, length);
  KeepTail(bytes, length);
}

// Ends the run with `code` for a failed operation on the open file `f`:
// its DOS path and the host entry it was opened as.
[[noreturn]] void FailHandle(const OpenFile* f, ErrorCode code, int error,
                             const void* site) {
  NoteFailure(f->path, f->length, HostPathText(f->dir_host, f->name), error);
  FatalError(code, site);
}

// Writes `size` bytes at `f`'s position until all are taken; returns how
// many were. `*error` is the errno of the call that stopped it, 0 when the
// file took no more bytes.
uint16_t WriteAll(OpenFile* f, const char* buffer, uint16_t size, int* error) {
  *error = 0;
  uint16_t done = 0;
  while (done < size) {
    const ssize_t put =
        pwrite(f->handle, buffer + done, size - done, f->position);
    if (put > 0) {
      done = static_cast<uint16_t>(done + put);
      f->position += put;
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      if (put < 0) *error = errno;
      break;
    }
  }
  return done;
}

uint32_t DosSize(off_t size) {
  // DOS's sizes are 32 bits.
  if (size > static_cast<off_t>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(size);
}

constexpr int kFileFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int AccessFlags(OpenPurpose purpose) {
  return purpose == OpenPurpose::kRead     ? O_RDONLY
         : purpose == OpenPurpose::kCreate ? O_WRONLY
                                           : O_RDWR;
}

// The statx of the open file `fd` that Checked needs, into `*sx`: the
// kind, the mode, the size, the links and the identity; the run ends when
// it fails.
void LookAtOpenFile(OwnedFd* fd, OpenPurpose purpose, bool created,
                    const char* dir_host, const char* name, const void* site,
                    struct statx* sx) {
  // The times only for the read open, whose identity they are part of: a
  // host asked for a file's times gives its next change a fine-grained
  // timestamp, and so writes the inode anew at every line appended to the
  // temporary file (a quarter of a second run's time on ext4).
  const unsigned times =
      purpose == OpenPurpose::kRead ? STATX_MTIME | STATX_CTIME : 0;
  if (statx(fd->Get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
            STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_NLINK | STATX_INO |
                times,
            sx) != 0) {
    const int error = errno;
    fd->Reset();
    FailOpenStep(error, purpose, created, dir_host, name, site);
  }
}

// Ends the run when the open file `fd` of `mode` is no regular file, or is
// read-only and to be written (`writing`). The temporary file the run
// holds had its stored attributes looked at when it was emptied: its
// appends (`appending_held`), one a line, do not read them again.
void CheckOpenable(OwnedFd* fd, mode_t mode, bool writing, bool appending_held,
                   const char* dir_host, const char* name, const void* site) {
  const auto read_only = [&] {
    return appending_held ? ReadOnlyReason(mode, StoredDosAttributes())
                          : ReadOnlyReason(mode, fd->Get());
  };
  const char* why = nullptr;
  if (!Openable(mode, writing, read_only, &why)) {
    fd->Reset();
    FailKind(mode, why, dir_host, name, site);
  }
}

// Whether the open file `fd` (`dev`, `ino`) is the temporary file the run
// holds, which takes no lock check; any other file ends the run when
// another program holds a lock on it (`*flocked`, whether this open took
// its flock). An emptying gives the hold back first: the file it finds may
// be another one, which gets the full look.
bool CheckLocks(OwnedFd* fd, OpenPurpose purpose, dev_t dev, ino_t ino,
                const char* dir_host, const char* name, const void* site,
                bool* flocked) {
  if (purpose == OpenPurpose::kCreate) ReleaseTemporaryFile();
  const bool held = HoldsTemporaryFile(dev, ino);
  *flocked = false;
  if (!held &&
      LockedByOthers(fd->Get(), purpose != OpenPurpose::kRead, flocked)) {
    fd->Reset();
    FailOpen(ErrorCode::kPermissionDenied, dir_host, name, 0,
             "locked by another program", site);
  }
  return held;
}

// The size of the open file `fd`, `size` bytes long, once a file opened
// to be written from scratch is emptied; the run ends when it cannot be.
uint64_t EmptyIfCreating(OwnedFd* fd, OpenPurpose purpose, uint64_t size,
                         const char* dir_host, const char* name,
                         const void* site) {
  if (purpose != OpenPurpose::kCreate || size == 0) return size;
  if (ftruncate(fd->Get(), 0) != 0) {
    const int error = errno;
    GiveBackAndClose(fd->Release());
    FailOpen(AccessError(error), dir_host, name, error, nullptr, site);
  }
  return 0;
}
// What every open file of `path` passes, the entry `name` of `dir_host`
// (the remembered host path and "" when it was opened by that): the entry
// opened is a regular file (it may have been swapped since the look-up),
// writable when it is to be written, and no other program holds a lock on
// it. A file opened to be written from scratch is emptied; one just
// `created` gets owner read and write, whatever the umask. One statx gives
// the kind, the mode, the size and the identity the account notes: a full
// fstat costs twice as much on tmpfs, on every line.
//
// A file with more than one link is never written: another link may lead
// out of the drive. Such a file opened for writing is closed again and -1
// returned, and the caller puts a new file in its entry's place.
HostHandle Checked(OwnedFd fd, Text path, OpenPurpose purpose, bool created,
                   const char* dir_host, const char* name, const void* site) {
  OpenFile* f = FreeSlot(&fd, purpose, created, dir_host, name, site);
  const bool writing = purpose != OpenPurpose::kRead;
  struct statx sx;
  LookAtOpenFile(&fd, purpose, created, dir_host, name, site, &sx);
  const mode_t mode = sx.stx_mode;
  const dev_t dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  const bool appending_held =
      purpose == OpenPurpose::kAppend && HoldsTemporaryFile(dev, sx.stx_ino);
  CheckOpenable(&fd, mode, writing && !created, appending_held, dir_host, name,
                site);
  if (writing && sx.stx_nlink > 1) return -1;
  // The next open of a new file, for appending, must find one it may read
  // and write, not a read-only one.
  constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
  if (created && (mode & kOwnerReadWrite) != kOwnerReadWrite) {
    fchmod(fd.Get(), (mode & 07777) | kOwnerReadWrite);
  }
  bool flocked;
  const bool held =
      CheckLocks(&fd, purpose, dev, sx.stx_ino, dir_host, name, site, &flocked);
  const uint64_t size =
      EmptyIfCreating(&fd, purpose, sx.stx_size, dir_host, name, site);
  const bool lockless = held || (purpose == OpenPurpose::kCreate &&
                                 HoldTemporaryFile(fd.Get(), flocked));
  const HostHandle handle = Track(f, &fd, DosSize(static_cast<off_t>(size)),
                                  lockless, path, dir_host, name);
  Account(f, path, purpose, sx, dev);
  return handle;
}

// Opens the entry `where` names into `*out`, creating it when `creating`
// (Checked gives a new file ordinary attributes). False when the entry
// vanished, or for a create appeared, since the look-up.
bool OpenEntry(const HostPath& where, OpenPurpose purpose, bool creating,
               const void* site, OwnedFd* out) {
  const char* dir = where.dir_host;
  const char* name = where.name;
  int flags = AccessFlags(purpose) | kFileFlags;
  if (creating) {
    flags |= O_CREAT | O_EXCL;
  } else {
    // What the look-up saw serves, unless it found the name in a listing.
    struct stat st = where.st;
    if (!where.stat_known &&
        fstatat(where.dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (error == ENOENT) return false;
      FailOpenStep(error, purpose, false, dir, name, site);
    }
    // Checked before the open: opening a FIFO or a device could block or
    // act.
    const char* why = nullptr;
    if (!Openable(
            st.st_mode, purpose != OpenPurpose::kRead,
            [&] { return ReadOnlyReason(st.st_mode, where.dir_fd, name); },
            &why)) {
      FailKind(st.st_mode, why, dir, name, site);
    }
  }
  const int fd = openat(where.dir_fd, name, flags, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == (creating ? EEXIST : ENOENT)) return false;
    FailOpenStep(error, purpose, creating, dir, name, site);
  }
  *out = OwnedFd(fd);
  return true;
}

// In a preview, the file that `where` names is not opened for writing: an
// anonymous file in memory takes its writes instead.
HostHandle OpenInPlaceOf(Text path, OpenPurpose purpose, const HostPath& where,
                         const void* site) {
  OwnedFd fd(OpenPreviewFile());
  if (!fd.Valid()) {
    const int error = errno;
    FailOpenStep(error, purpose, false, where.dir_host, where.name, site);
  }
  OpenFile* f = FreeSlot(&fd, purpose, false, where.dir_host, where.name, site);
  return Track(f, &fd, 0, false, path, where.dir_host, where.name);
}

}  // namespace

const ReadFile* FindReadFile(const char* dos, size_t length) {
  const bool same =
      account.read_known && SameDosText(account.read_path.data(),
                                        account.read_path.size(), dos, length);
  return same ? &account.read : nullptr;
}

const WrittenFile* FindWrittenFile(const char* dos, size_t length) {
  const bool same =
      account.temp_known && SameDosText(account.temp_path.data(),
                                        account.temp_path.size(), dos, length);
  return same ? &account.temp : nullptr;
}

void ReleaseTemporaryFile() {
  if (held_fd < 0) return;
  // Both locks given back before the close, for the reason GiveBackAndClose
  // gives.
  SetRecordLock(held_fd, F_UNLCK);
  GiveBackAndClose(held_fd);
  held_fd = -1;
}

bool FirstOpenFile(std::string* dos_path, std::string* host_path) {
  for (const OpenFile& f : open_files) {
    if (f.handle < 0) continue;
    dos_path->assign(f.path, f.length);
    *host_path = HostPathText(f.dir_host, f.name);
    return true;
  }
  return false;
}

namespace {

// An append of a file opened before under upper-case host names, opened
// again in one step by the host path the run remembers for it: true with
// its handle in `*out`; false when it is to be looked up (none remembered,
// or one with other links, which the look-up replaces).
bool OpenRememberedAppend(Text path, const void* site, HostHandle* out) {
  const OpenPurpose purpose = OpenPurpose::kAppend;
  int fd = -1;
  int error = 0;
  char host[kHostFileMax];
  switch (OpenRememberedFile(path.data, path.length,
                             AccessFlags(purpose) | kFileFlags, &fd, &error,
                             host)) {
    case Remembered::kOpened:
      *out = Checked(OwnedFd(fd), path, purpose, false, host, "", site);
      return *out >= 0;
    case Remembered::kError:
      FailOpenStep(error, purpose, false, host, "", site);
    case Remembered::kNone:
      break;
  }
  return false;
}

// One round of Open's look-up of `path` into `*where` (`*status`, how it
// ended) and the open of what it found: the handle Open returns, or
// nothing when the entry changed on the way and the next round looks
// again.
std::optional<HostHandle> OpenRound(Text path, OpenPurpose purpose,
                                    bool absent_ok, bool in_place,
                                    const void* site, HostPath* where,
                                    PathStatus* status) {
  *status = ResolveDosPath(path.data, path.length, where);
  if (*status == PathStatus::kDirMissing) {
    FailLookUp(where->error != 0 ? OpenError(where->error, purpose, false)
                                 : ErrorCode::kPathNotFound,
               *where, *status, where->error, nullptr, site);
  }
  const OwnedFd dir(where->dir_fd);
  const bool creating = *status == PathStatus::kLastMissing;
  if (creating && purpose == OpenPurpose::kRead) {
    if (absent_ok) return kNoHostHandle;
    FailOpen(ErrorCode::kFileNotFound, where->dir_host, where->name, ENOENT,
             nullptr, site);
  }
  if (in_place) return OpenInPlaceOf(path, purpose, *where, site);
  OwnedFd file;
  if (!OpenEntry(*where, purpose, creating, site, &file)) return std::nullopt;
  const HostHandle handle = Checked(std::move(file), path, purpose, creating,
                                    where->dir_host, where->name, site);
  if (handle >= 0) {
    RememberFile(*where);
    return handle;
  }
  // Only the entry of a file with other links goes; the next round
  // creates a file of the run's own in its place.
  if (unlinkat(dir.Get(), where->name, 0) != 0 && errno != ENOENT) {
    const int error = errno;
    FailOpen(AccessError(error), where->dir_host, where->name, error, nullptr,
             site);
  }
  return std::nullopt;
}

// HostOpen; with `absent_ok`, a file to be read that is not in its
// directory gives kNoHostHandle.
HostHandle Open(Text path, OpenPurpose purpose, bool absent_ok,
                const void* site) {
  opening = path;
  const bool in_place = purpose != OpenPurpose::kRead && Previewing();
  // A file opened before under upper-case host names is opened again in one
  // step, and Checked refuses what is no longer a regular file. Without the
  // look before the open, a device put in its place meanwhile would be
  // opened before it is refused; only a process that may make device nodes
  // can put one there. A create looks first: its open for writing alone
  // would fail on a FIFO that took the file's place, rather than refuse it.
  HostHandle handle;
  if (purpose == OpenPurpose::kAppend && !in_place &&
      OpenRememberedAppend(path, site, &handle)) {
    return handle;
  }
  // An entry that appears or vanishes between the look-up and the open is
  // looked up again; a few rounds settle any race but a hostile one.
  HostPath where;
  PathStatus status = PathStatus::kDirMissing;
  for (int round = 0; round < 8; ++round) {
    if (const std::optional<HostHandle> opened = OpenRound(
            path, purpose, absent_ok, in_place, site, &where, &status)) {
      return *opened;
    }
  }
  FailLookUp(purpose == OpenPurpose::kRead ? ErrorCode::kFileNotFound
                                           : ErrorCode::kPathFileAccessError,
             where, status, 0, "kept changing while it was opened", site);
}

}  // namespace

HostHandle HostOpen(Text path, OpenPurpose purpose, const void* site) {
  // The pass empties the temporary file as it starts each recipient file:
  // a stop asked for meanwhile ends the run here, between two files.
  if (purpose == OpenPurpose::kCreate) EndRunIfStopRequested();
  return Open(path, purpose, false, site);
}

HostHandle HostOpenIfPresent(Text path, const void* site) {
  return Open(path, OpenPurpose::kRead, true, site);
}

uint16_t HostRead(HostHandle handle, char* buffer, uint16_t size,
                  const void* site) {
  OpenFile* f = Tracked(handle);
  uint16_t kept;
  if (ReadOwnTail(f, buffer, size, &kept)) {
    f->position += kept;
    return kept;
  }
  for (;;) {
    const ssize_t got = pread(handle, buffer, size, f->position);
    if (got >= 0) {
      f->position += got;
      return static_cast<uint16_t>(got);
    }
    if (errno != EINTR) FailHandle(f, AccessError(errno), errno, site);
  }
}

void HostWrite(HostHandle handle, const char* buffer, uint16_t size,
               const void* site) {
  OpenFile* f = Tracked(handle);
  f->size_known = false;
  const off_t at = f->position;
  int error;
  const uint16_t put = WriteAll(f, buffer, size, &error);
  if (f->temporary) AccountWrite(at, buffer, put);
  if (put == size) return;
  // Fewer bytes taken than given: the disk is full (or the file may grow
  // no further).
  if (error == 0) FailHandle(f, ErrorCode::kDiskFull, ENOSPC, site);
  FailHandle(f, DosError(HostStep::kWrite, error), error, site);
}

void HostAppend(HostHandle handle, const char* buffer, uint16_t size,
                const void* site) {
  Tracked(handle)->position = static_cast<off_t>(HostSize(handle, site));
  HostWrite(handle, buffer, size, site);
}

uint32_t HostSeek(HostHandle handle, uint32_t position, const void*) {
  Tracked(handle)->position = static_cast<off_t>(position);
  return position;
}

uint32_t HostSize(HostHandle handle, const void* site) {
  OpenFile* f = Tracked(handle);
  if (f->size_known) {
    f->size_known = false;
    return f->size;
  }
  struct stat st;
  if (fstat(handle, &st) != 0) FailHandle(f, AccessError(errno), errno, site);
  return DosSize(st.st_size);
}

void HostTruncate(HostHandle handle, const void* site) {
  OpenFile* f = Tracked(handle);
  f->size_known = false;
  // A cut anywhere but at the run's last byte changes what the run wrote.
  if (f->temporary && f->position != static_cast<off_t>(account.temp.length)) {
    account.temp.own = false;
  }
  if (ftruncate(handle, f->position) != 0) {
    FailHandle(f, AccessError(errno), errno, site);
  }
}

bool HostChangedLately(HostHandle handle, const void* site) {
  OpenFile* f = Tracked(handle);
  struct stat st;
  if (fstat(handle, &st) != 0) FailHandle(f, AccessError(errno), errno, site);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const struct timespec& m = st.st_mtim;
  // Two seconds before now, compared as (seconds, nanoseconds).
  const time_t since = now.tv_sec - 2;
  return m.tv_sec > since || (m.tv_sec == since && m.tv_nsec > now.tv_nsec);
}

void HostClose(HostHandle handle, const void* site) {
  OpenFile* f = Tracked(handle);
  // A failure is what the file system reports about data it could not keep.
  if (CloseTracked(f) != 0 && errno != EINTR) {
    FailHandle(f, DosError(HostStep::kWrite, errno), errno, site);
  }
}

void HostWriteQuietly(HostHandle handle, const char* buffer, uint16_t size) {
  int error;
  WriteAll(Tracked(handle), buffer, size, &error);
}

void HostCloseQuietly(HostHandle handle) { CloseTracked(Tracked(handle)); }
