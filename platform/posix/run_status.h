// The exit status of a run on the host, and the lines on standard error
// that go with a pass that completed without doing all it was given. The
// pass itself never looks at how a write-back command ended, as on DOS, and
// carries on with the next file; the status tells cron, a timer or a script
// all the same what the run left undone.
//
//   0   the pass completed and every queued recipient file was processed
//   1   the run ended with a report (a fatal report, a start-up failure)
//   2   the pass completed but recipient files were left as they were
//   64  the command line is not one qfix takes; nothing was touched
//   66  the outbox directory does not exist, so nothing was looked at
//   75  another run holds the drive; this one touched nothing
#ifndef QFIX_PLATFORM_POSIX_RUN_STATUS_H_
#define QFIX_PLATFORM_POSIX_RUN_STATUS_H_

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kStatusCompleted = 0;
constexpr int kStatusReport = 1;
constexpr int kStatusFilesLeft = 2;
constexpr int kStatusUsage = 64;     // EX_USAGE
constexpr int kStatusNoOutbox = 66;  // EX_NOINPUT
constexpr int kStatusHeld = 75;      // EX_TEMPFAIL

// Notes that a recipient file was left as it was: its write-back command
// failed (the built-in copy was not made, or the COMSPEC program ended with
// a non-zero status or by a signal), or it was not copied back for another
// reason that its own line on standard error gives.
void NoteWriteBackFailed();

// Notes that the directory search passed over a host name that its pattern
// matches (its line on standard error says which and why).
void NoteNamePassedOver();

// Notes that the directory search of `spec` (`length` bytes) found its
// directory. The last search of a run is the queue's; of its entries the
// pass takes the first 255 and leaves the others for a later run, which
// FilesLeftBySearch (find_service.h) counts.
void NoteSearchFound(const char* spec, size_t length);

// Notes that the directory of the search `spec` does not exist.
void NoteSearchDirectoryMissing(const char* spec, size_t length);

// Notes that another run holds the drive: the fatal report that follows
// ends the run with status 75 instead of 1.
void NoteHeldElsewhere();

// The exit status of a run that ends with a report.
int ReportStatus();

// The exit status of a pass that completed, after its lines on standard
// error: how many queued files it left out, or that the outbox was
// missing (naming its DOS path, the host path and QFIX_DRIVE).
int CompletedRunStatus();

// Where the drive came from, for the lines on standard error:
// "QFIX_DRIVE=value", or that it is unset or empty and so the drive is /.
std::string DriveOrigin();

#endif  // QFIX_PLATFORM_POSIX_RUN_STATUS_H_
