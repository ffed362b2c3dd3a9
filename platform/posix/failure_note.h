// What the run says on standard error, in host terms: one line after the
// fatal report naming what failed (the DOS path, the host path it led to or
// the component that was missing, the host's error text), and one line for
// each name the search left out. The report itself, on standard output, is
// the same on every host; these lines are the Linux build's own.
//
// A line is "qfix: " and its fields joined by ": ", then LF. Names come from
// the disk, so every byte outside printable ASCII is written as \xNN: no
// byte of a name reaches the terminal raw.
#ifndef QFIX_PLATFORM_POSIX_FAILURE_NOTE_H_
#define QFIX_PLATFORM_POSIX_FAILURE_NOTE_H_

#include <cstddef>
#include <initializer_list>
#include <string>

// The line of `fields`, escaped, with its LF.
std::string NoteLine(std::initializer_list<std::string> fields);

// Writes the line of `fields` on standard error now; a failed write is
// ignored.
void WriteNote(std::initializer_list<std::string> fields);

// The host path that the DOS path `path` leads to as far as it exists,
// followed by the first component that is missing (spelt as in `path`) or
// no directory (its host name); `*error` tells which, ENOENT or ENOTDIR.
// The whole path's host path when nothing is missing (`*error` 0).
std::string HostPathAsFarAsItGoes(const char* path, size_t length, int* error);

// Notes the failure that is about to end the run: the DOS path (`length`
// bytes), the host path, and why: the host's error `error`, or `reason`
// when the refusal is the program's own (error 0). A later note replaces
// an earlier one.
void NoteFailure(const char* dos_path, size_t length,
                 const std::string& host_path, int error,
                 const char* reason = nullptr);

// For a failure that no host step noted (the program's own limits): the
// file open at the time, which is the recipient file being read, its DOS
// and host path, and `reason`; `reason` alone when no file is open. Does
// nothing when a failure was noted already.
void NoteOpenFileFailure(const char* reason);

// The DOS path and the host path of the first of the files open now, in
// the table host.cc keeps of them; false when none is open.
bool FirstOpenFile(std::string* dos_path, std::string* host_path);

// Writes the line of the noted failure on standard error, once; nothing
// when none was noted. For FatalError, after the report.
void WriteFailureNote();

#endif  // QFIX_PLATFORM_POSIX_FAILURE_NOTE_H_
