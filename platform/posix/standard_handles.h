// The run's standard handles: descriptors 0, 1 and 2 held open from the
// start, what standard input and output are (a terminal, the journal's
// stream, or redirected), writes to standard output and the pause after a
// fatal report.
#ifndef QFIX_PLATFORM_POSIX_STANDARD_HANDLES_H_
#define QFIX_PLATFORM_POSIX_STANDARD_HANDLES_H_

#include <cstddef>

#include "platform/posix/cp437.h"

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (or,
// where that cannot be opened, on a path-only descriptor of "/", which
// refuses every read and write), so that no file of the run takes one of
// their numbers and gets the log or a report. Called before anything else
// opens a file.
void OpenClosedStandardHandles();

// Notes once, at start, whether standard input and standard output are
// terminals, and whether standard output is the journal's stream (systemd
// names it in JOURNAL_STREAM as "DEVICE:INODE"). Until then all count as
// redirected. For a terminal it makes the glyph table of the LC_CTYPE
// locale that the environment names.
void NoteStandardHandles();

bool StdoutIsTerminal();

// Lines written to the journal end with LF alone, so that it keeps them as
// text; everywhere else they end with CR LF.
bool StdoutIsJournal();

// What the terminal is sent for each byte of a log line.
const GlyphTable& TerminalGlyphs();

// Writes all `length` bytes to standard output, waiting where it was left
// non-blocking. A failure (a closed pipe, a vanished terminal) drops the
// rest and returns false: console output never fails, and only the answer
// to `--help` looks at the result.
bool WriteToStdout(const char* bytes, size_t length);

// The reason (an errno value) of the first write to standard output that
// failed, or 0.
int StdoutError();

// When both standard input and standard output are terminals: CR LF and
// "Hit any key to return to system", a short busy wait, keys typed ahead
// discarded, one key read without echo (Ctrl-C counts as a key), CR LF,
// the terminal's settings restored. Nothing otherwise.
void PauseIfInteractive();

#endif  // QFIX_PLATFORM_POSIX_STANDARD_HANDLES_H_
