// The exit status of a run on the host, and the lines on standard error
// of a pass that completed without doing all it was given. The pass goes
// on after a write-back command that failed, as on DOS; the status tells
// cron, a timer or a script what the run left undone.
#ifndef QFIX_PLATFORM_POSIX_RUN_STATUS_H_
#define QFIX_PLATFORM_POSIX_RUN_STATUS_H_

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kStatusCompleted = 0;  // every queued recipient file processed
constexpr int kStatusReport = 1;     // a fatal report or a start-up failure
constexpr int kStatusFilesLeft = 2;  // some recipient files left as they were
constexpr int kStatusStopped = 5;    // SIGTERM or SIGHUP ended it between files
constexpr int kStatusUsage = 64;     // EX_USAGE: nothing was touched
constexpr int kStatusNoOutbox = 66;  // EX_NOINPUT: the outbox does not exist
constexpr int kStatusHeld = 75;      // EX_TEMPFAIL: another run holds the drive

// Notes that a recipient file was left as it was (its write-back command
// failed, or it was not copied back), or that the search passed over a
// name its pattern matches; the line on standard error says which and why.
void NoteFilesLeft();

// Notes that the directory search of `spec` (`length` bytes) found its
// directory, or that it does not exist. The last search of a run is the
// queue's.
void NoteSearchFound(const char* spec, size_t length);
void NoteSearchDirectoryMissing(const char* spec, size_t length);

// Notes that a recipient file was replaced under a guard blind to some
// writers, as --unguarded accepts: a pass that completed says on standard
// error how many.
void NoteUnguardedCopy();

// Notes that another run holds the drive: the report that follows ends the
// run with kStatusHeld.
void NoteHeldElsewhere();

// The exit status of a run that ends with a report.
int ReportStatus();

// The exit status of a pass that completed, after the line on standard
// error that the outbox is missing (its DOS path, the host path and
// QFIX_DRIVE), if it is.
int CompletedRunStatus();

// The DOS pattern of the last directory search.
const std::string& LastSearchSpec();

// Where the drive came from, for the lines on standard error:
// "QFIX_DRIVE=value", or that it is unset or empty and so the drive is /.
std::string DriveOrigin();

#endif  // QFIX_PLATFORM_POSIX_RUN_STATUS_H_
