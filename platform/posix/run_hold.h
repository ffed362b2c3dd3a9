// One run at a time on a drive and on an outbox, so that no two runs share
// the temporary file or rewrite the same recipient files. The hold is an
// exclusive flock(2) on a descriptor of each directory for the whole pass:
// the directory's whatever path leads to it (another drive, a bind mount),
// gone with the last process that has the descriptor, and kept across
// exec, so that a COMSPEC program keeps it.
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
