// Text files, read and written a line at a time through a 512-byte buffer.
//
// Reading: a CR ends a line and takes a LF right behind it along; a LF that
// no such CR took belongs to the line; NULs are dropped; the first Ctrl-Z
// (1Ah) ends the file and nothing behind it is read as a line. So the lines
// a run wrote, each followed by CR LF, read back as the same lines.
// Writing: each line is followed by CR LF, nothing is added at the end.
// Files are opened in compatibility mode, without sharing flags.
//
// Every failure ends the run with the error the step calls for.
#ifndef QFIX_PLATFORM_TEXT_FILE_H_
#define QFIX_PLATFORM_TEXT_FILE_H_

#include "platform/text.h"

struct TextFile;

// The file must exist: 53 when it does not, 76 when its directory does not.
TextFile* OpenForReading(Text path);
// The same, but nullptr, reporting nothing, when the file is absent from a
// directory that is there (on DOS: the open fails with error 2 alone).
TextFile* OpenIfPresent(Text path);
// Creates the file, or empties it when it exists.
TextFile* OpenForWriting(Text path);
// Creates the file when it is missing; otherwise writes go behind its last
// byte, or over the first Ctrl-Z within its last 128 bytes.
TextFile* OpenForAppending(Text path);

// Writes out what the buffer holds and closes the file.
void CloseFile(TextFile* file);

// True when the file has no further character or its next one is a Ctrl-Z.
bool AtEndOfFile(TextFile* file);

// The next line, without its end. A line of 32,767 characters or more ends
// the run with error 5.
Text ReadLine(TextFile* file);

// For a file read to its end: whether its last line may still be being
// written, that is whether it ended at the end of the file with neither a
// CR nor a LF as its last byte, and the file changed lately (HostChanged-
// Lately).
bool StillBeingWritten(TextFile* file);

// For a file read to its first Ctrl-Z: when anything but Ctrl-Z stands
// behind that Ctrl-Z, appends the bytes from it to the file's end, as they
// are, behind the last byte of the file at `path` (not through an append
// open: no Ctrl-Z is looked for there) and returns true; otherwise writes
// nothing and returns false.
bool KeepTextBehindEnd(TextFile* file, Text path);

// Puts the text and CR LF into the file's buffer.
void WriteLine(TextFile* file, Text text);

// Closes every file still open, its buffered output written; for the end of
// the run. Failures are ignored.
void CloseAllFiles();

#endif  // QFIX_PLATFORM_TEXT_FILE_H_
