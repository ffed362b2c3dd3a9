// Failures of fsync and close on demand, for the copy's tests: the test
// binary's own fsync and close stand in front of the C library's.
#ifndef QFIX_TESTS_POSIX_INTERP_SYNC_FAULT_H_
#define QFIX_TESTS_POSIX_INTERP_SYNC_FAULT_H_

// When set, the next fsync of a regular file (a directory) fails with EIO.
extern bool fail_file_sync;
extern bool fail_dir_sync;
// When set, the next close of a file whose name begins with ".qfix-copy."
// closes it but reports EIO.
extern bool fail_copy_close;
// Calls of fsync on regular files since the last reset.
extern int file_syncs;

#endif  // QFIX_TESTS_POSIX_INTERP_SYNC_FAULT_H_
