// The controlling terminal: whether the standard handles are terminals, and
// the pause after a fatal report.
#ifndef QFIX_PLATFORM_POSIX_TERMINAL_H_
#define QFIX_PLATFORM_POSIX_TERMINAL_H_

#include <cstddef>

#include "platform/posix/cp437.h"

// Notes once, at start, whether standard input (fd 0) and standard output
// (fd 1) are terminals. Until it is called both count as redirected. When
// standard output is a terminal, it also makes the glyph table for the
// LC_CTYPE locale that the environment names.
void NoteStandardHandles();

// True when standard output was a terminal at start.
bool StdoutIsTerminal();

// What the terminal is sent for each byte of a log line; made by
// NoteStandardHandles, only when standard output is a terminal.
const GlyphTable& TerminalGlyphs();

// Writes all `length` bytes to standard output, going on after short writes
// and interrupted calls. A failure (a closed pipe, a vanished terminal) drops
// the rest: console output never fails, and its callers ignore the result;
// false tells the one answer that must not go unnoticed (`qfix --help`).
bool WriteToStdout(const char* bytes, size_t length);

// The pause after a fatal report, only when both standard input and standard
// output are terminals: CR LF and "Hit any key to return to system", a short
// busy wait, keys typed ahead discarded, one key read without echo (Ctrl-C
// counts as a key), CR LF. The terminal's settings are restored afterwards.
// Does nothing otherwise.
void PauseIfInteractive();

#endif  // QFIX_PLATFORM_POSIX_TERMINAL_H_
