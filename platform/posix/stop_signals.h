// SIGTERM and SIGHUP ask a run to stop, as a service manager's stop, a
// shutdown or a closed terminal do. A recipient file is never left half
// done for them: the file under way is finished, its copy back included,
// and the run ends before it starts the next one, with kStatusStopped.
#ifndef QFIX_PLATFORM_POSIX_STOP_SIGNALS_H_
#define QFIX_PLATFORM_POSIX_STOP_SIGNALS_H_

// Makes SIGTERM and SIGHUP only note the request, for the rest of the run.
// Interrupted system calls are restarted.
void DeferStopSignals();

// Ends the run when a stop was asked for: a line on standard error names
// the signal and the hold is let go. Called between two
// recipient files, where nothing is under way.
void EndRunIfStopRequested();

#endif  // QFIX_PLATFORM_POSIX_STOP_SIGNALS_H_
