// The lines on standard error (handle 2 on DOS) about a recipient file
// whose bytes the pass did not all clean; the console log shows none of
// them, and none changes the run's status.
#ifndef QFIX_PLATFORM_FILE_NOTES_H_
#define QFIX_PLATFORM_FILE_NOTES_H_

#include "platform/text.h"

// The recipient file at the DOS path `path` holds text behind its first
// Ctrl-Z, which the pass kept as it was, behind the rewritten lines.
void SayTextKept(Text path);

// The recipient file at `path` ends in a line without its end that changed
// so lately that a writer may still be at work on it; the pass left the
// file as it was, for the next run.
void SayStillBeingWritten(Text path);

#endif  // QFIX_PLATFORM_FILE_NOTES_H_
