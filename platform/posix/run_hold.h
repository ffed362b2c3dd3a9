// One run at a time on a drive and on an outbox: two runs at once would
// share the temporary file, or rewrite the same recipient files, and write
// each other's recipients into them. A run holds the temporary file's
// directory and the outbox for its whole pass, by an exclusive flock(2) on
// a descriptor of each: no file of its own to clean up, the hold is the
// directory's whatever path leads to it (another drive, a bind mount),
// and it goes by itself when the last process that has the descriptor
// ends. The descriptors are not closed on exec, so a COMSPEC program
// keeps the hold.
#ifndef QFIX_PLATFORM_POSIX_RUN_HOLD_H_
#define QFIX_PLATFORM_POSIX_RUN_HOLD_H_

// Takes the hold on "\veldrane\temp\", then on "\VELDRANE\OUTBOX\",
// before the run prints or touches anything. When another run holds one:
// a line on standard error names it, and the run ends with error 70,
// "Permission denied", at the caller's call site. No hold is taken on a
// directory that does not exist (there is nothing to share, and the pass
// meets its absence itself), nor where the user may not reach or read it
// (a line says so; the pass meets the refusal itself). Any other host
// error ends the run with the error that emptying the temporary file
// would give.
void HoldRun();

// Gives the hold back, at the end of the pass or before the pause after a
// fatal report, so that the next run may start at once.
void ReleaseRun();

// From its emptying to its copy the temporary file is held as well
// (host.cc): no other program can lock it meanwhile. Gives that hold back:
// before the copy, and with ReleaseRun.
void ReleaseTemporaryFile();

// The host's time when the run took its hold: anything a copy made before
// it is no copy of this run's.
struct timespec RunStartTime();

#endif  // QFIX_PLATFORM_POSIX_RUN_HOLD_H_
