// One run at a time on a drive. Two runs at once would share the temporary
// file, which each empties, fills line by line and copies back for every
// recipient file, and each would write the other's recipients into its
// files. So a run holds the temporary file's directory for its whole pass.
//
// The hold is an exclusive flock(2) on a descriptor of that directory: it
// needs no file of its own (nothing to clean up, nothing new in the outbox
// or anywhere), and it vanishes by itself when the last process that has
// the descriptor ends. The descriptor is inherited by the interpreter, the
// built-in one and a COMSPEC program alike (it is not closed on exec), so a
// run whose qfix was killed still holds the directory while its copy runs.
#ifndef QFIX_PLATFORM_POSIX_RUN_HOLD_H_
#define QFIX_PLATFORM_POSIX_RUN_HOLD_H_

// Takes the hold on the directory of the temporary file, "\veldrane\temp\",
// before the run prints or touches anything. When another run holds it,
// says so in one line on standard error and ends the run with error 70,
// "Permission denied", at the caller's call site. When the directory does
// not exist there is nothing to share: no hold is taken, and the run goes
// on (with a recipient file queued its first step then ends it with 76,
// "Path not found"). The same when the user may not reach or read the
// directory, with one line on standard error: the pass then meets that
// refusal itself when it empties the temporary file. Any other host error
// that keeps it from telling ends the run with the error the temporary
// file's emptying would give.
void HoldRun();

// Gives the hold up: at the end of the pass, and before the pause after a
// fatal report waits for a key. The next run may start at once.
void ReleaseRun();

#endif  // QFIX_PLATFORM_POSIX_RUN_HOLD_H_
