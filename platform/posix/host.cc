// Files on the host: the raw operations of platform/host.h over file
// descriptors. Each host error becomes the error the failing step of the
// queue pass calls for through host_error.h, and the failure is noted in
// host terms for the line on standard error (failure_note.h).
//
// A directory entry is opened as a file only when it is a regular file;
// every other kind of entry (find_service.cc says what each is to DOS) is
// refused as a file (75). A regular file whose owner write bit is clear is
// read-only: it is refused for writing even when the process could write
// it (root).
#include "platform/host.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/fatal.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/host_error.h"
#include "platform/posix/owned_fd.h"
#include "platform/posix/pass_account.h"
#include "platform/posix/preview.h"
#include "platform/posix/run_hold.h"

namespace {

// The DOS path that HostOpen is opening, for the note of its failure.
Text opening;

// Ends the run with `code` for the open of `opening`, noting the host side
// of it: the entry `name` of the directory `dir_host` (as HostPath gives
// it), and the host's `error`, or the `reason` of the program's own refusal.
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

// Why an entry that is no regular file, or a read-only one, is refused.
int KindError(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? EISDIR : 0;
}
const char* KindReason(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return nullptr;
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return "read-only (its owner write bit is clear)";
}

// The step of an open or create, by what the file is opened for.
HostStep OpenStep(OpenPurpose purpose, bool creating) {
  switch (purpose) {
    case OpenPurpose::kRead:
      return HostStep::kOpenRead;
    case OpenPurpose::kCreate:
      return creating ? HostStep::kCreate : HostStep::kOpenCreate;
    default:
      return creating ? HostStep::kCreateAppend : HostStep::kOpenAppend;
  }
}

ErrorCode OpenError(int error, OpenPurpose purpose, bool creating) {
  return DosError(OpenStep(purpose, creating), error);
}

ErrorCode AccessError(int error) { return DosError(HostStep::kAccess, error); }

// Whether another program holds a lock on the file that keeps this open
// from reading (`writing` false) or writing it: a record lock (any kind of
// fcntl lock), or a lock on the whole file (flock). The host keeps the two
// kinds apart, so each has its look. The flock look takes a shared lock
// for reading and an exclusive one for writing, and keeps it while the
// file is open, as DOS's compatibility mode keeps other programs' sharing
// opens out; GiveBackAndClose ends it.
bool LockedByOthers(int fd, bool writing) {
  struct flock probe = {};
  probe.l_type = writing ? F_WRLCK : F_RDLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
    return true;
  }
  return flock(fd, (writing ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 &&
         errno == EWOULDBLOCK;
}

// The temporary file from its emptying to its copy: a descriptor of the
// emptying open's description, which keeps a record lock and a flock for
// writing on it, so that no other program can lock the file meanwhile and
// the run's own opens of it (by device and inode) need no look. -1 when
// nothing is held.
int held_fd = -1;
dev_t held_dev;
ino_t held_ino;

bool SetRecordLock(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Holds the file that `fd`, the emptying open, has open, once its look
// found no other program's lock; false, holding nothing, when either lock
// cannot be had.
bool HoldTemporaryFile(int fd, dev_t dev, ino_t ino) {
  if (!SetRecordLock(fd, F_WRLCK)) return false;
  const int kept =
      flock(fd, LOCK_EX | LOCK_NB) == 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (kept < 0) {
    SetRecordLock(fd, F_UNLCK);
    return false;
  }
  held_fd = kept;
  held_dev = dev;
  held_ino = ino;
  return true;
}

bool HoldsTemporaryFile(dev_t dev, ino_t ino) {
  return held_fd >= 0 && held_dev == dev && held_ino == ino;
}

// Closes a descriptor of HostOpen, giving its flock back first. The lock
// belongs to the open file description, which the host frees only when the
// last reference to it goes; any other task that holds one for an instant
// (a reader of /proc/PID/fd or fdinfo, a look-up in the kernel) makes that
// happen after close() has returned, and until then the lock is still in
// force: the run's next open of the same file, the temporary file's on the
// very next line, would be refused as locked by another program. Given
// back before the close, it is gone whoever still holds the description.
//
// Two descriptors have no lock of their own to give back: the emptying
// open's, whose description the hold of the temporary file keeps, locks
// and all, until it gives them back itself; and the last open of the held
// file that the hold spared the look (a give-back on any other such one
// finds nothing to give back).
HostHandle spared[2] = {-1, -1};

int GiveBackAndClose(int fd) {
  bool lockless = false;
  for (HostHandle& h : spared) {
    if (h == fd) {
      h = -1;
      lockless = true;
    }
  }
  if (!lockless) flock(fd, LOCK_UN);
  return close(fd);
}

// The files open through HostOpen, each with its file pointer kept here:
// a seek costs no call, and reads and writes go to their place with pread
// and pwrite. The size the open saw serves the HostSize that follows it
// (appending asks for it right after the open); any write or cut forgets
// it. A handle that finds no free slot uses the host's own file pointer.
// Each keeps the DOS path it was opened by (a longer one keeps its start)
// and the host entry its look-up found, for the line of a failure, and
// whether it is the run's temporary file, whose writes go to the account.
struct OpenFile {
  HostHandle handle = -1;  // -1 when the slot is free
  bool temporary;
  off_t position;
  bool size_known;
  uint32_t size;
  size_t length;
  char path[256];
  char dir_host[kHostFileMax];  // as HostPathText takes them
  char name[NAME_MAX + 1];
};
OpenFile open_files[8];

OpenFile* Tracked(HostHandle handle) {
  for (OpenFile& f : open_files) {
    if (f.handle == handle) return &f;
  }
  return nullptr;
}

// Tracks `handle`, of `size` bytes, opened by `path` as the entry `name`
// of `dir_host`; nullptr when no slot is free.
OpenFile* Track(HostHandle handle, uint32_t size, Text path,
                const char* dir_host, const char* name) {
  OpenFile* f = Tracked(handle);  // a stale slot of a reused number
  if (f == nullptr) f = Tracked(-1);
  if (f == nullptr) return nullptr;
  f->handle = handle;
  f->temporary = false;
  f->position = 0;
  f->size_known = true;
  f->size = size;
  f->length = path.length < sizeof f->path ? path.length : sizeof f->path;
  memcpy(f->path, path.data, f->length);
  strcpy(f->dir_host, dir_host);
  strcpy(f->name, name);
  return f;
}

void Untrack(HostHandle handle) {
  if (OpenFile* f = Tracked(handle)) f->handle = -1;
}

// The built-in copy's account (pass_account.h), by the DOS path each
// record's file was opened by.
struct {
  bool read_known = false;
  std::string read_path;
  ReadFile read;
  bool temp_known = false;
  std::string temp_path;
  WrittenFile temp;
} account;

// Notes the open `f` (nullptr: it has no slot) of `path`, the entry `name`
// of `dir_host`, as `sx` shows it. The pass empties and appends to the
// temporary file alone: an emptying begins its account anew, with that
// descriptor's writes as the run's; an append open continues it when it
// finds the very file the run left, and otherwise ends it.
void Account(OpenFile* f, Text path, OpenPurpose purpose,
             const struct statx& sx, const char* dir_host, const char* name) {
  const dev_t dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  WrittenFile& temp = account.temp;
  switch (purpose) {
    case OpenPurpose::kRead:
      account.read_known = true;
      account.read_path.assign(path.data, path.length);
      account.read.dir_host = dir_host;
      account.read.name = name;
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
  if (f == nullptr) {
    temp.own = false;  // its writes could not be followed
  } else {
    f->temporary = temp.own;
  }
}

// A write of `length` bytes at `position` to the temporary file.
void AccountWrite(off_t position, const char* bytes, size_t length) {
  WrittenFile& temp = account.temp;
  if (position != static_cast<off_t>(temp.length)) temp.own = false;
  if (!temp.own) return;
  temp.length += length;
  temp.sum.Add(bytes, length);
}

// Ends the run with `code` for a failed operation on an open file: its DOS
// path and the host entry it was opened as.
[[noreturn]] void FailHandle(HostHandle handle, ErrorCode code, int error,
                             const void* site) {
  const OpenFile* f = Tracked(handle);
  if (f == nullptr) {
    NoteFailure("?", 1, "?", error);
  } else {
    NoteFailure(f->path, f->length, HostPathText(f->dir_host, f->name), error);
  }
  FatalError(code, site);
}

// Writes `size` bytes at the file's place (`f`'s position, or the host's
// own file pointer when the handle is not tracked) until all are taken;
// returns how many were. `*error` is the errno of the call that stopped it,
// 0 when the file took no more bytes.
uint16_t WriteAll(HostHandle handle, OpenFile* f, const char* buffer,
                  uint16_t size, int* error) {
  *error = 0;
  uint16_t done = 0;
  while (done < size) {
    const ssize_t put =
        f != nullptr ? pwrite(handle, buffer + done, size - done, f->position)
                     : write(handle, buffer + done, size - done);
    if (put > 0) {
      done = static_cast<uint16_t>(done + put);
      if (f != nullptr) f->position += put;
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

// What every open file of `path` passes, the entry `name` of `dir_host`
// (the remembered host path and "" when it was opened by that): the entry
// opened is
// a regular file (it may have been swapped since the look-up), writable
// when it is to be written, and no other program holds a lock on it. A
// file opened to be written from scratch is emptied; one just `created`
// gets owner read and write, whatever the umask. One statx for the kind,
// the mode, the size and the identity, which the account notes: a full
// fstat costs twice as much on tmpfs, on every line.
//
// A file with more than one link is never written: another link may lead
// out of the drive. Such a file opened for writing is closed again and -1
// returned, and the caller puts a new file in its entry's place.
HostHandle Checked(OwnedFd fd, Text path, OpenPurpose purpose, bool created,
                   const char* dir_host, const char* name, const void* site) {
  const bool writing = purpose != OpenPurpose::kRead;
  struct statx sx;
  // The times only for the read open, the one whose identity they are part
  // of: a host that has been asked for a file's times gives its next change
  // a fine-grained timestamp, and so writes the inode anew at every line
  // appended to the temporary file (a quarter of a second run's time on
  // ext4).
  const unsigned times =
      purpose == OpenPurpose::kRead ? STATX_MTIME | STATX_CTIME : 0;
  if (statx(fd.Get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
            STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_NLINK | STATX_INO |
                times,
            &sx) != 0) {
    const int error = errno;
    fd.Reset();
    FailOpen(OpenError(error, purpose, created), dir_host, name, error, nullptr,
             site);
  }
  struct stat st = {};
  st.st_mode = sx.stx_mode;
  if (!S_ISREG(st.st_mode) ||
      (writing && !created && (st.st_mode & S_IWUSR) == 0)) {
    fd.Reset();
    FailOpen(ErrorCode::kPathFileAccessError, dir_host, name, KindError(st),
             KindReason(st), site);
  }
  if (writing && sx.stx_nlink > 1) return -1;
  // Ordinary attributes for a new file: the owner may read and write it,
  // so that the next open of it, for appending, finds a file it may read
  // and write and not a read-only one.
  constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
  if (created && (st.st_mode & kOwnerReadWrite) != kOwnerReadWrite) {
    fchmod(fd.Get(), (st.st_mode & 07777) | kOwnerReadWrite);
  }
  // The temporary file held since its emptying is locked by no other
  // program; any other file, or another file in its place, gets the look.
  const dev_t dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  if (purpose == OpenPurpose::kCreate) ReleaseTemporaryFile();
  const bool held = HoldsTemporaryFile(dev, sx.stx_ino);
  if (!held && LockedByOthers(fd.Get(), writing)) {
    fd.Reset();
    FailOpen(ErrorCode::kPermissionDenied, dir_host, name, 0,
             "locked by another program", site);
  }
  uint64_t size = sx.stx_size;
  if (purpose == OpenPurpose::kCreate && size != 0) {
    if (ftruncate(fd.Get(), 0) != 0) {
      const int error = errno;
      GiveBackAndClose(fd.Release());
      FailOpen(AccessError(error), dir_host, name, error, nullptr, site);
    }
    size = 0;
  }
  if (held) {
    spared[1] = fd.Get();
  } else if (purpose == OpenPurpose::kCreate &&
             HoldTemporaryFile(fd.Get(), dev, sx.stx_ino)) {
    spared[0] = fd.Get();
  }
  OpenFile* f =
      Track(fd.Get(), DosSize(static_cast<off_t>(size)), path, dir_host, name);
  Account(f, path, purpose, sx, dir_host, name);
  return fd.Release();
}

enum class Opened { kDone, kGone };

// Opens the existing entry `where` names into `*out`. kGone when it vanished
// between the look-up and the open.
Opened OpenExisting(const HostPath& where, OpenPurpose purpose,
                    const void* site, OwnedFd* out) {
  const char* dir = where.dir_host;
  const char* name = where.name;
  // What the look-up saw serves, unless it found the name in a listing.
  struct stat st = where.st;
  if (!where.stat_known &&
      fstatat(where.dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    if (error == ENOENT) return Opened::kGone;
    FailOpen(OpenError(error, purpose, false), dir, name, error, nullptr, site);
  }
  const bool writing = purpose != OpenPurpose::kRead;
  // Checked before the open: opening a FIFO or a device could block or act.
  if (!S_ISREG(st.st_mode) || (writing && (st.st_mode & S_IWUSR) == 0)) {
    FailOpen(ErrorCode::kPathFileAccessError, dir, name, KindError(st),
             KindReason(st), site);
  }
  const int fd = openat(where.dir_fd, name, AccessFlags(purpose) | kFileFlags);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return Opened::kGone;
    FailOpen(OpenError(error, purpose, false), dir, name, error, nullptr, site);
  }
  *out = OwnedFd(fd);
  return Opened::kDone;
}

// Creates the missing entry `where` names (Checked gives it ordinary
// attributes). kGone when an entry of that name appeared meanwhile.
Opened Create(const HostPath& where, OpenPurpose purpose, const void* site,
              OwnedFd* out) {
  const int fd =
      openat(where.dir_fd, where.name,
             AccessFlags(purpose) | O_CREAT | O_EXCL | kFileFlags, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) return Opened::kGone;
    FailOpen(OpenError(error, purpose, true), where.dir_host, where.name, error,
             nullptr, site);
  }
  *out = OwnedFd(fd);
  return Opened::kDone;
}

// In a preview, the file that `where` names is not opened for writing: an
// anonymous file in memory takes its writes instead.
HostHandle OpenInPlaceOf(Text path, OpenPurpose purpose, const HostPath& where,
                         const void* site) {
  const int fd = OpenPreviewFile();
  if (fd < 0) {
    const int error = errno;
    FailOpen(OpenError(error, purpose, false), where.dir_host, where.name,
             error, nullptr, site);
  }
  Track(fd, 0, path, where.dir_host, where.name);
  return fd;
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
  flock(held_fd, LOCK_UN);
  close(held_fd);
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

HostHandle HostOpen(Text path, OpenPurpose purpose, const void* site) {
  opening = path;
  const bool in_place = purpose != OpenPurpose::kRead && Previewing();
  // A file opened before under upper-case host names is opened again in one
  // step, and Checked refuses what is no longer a regular file. Without the
  // look before the open, a device put in its place meanwhile would be
  // opened before it is refused; only a process that may make device nodes
  // can put one there. A create looks first: its open for writing alone
  // would fail on a FIFO that took the file's place, rather than refuse it.
  if (purpose == OpenPurpose::kAppend && !in_place) {
    int fd = -1;
    int error = 0;
    char host[kHostFileMax];
    switch (OpenRememberedFile(path.data, path.length,
                               AccessFlags(purpose) | kFileFlags, &fd, &error,
                               host)) {
      case Remembered::kOpened: {
        const HostHandle handle =
            Checked(OwnedFd(fd), path, purpose, false, host, "", site);
        // One with other links is replaced by way of the look-up below.
        if (handle < 0) break;
        return handle;
      }
      case Remembered::kError:
        FailOpen(OpenError(error, purpose, false), host, "", error, nullptr,
                 site);
      case Remembered::kNone:
        break;
    }
  }
  // An entry that appears or vanishes between the look-up and the open is
  // looked up again; a few rounds settle any race but a hostile one.
  HostPath where;
  PathStatus status = PathStatus::kDirMissing;
  for (int round = 0; round < 8; ++round) {
    status = ResolveDosPath(path.data, path.length, &where);
    if (status == PathStatus::kDirMissing) {
      if (where.error != 0) {
        FailLookUp(OpenError(where.error, purpose, false), where, status,
                   where.error, nullptr, site);
      }
      FailLookUp(ErrorCode::kPathNotFound, where, status, 0, nullptr, site);
    }
    const OwnedFd dir(where.dir_fd);
    if (status == PathStatus::kLastMissing && purpose == OpenPurpose::kRead) {
      FailOpen(ErrorCode::kFileNotFound, where.dir_host, where.name, ENOENT,
               nullptr, site);
    }
    if (in_place) return OpenInPlaceOf(path, purpose, where, site);
    OwnedFd file;
    const Opened opened = status == PathStatus::kFound
                              ? OpenExisting(where, purpose, site, &file)
                              : Create(where, purpose, site, &file);
    if (opened == Opened::kDone) {
      const HostHandle handle = Checked(std::move(file), path, purpose,
                                        status == PathStatus::kLastMissing,
                                        where.dir_host, where.name, site);
      if (handle < 0) {
        // Only its entry goes; the next round creates a file of the run's
        // own in its place.
        if (unlinkat(dir.Get(), where.name, 0) != 0 && errno != ENOENT) {
          const int error = errno;
          FailOpen(AccessError(error), where.dir_host, where.name, error,
                   nullptr, site);
        }
        continue;
      }
      RememberFile(where);
      return handle;
    }
  }
  FailLookUp(purpose == OpenPurpose::kRead ? ErrorCode::kFileNotFound
                                           : ErrorCode::kPathFileAccessError,
             where, status, 0, "kept changing while it was opened", site);
}

uint16_t HostRead(HostHandle handle, char* buffer, uint16_t size,
                  const void* site) {
  OpenFile* f = Tracked(handle);
  for (;;) {
    const ssize_t got = f != nullptr ? pread(handle, buffer, size, f->position)
                                     : read(handle, buffer, size);
    if (got >= 0) {
      if (f != nullptr) f->position += got;
      return static_cast<uint16_t>(got);
    }
    if (errno != EINTR) FailHandle(handle, AccessError(errno), errno, site);
  }
}

void HostWrite(HostHandle handle, const char* buffer, uint16_t size,
               const void* site) {
  OpenFile* f = Tracked(handle);
  if (f != nullptr) f->size_known = false;
  // A handle without a slot writes at the host's file pointer.
  const off_t at = f != nullptr ? f->position : lseek(handle, 0, SEEK_CUR);
  int error;
  const uint16_t put = WriteAll(handle, f, buffer, size, &error);
  if (f != nullptr && f->temporary) AccountWrite(at, buffer, put);
  if (put == size) return;
  // Fewer bytes taken than given: the disk is full (or the file may grow
  // no further).
  if (error == 0) FailHandle(handle, ErrorCode::kDiskFull, ENOSPC, site);
  FailHandle(handle, DosError(HostStep::kWrite, error), error, site);
}

uint32_t HostSeek(HostHandle handle, uint32_t position, const void* site) {
  if (OpenFile* f = Tracked(handle)) {
    f->position = static_cast<off_t>(position);
    return position;
  }
  off_t at = lseek(handle, static_cast<off_t>(position), SEEK_SET);
  if (at < 0) FailHandle(handle, AccessError(errno), errno, site);
  return static_cast<uint32_t>(at);
}

uint32_t HostSize(HostHandle handle, const void* site) {
  OpenFile* f = Tracked(handle);
  if (f != nullptr && f->size_known) {
    f->size_known = false;
    return f->size;
  }
  struct stat st;
  if (fstat(handle, &st) != 0) {
    FailHandle(handle, AccessError(errno), errno, site);
  }
  return DosSize(st.st_size);
}

void HostTruncate(HostHandle handle, const void* site) {
  OpenFile* f = Tracked(handle);
  off_t at;
  if (f != nullptr) {
    f->size_known = false;
    at = f->position;
  } else {
    at = lseek(handle, 0, SEEK_CUR);
    if (at < 0) FailHandle(handle, AccessError(errno), errno, site);
  }
  // A cut anywhere but at the run's last byte changes what the run wrote.
  if (f != nullptr && f->temporary &&
      at != static_cast<off_t>(account.temp.length)) {
    account.temp.own = false;
  }
  if (ftruncate(handle, at) != 0) {
    FailHandle(handle, AccessError(errno), errno, site);
  }
}

void HostClose(HostHandle handle, const void* site) {
  // The descriptor is gone after close() whatever it returns; a failure is
  // what the file system reports about data it could not keep.
  const int closed = GiveBackAndClose(handle);
  const int error = errno;
  if (closed != 0 && error != EINTR) {
    FailHandle(handle, DosError(HostStep::kWrite, error), error, site);
  }
  Untrack(handle);
}

void HostWriteQuietly(HostHandle handle, const char* buffer, uint16_t size) {
  int error;
  WriteAll(handle, Tracked(handle), buffer, size, &error);
}

void HostCloseQuietly(HostHandle handle) {
  Untrack(handle);
  GiveBackAndClose(handle);
}
