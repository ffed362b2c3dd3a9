// What each host backend provides to the platform code shared by all hosts
// (text.cc, text_file.cc, fatal_common.cc). Not for queue/ or dir/.
//
// Every routine that can fail takes `site`, the call site of the operation
// the caller's module asked for, and ends the run there with the error that
// the failing step calls for. None returns an error.
#ifndef QFIX_PLATFORM_HOST_H_
#define QFIX_PLATFORM_HOST_H_

#include <cstdint>

#include "platform/text.h"

// The bytes the string space may use: the returned address and `*size`
// bytes from it. Asked once, when the first text is made.
char* StringSpaceStorage(uint32_t* size);

// A host file handle.
using HostHandle = int32_t;

// Why a file is opened; it decides the error each failure gives.
enum class OpenPurpose : uint8_t {
  kRead,    // a recipient file: must exist
  kCreate,  // writing from scratch: created or emptied
  kAppend,  // appending: created when missing, opened for reading and writing
};

HostHandle HostOpen(Text path, OpenPurpose purpose, const void* site);

// HostOpen for reading, but kNoHostHandle, reporting nothing, when the file
// is absent: no such entry in a directory that is there. Any other failure
// ends the run as HostOpen's does.
constexpr HostHandle kNoHostHandle = -1;
HostHandle HostOpenIfPresent(Text path, const void* site);

// Reads up to `size` bytes; returns how many, 0 at the end of the file.
uint16_t HostRead(HostHandle handle, char* buffer, uint16_t size,
                  const void* site);

// Writes all `size` bytes; fewer taken ends the run with error 61.
void HostWrite(HostHandle handle, const char* buffer, uint16_t size,
               const void* site);

// Writes all `size` bytes, as they are, behind the last byte of the file
// (opened to create or append), through the same write as HostWrite, so
// that the account a host keeps of the temporary file counts them; fewer
// taken ends the run with error 61.
void HostAppend(HostHandle handle, const char* buffer, uint16_t size,
                const void* site);

// Moves the file pointer to `position` from the start; returns it.
uint32_t HostSeek(HostHandle handle, uint32_t position, const void* site);

// The size of the file in bytes.
uint32_t HostSize(HostHandle handle, const void* site);

// Cuts the file at the file pointer (on DOS, a write of 0 bytes).
void HostTruncate(HostHandle handle, const void* site);

// Whether the file was last written so lately, by the host's clock, that
// a writer may still be at work on it: within the last two seconds, or at
// a time the clock has not yet reached.
bool HostChangedLately(HostHandle handle, const void* site);

void HostClose(HostHandle handle, const void* site);

// Write and close without reporting anything, for the end of a failed run.
void HostWriteQuietly(HostHandle handle, const char* buffer, uint16_t size);
void HostCloseQuietly(HostHandle handle);

#endif  // QFIX_PLATFORM_HOST_H_
