// An in-memory host for the fuzz targets: one readable file whose bytes the
// target sets and a string space of its own. A fatal error goes back to the
// target as the tests' stand-in throws it (tests/fatal_stand_in.h).
#ifndef QFIX_TESTS_FUZZ_FUZZ_HOST_H_
#define QFIX_TESTS_FUZZ_FUZZ_HOST_H_

#include <cstddef>
#include <cstdint>

// The file that HostOpen opens for any path: `size` bytes from `data`, kept
// by the caller while the file is read.
void SetFuzzFile(const uint8_t* data, size_t size);

// Frees the file slots and the string space after a run, whether or not it
// ended in a fatal error.
void ResetFuzzHost();

#endif  // QFIX_TESTS_FUZZ_FUZZ_HOST_H_
