#include "platform/posix/host_error.h"

#include <errno.h>

namespace {

bool IsOpen(HostStep step) {
  return step == HostStep::kOpenRead || step == HostStep::kOpenCreate ||
         step == HostStep::kOpenAppend || step == HostStep::kCreate ||
         step == HostStep::kCreateAppend;
}

// An open or create, by what the file is opened for: a recipient file
// (kOpenRead), the temporary file emptied (kOpenCreate, kCreate) or appended
// to (kOpenAppend, kCreateAppend). A recipient file that cannot be opened
// is "not found" unless DOS would have refused it; the temporary file is a
// refusal unless its directory is missing.
ErrorCode OpenError(HostStep step, int error) {
  const bool reading = step == HostStep::kOpenRead;
  const bool emptying =
      step == HostStep::kOpenCreate || step == HostStep::kCreate;
  const bool creating =
      step == HostStep::kCreate || step == HostStep::kCreateAppend;
  switch (error) {
    case EMFILE:
    case ENFILE:  // no file handle free
      if (reading) return ErrorCode::kFileNotFound;
      if (emptying) return ErrorCode::kTooManyFiles;
      return ErrorCode::kPathFileAccessError;
    case ENOMEM:
      return ErrorCode::kOutOfMemory;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:  // a lock held by another program
      return ErrorCode::kPermissionDenied;
    case ENOSPC:
    case EDQUOT:  // the directory has no room for the new file
      if (creating) return ErrorCode::kTooManyFiles;
      break;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
      return ErrorCode::kPathFileAccessError;
    case ENOENT:
    case ENOTDIR:
      return reading ? ErrorCode::kFileNotFound : ErrorCode::kPathNotFound;
    default:
      break;
  }
  return reading ? ErrorCode::kFileNotFound : ErrorCode::kPathFileAccessError;
}

// A read, seek, size or cut of an open file, and (with the disk full) a
// write or a close.
ErrorCode AccessError(HostStep step, int error) {
  switch (error) {
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return ErrorCode::kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // the file may grow no further
      if (step == HostStep::kWrite) return ErrorCode::kDiskFull;
      return ErrorCode::kPathFileAccessError;
    default:
      return ErrorCode::kPathFileAccessError;
  }
}

// A delete: 75 for a refusal, 53 for anything else.
ErrorCode DeleteError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case EISDIR:
      return ErrorCode::kPathFileAccessError;
    default:
      return ErrorCode::kFileNotFound;
  }
}

// The find services: the error nearest to a failure DOS's search never
// meets.
ErrorCode ListError(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
      return ErrorCode::kTooManyFiles;
    case EACCES:
    case EPERM:
      return ErrorCode::kPathFileAccessError;
    default:
      return ErrorCode::kOutOfMemory;
  }
}

// DOS's EXEC: too little memory, or the interpreter cannot be started.
ErrorCode StartError(int error) {
  return error == ENOMEM || error == EAGAIN ? ErrorCode::kOutOfMemory
                                            : ErrorCode::kIllegalFunctionCall;
}

// True when `error` is what DOS raises as a critical error, with the error
// it gives in `code`: EIO "Device I/O error", EROFS (a write-protected disk)
// "Permission denied", ENOMEDIUM "Disk not ready", EMEDIUMTYPE "Disk-media
// error", ENXIO and ENODEV "Device unavailable".
bool CriticalError(int error, ErrorCode* code) {
  switch (error) {
    case EIO:
      *code = ErrorCode::kDeviceIoError;
      return true;
    case EROFS:
      *code = ErrorCode::kPermissionDenied;
      return true;
    case ENOMEDIUM:
      *code = ErrorCode::kDiskNotReady;
      return true;
    case EMEDIUMTYPE:
      *code = ErrorCode::kDiskMediaError;
      return true;
    case ENXIO:
    case ENODEV:
      *code = ErrorCode::kDeviceUnavailable;
      return true;
    default:
      return false;
  }
}

}  // namespace

ErrorCode DosError(HostStep step, int error) {
  // Starting a program is not a disk operation: DOS's EXEC knows only
  // memory and a program it cannot load.
  if (step == HostStep::kStart) return StartError(error);
  ErrorCode critical;
  if (CriticalError(error, &critical)) return critical;
  if (IsOpen(step)) return OpenError(step, error);
  switch (step) {
    case HostStep::kDelete:
      return DeleteError(error);
    case HostStep::kList:
      return ListError(error);
    default:
      return AccessError(step, error);
  }
}

bool IsHostFailure(int error) {
  ErrorCode code;
  return error == EMFILE || error == ENFILE || error == ENOMEM ||
         error == EACCES || error == EPERM || CriticalError(error, &code);
}
