// The lines on standard error, in host terms: one after the fatal report
// naming what failed (the DOS path, the host path or the component that was
// missing, the host's error text), and the run's other lines. A line is
// "qfix: " and its fields joined by ": ", then LF; every byte outside
// printable ASCII is written as \xNN, since names come from the disk.
#ifndef QFIX_PLATFORM_POSIX_FAILURE_NOTE_H_
#define QFIX_PLATFORM_POSIX_FAILURE_NOTE_H_

#include <cstddef>
#include <initializer_list>
#include <string>

// The text of host error `error` in a line: strerror's, but for ELOOP,
// which the run meets only on a symbolic link it does not follow.
std::string HostErrorText(int error);

// The line of `fields`.
std::string NoteLine(std::initializer_list<std::string> fields);

// Writes the line of `fields` on standard error now; a failed write is
// ignored.
void WriteNote(std::initializer_list<std::string> fields);

// HostPathAsFarAsItGoes (dos_path.h) of a look-up of `path` made now.
std::string HostPathAsFarAsItGoes(const char* path, size_t length, int* error);

// Notes the failure that is about to end the run: the DOS path (`length`
// bytes), the host path, and the host's error `error`, or with error 0
// `reason` (a refusal of the program's own). A later note replaces an
// earlier one.
void NoteFailure(const char* dos_path, size_t length,
                 const std::string& host_path, int error,
                 const char* reason = nullptr);

// For a failure that no host step noted (a limit of the program's own):
// notes `reason` with the DOS and host path of the file open at the time,
// the recipient file being read, if any. Nothing when a failure is noted.
void NoteOpenFileFailure(const char* reason);

// The DOS and host path of the first file open now (host.cc keeps the
// table); false when none is.
bool FirstOpenFile(std::string* dos_path, std::string* host_path);

// When some line of the log was not written whole: writes its line on
// standard error now, with the reason of the first write to standard
// output that failed and the count. For every end of the run.
void WriteLogShortNote();

// Writes the noted failure's line on standard error, once. For FatalError,
// after the report.
void WriteFailureNote();

#endif  // QFIX_PLATFORM_POSIX_FAILURE_NOTE_H_
