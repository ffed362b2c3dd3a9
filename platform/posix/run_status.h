// The exit status of a run that goes through to its end. The pass never
// looks at how a write-back command ended, as on DOS, and carries on with
// the next file; the exit status tells cron and scripts all the same when a
// recipient file could not be rewritten.
#ifndef QFIX_PLATFORM_POSIX_RUN_STATUS_H_
#define QFIX_PLATFORM_POSIX_RUN_STATUS_H_

// Notes that a write-back command failed: the built-in copy was not made,
// or the COMSPEC program ended with a non-zero status or by a signal.
void NoteWriteBackFailed();

// The exit status of a run that completes: 1 when a write-back command
// failed, 0 otherwise.
int CompletedRunStatus();

#endif  // QFIX_PLATFORM_POSIX_RUN_STATUS_H_
