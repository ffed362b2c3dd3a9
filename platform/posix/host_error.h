// How the host's error numbers stand for the errors DOS gives: one mapping
// for every step of the backend that can meet a host error. Pure: it looks
// at nothing but its arguments.
#ifndef QFIX_PLATFORM_POSIX_HOST_ERROR_H_
#define QFIX_PLATFORM_POSIX_HOST_ERROR_H_

#include <cstdint>

#include "platform/fatal.h"

// The steps whose host failures are mapped.
enum class HostStep : uint8_t {
  kOpenRead,      // open an existing file for reading (a recipient file)
  kOpenCreate,    // open an existing file to write it from scratch
  kOpenAppend,    // open an existing file to append to it
  kCreate,        // create a missing file to write it from scratch
  kCreateAppend,  // create a missing file to append to it
  kAccess,        // read, seek, take the size of or cut an open file
  kWrite,         // write to an open file, or close it
  kDelete,        // look up, list or remove what a delete names
  kList,          // look up or list a directory for the find services
  kStart,         // start the command interpreter
};

// The DOS error that host error `error` (an errno value) at `step` ends the
// run with. At kList it is meaningful only when IsHostFailure(error).
ErrorCode DosError(HostStep step, int error);

// Whether `error`, met while a directory is looked up or listed, is a
// failure of the host that DOS's own search never meets (a critical error,
// no file handle or memory left, a refusal to look into the directory):
// such an error ends the run rather than let the search answer "not found"
// and leave queued files out of the run unseen. Any other error means the
// directory or the entry is not there.
bool IsHostFailure(int error);

#endif  // QFIX_PLATFORM_POSIX_HOST_ERROR_H_
