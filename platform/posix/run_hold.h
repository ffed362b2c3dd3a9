// One run at a time on a drive: two runs at once would share the temporary
// file and write each other's recipients into their files. A run holds the
// temporary file's directory for its whole pass, by an exclusive flock(2)
// on a descriptor of it: no file of its own to clean up, and the hold goes
// by itself when the last process that has the descriptor ends. The
// descriptor is not closed on exec, so a COMSPEC program keeps the hold.
#ifndef QFIX_PLATFORM_POSIX_RUN_HOLD_H_
#define QFIX_PLATFORM_POSIX_RUN_HOLD_H_

// Takes the hold on "\veldrane\temp\" before the run prints or touches
// anything. When another run holds it: a line on standard error, and the
// run ends with error 70, "Permission denied", at the caller's call site.
// No hold is taken when the directory does not exist (there is nothing to
// share, and the pass meets its absence itself), nor when the user may not
// reach or read it (a line says so; the pass meets the refusal itself).
// Any other host error ends the run with the error that emptying the
// temporary file would give.
void HoldRun();

// Gives the hold back, at the end of the pass or before the pause after a
// fatal report, so that the next run may start at once.
void ReleaseRun();

// From its emptying to its copy the temporary file is held as well
// (host.cc): no other program can lock it meanwhile. Gives that hold back:
// before the copy, and with ReleaseRun.
void ReleaseTemporaryFile();

#endif  // QFIX_PLATFORM_POSIX_RUN_HOLD_H_
