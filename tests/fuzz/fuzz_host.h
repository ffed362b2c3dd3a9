// An in-memory host for the fuzz targets: one readable file whose bytes the
// target sets, a string space of its own, and a fatal error that goes back
// to the target instead of ending the process.
#ifndef QFIX_TESTS_FUZZ_FUZZ_HOST_H_
#define QFIX_TESTS_FUZZ_FUZZ_HOST_H_

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "platform/fatal.h"

// The file that HostOpen opens for any path: `size` bytes from `data`, kept
// by the caller while the file is read.
void SetFuzzFile(const uint8_t* data, size_t size);

// Where FatalError jumps to; the target sets it with setjmp before each run.
extern std::jmp_buf fatal_jump;

// The error and call site of the last fatal error.
struct FatalRecord {
  ErrorCode code;
  const void* site;
};
extern FatalRecord last_fatal;

// Frees the file slots and the string space after a run, whether or not it
// ended in a fatal error.
void ResetFuzzHost();

#endif  // QFIX_TESTS_FUZZ_FUZZ_HOST_H_
