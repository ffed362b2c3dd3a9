// Failures of host calls on demand, for the copy's and the interpreter's
// tests: the test binary's own fsync, close, renameat, renameat2, fcntl,
// fstatfs, posix_spawn and waitpid stand in front of the C library's.
#ifndef QFIX_TESTS_INTERPRETER_HOST_FAULTS_H_
#define QFIX_TESTS_INTERPRETER_HOST_FAULTS_H_

// When set, the next fsync of a regular file (a directory) fails with EIO.
extern bool fail_file_sync;
extern bool fail_dir_sync;
// When set, the next close of a file whose name begins with ".qfix-copy."
// closes it but reports EIO.
extern bool fail_copy_close;
// When not 0, the renameat2 with RENAME_EXCHANGE that many from now fails
// with EIO; when set, the next renameat does.
extern int fail_exchange;
extern bool fail_rename;
// When set, called at each fsync of a directory (a regular file), before
// it syncs.
extern void (*dir_sync_hook)();
extern void (*file_sync_hook)();
// When set, called at each renameat2 with RENAME_EXCHANGE, before it
// renames.
extern void (*exchange_hook)();
// When set, called after each fcntl F_GETLEASE, with the number of such
// calls since it was set (1 for the first).
extern void (*lease_look_hook)(int count);
// When set, every renameat2 with RENAME_EXCHANGE fails with EINVAL, as on
// a file system that cannot swap files.
extern bool exchange_refused;
// When not 0, every fcntl F_SETLEASE fails with this error number.
extern int lease_error;
// When not 0, every fstatfs reports this file system type.
extern long fs_type;
// Calls of fsync on regular files since the last reset.
extern int file_syncs;
// When not 0, the next posix_spawn fails with this error number.
extern int spawn_error;
// When not 0, the next waitpid fails with this error number without
// waiting.
extern int wait_error;

#endif  // QFIX_TESTS_INTERPRETER_HOST_FAULTS_H_
