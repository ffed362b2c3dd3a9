// Files on the host: the raw operations of platform/host.h over file
// descriptors. Each host error becomes the error the failing step of the
// queue pass calls for through host_error.h, and the failure is noted in
// host terms for the line on standard error (failure_note.h).
//
// A directory entry is opened as a file only when it is a regular file.
// Symbolic links, devices, FIFOs and sockets are system entries and a
// directory is a directory: DOS refuses each of them as a file (75). A
// regular file whose owner write bit is clear is read-only: it is refused
// for writing even when the process could write it (root).
#include "platform/host.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/fatal.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/host_error.h"
#include "platform/posix/owned_fd.h"

namespace {

// The DOS path that HostOpen is opening, for the note of its failure.
Text opening;

// Ends the run with `code` for the open of `opening`, noting the host side
// of it: the entry `name` of `dir`, or with no directory the path as far as
// it goes; and the host's `error`, or the `reason` of the program's own
// refusal.
[[noreturn]] void FailOpen(ErrorCode code, int dir, const char* name, int error,
                           const char* reason, const void* site) {
  std::string host;
  if (dir >= 0) {
    host = HostPathOf(dir, name);
  } else {
    int missing = 0;
    host = HostPathAsFarAsItGoes(opening.data, opening.length, &missing);
    if (error == 0 && reason == nullptr) error = missing;
  }
  NoteFailure(opening.data, opening.length, host, error, reason);
  FatalError(code, site);
}

// Ends the run with `code` for a failed operation on an open file.
[[noreturn]] void FailHandle(HostHandle handle, ErrorCode code, int error,
                             const void* site) {
  NoteHandleFailure(handle, error);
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
// from reading (`writing` false) or writing it: a record lock, or a lock on
// the whole file. The probe for the latter takes the lock and gives it back
// at once.
bool LockedByOthers(int fd, bool writing) {
  struct flock probe = {};
  probe.l_type = writing ? F_WRLCK : F_RDLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
    return true;
  }
  if (flock(fd, (writing ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK;
  }
  flock(fd, LOCK_UN);
  return false;
}

// The size of the file as the open saw it, for the HostSize that follows:
// appending asks for it right after the open. Anything else done with the
// handle forgets it.
HostHandle sized_handle = -1;
uint32_t sized_size = 0;

void ForgetSize(HostHandle handle) {
  if (handle == sized_handle) sized_handle = -1;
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

// What every open file passes, `name` of `dir` (-1 when it was opened by
// its remembered host path) for the note of a failure: the entry opened is
// a regular file (it may have been swapped since the look-up), writable
// when it is to be written, and no other program holds a lock on it. A
// file opened to be written from scratch is emptied. One fstat tells all,
// and the size too.
HostHandle Checked(OwnedFd fd, OpenPurpose purpose, int dir, const char* name,
                   const void* site) {
  const bool writing = purpose != OpenPurpose::kRead;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) {
    const int error = errno;
    fd.Reset();
    FailOpen(OpenError(error, purpose, false), dir, name, error, nullptr, site);
  }
  if (!S_ISREG(st.st_mode) || (writing && (st.st_mode & S_IWUSR) == 0)) {
    fd.Reset();
    FailOpen(ErrorCode::kPathFileAccessError, dir, name, KindError(st),
             KindReason(st), site);
  }
  if (LockedByOthers(fd.Get(), writing)) {
    fd.Reset();
    FailOpen(ErrorCode::kPermissionDenied, dir, name, 0,
             "locked by another program", site);
  }
  if (purpose == OpenPurpose::kCreate && st.st_size != 0) {
    if (ftruncate(fd.Get(), 0) != 0) {
      const int error = errno;
      fd.Reset();
      FailOpen(AccessError(error), dir, name, error, nullptr, site);
    }
    st.st_size = 0;
  }
  sized_handle = fd.Get();
  sized_size = DosSize(st.st_size);
  return fd.Release();
}

enum class Opened { kDone, kGone };

// Opens the existing entry `where` names into `*out`. kGone when it vanished
// between the look-up and the open.
Opened OpenExisting(const HostPath& where, OpenPurpose purpose,
                    const void* site, OwnedFd* out) {
  const int dir = where.dir_fd;
  const char* name = where.name;
  // What the look-up saw serves, unless it found the name in a listing.
  struct stat st = where.st;
  if (!where.stat_known && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
  const int fd = openat(dir, name, AccessFlags(purpose) | kFileFlags);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return Opened::kGone;
    FailOpen(OpenError(error, purpose, false), dir, name, error, nullptr, site);
  }
  *out = OwnedFd(fd);
  return Opened::kDone;
}

// Creates `name` in `dir` with ordinary attributes. kGone when an entry of
// that name appeared meanwhile.
Opened Create(int dir, const char* name, OpenPurpose purpose, const void* site,
              OwnedFd* out) {
  const int fd = openat(
      dir, name, AccessFlags(purpose) | O_CREAT | O_EXCL | kFileFlags, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) return Opened::kGone;
    FailOpen(OpenError(error, purpose, true), dir, name, error, nullptr, site);
  }
  *out = OwnedFd(fd);
  // Ordinary attributes: the owner may read and write the new file whatever
  // the process's umask, so that the next open of it, for appending, finds
  // a file it may read and write and not a read-only one.
  constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
  struct stat st;
  if (fstat(fd, &st) == 0 &&
      (st.st_mode & kOwnerReadWrite) != kOwnerReadWrite) {
    fchmod(fd, (st.st_mode & 07777) | kOwnerReadWrite);
  }
  return Opened::kDone;
}

}  // namespace

HostHandle HostOpen(Text path, OpenPurpose purpose, const void* site) {
  opening = path;
  // A file opened before under upper-case host names is opened again in one
  // step. A create looks first: its open for writing alone would fail on a
  // FIFO that took the file's place, rather than refuse it.
  if (purpose != OpenPurpose::kCreate) {
    int fd = -1;
    int error = 0;
    switch (OpenRememberedFile(path.data, path.length,
                               AccessFlags(purpose) | kFileFlags, &fd,
                               &error)) {
      case Remembered::kOpened: {
        const HostHandle handle =
            Checked(OwnedFd(fd), purpose, -1, nullptr, site);
        RememberHandle(handle, path.data, path.length);
        return handle;
      }
      case Remembered::kError:
        FailOpen(OpenError(error, purpose, false), -1, nullptr, error, nullptr,
                 site);
      case Remembered::kNone:
        break;
    }
  }
  // An entry that appears or vanishes between the look-up and the open is
  // looked up again; a few rounds settle any race but a hostile one.
  for (int round = 0; round < 8; ++round) {
    HostPath where;
    const PathStatus status = ResolveDosPath(path.data, path.length, &where);
    if (status == PathStatus::kDirMissing) {
      if (where.error != 0) {
        FailOpen(OpenError(where.error, purpose, false), -1, nullptr,
                 where.error, nullptr, site);
      }
      FailOpen(ErrorCode::kPathNotFound, -1, nullptr, 0, nullptr, site);
    }
    const OwnedFd dir(where.dir_fd);
    if (status == PathStatus::kLastMissing && purpose == OpenPurpose::kRead) {
      FailOpen(ErrorCode::kFileNotFound, dir.Get(), where.name, ENOENT, nullptr,
               site);
    }
    OwnedFd file;
    const Opened opened =
        status == PathStatus::kFound
            ? OpenExisting(where, purpose, site, &file)
            : Create(dir.Get(), where.name, purpose, site, &file);
    if (opened == Opened::kDone) {
      const HostHandle handle =
          Checked(std::move(file), purpose, dir.Get(), where.name, site);
      RememberFile(path.data, path.length, where);
      RememberHandle(handle, path.data, path.length);
      return handle;
    }
  }
  FailOpen(purpose == OpenPurpose::kRead ? ErrorCode::kFileNotFound
                                         : ErrorCode::kPathFileAccessError,
           -1, nullptr, 0, "kept changing while it was opened", site);
}

uint16_t HostRead(HostHandle handle, char* buffer, uint16_t size,
                  const void* site) {
  for (;;) {
    ssize_t got = read(handle, buffer, size);
    if (got >= 0) return static_cast<uint16_t>(got);
    if (errno != EINTR) FailHandle(handle, AccessError(errno), errno, site);
  }
}

void HostWrite(HostHandle handle, const char* buffer, uint16_t size,
               const void* site) {
  ForgetSize(handle);
  uint16_t done = 0;
  while (done < size) {
    ssize_t put = write(handle, buffer + done, size - done);
    if (put > 0) {
      done = static_cast<uint16_t>(done + put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    // Fewer bytes taken than given: the disk is full (or the file may grow
    // no further).
    if (put == 0) FailHandle(handle, ErrorCode::kDiskFull, ENOSPC, site);
    FailHandle(handle, DosError(HostStep::kWrite, errno), errno, site);
  }
}

uint32_t HostSeek(HostHandle handle, uint32_t position, const void* site) {
  off_t at = lseek(handle, static_cast<off_t>(position), SEEK_SET);
  if (at < 0) FailHandle(handle, AccessError(errno), errno, site);
  return static_cast<uint32_t>(at);
}

uint32_t HostSize(HostHandle handle, const void* site) {
  if (handle == sized_handle) {
    sized_handle = -1;
    return sized_size;
  }
  struct stat st;
  if (fstat(handle, &st) != 0) {
    FailHandle(handle, AccessError(errno), errno, site);
  }
  return DosSize(st.st_size);
}

void HostTruncate(HostHandle handle, const void* site) {
  ForgetSize(handle);
  off_t at = lseek(handle, 0, SEEK_CUR);
  if (at < 0) FailHandle(handle, AccessError(errno), errno, site);
  if (ftruncate(handle, at) != 0) {
    FailHandle(handle, AccessError(errno), errno, site);
  }
}

void HostClose(HostHandle handle, const void* site) {
  ForgetSize(handle);
  // The descriptor is gone after close() whatever it returns; a failure is
  // what the file system reports about data it could not keep.
  const int closed = close(handle);
  const int error = errno;
  if (closed == 0 || error == EINTR) {
    ForgetHandle(handle);
    return;
  }
  FailHandle(handle, DosError(HostStep::kWrite, error), error, site);
}

void HostWriteQuietly(HostHandle handle, const char* buffer, uint16_t size) {
  ForgetSize(handle);
  uint16_t done = 0;
  while (done < size) {
    ssize_t put = write(handle, buffer + done, size - done);
    if (put > 0) {
      done = static_cast<uint16_t>(done + put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void HostCloseQuietly(HostHandle handle) {
  ForgetSize(handle);
  ForgetHandle(handle);
  close(handle);
}
