// The account of the log on standard output, shared by both hosts: how many
// lines were printed and how many standard output did not take whole. The
// log is the only record of the comments a run cut, so a run whose log was
// cut short (a full disk, a closed pipe) says so on standard error at its
// end and ends with a status of its own; the pass never stops for its log.
#ifndef QFIX_PLATFORM_LOG_ACCOUNT_H_
#define QFIX_PLATFORM_LOG_ACCOUNT_H_

#include <cstdint>

// The exit status of a run whose pass went through but whose log was not
// written whole (EX_IOERR).
constexpr uint8_t kStatusLogShort = 74;

// Counts one line of the log; `whole`: standard output took every byte.
void CountLogLine(bool whole);

// Whether some line of the log was not written whole.
bool LogShort();

// The status a run ends with, from the one its outcome gives otherwise: a
// short log's replaces those of a pass that went through (0, and 2 for
// files left as they were, which their own lines name); every other status
// (a report, a missing outbox, a usage error, a held drive) stands.
uint8_t StatusWithLog(uint8_t status);

// The end of the line on standard error for a short log, NUL-terminated:
// "N of M lines of the log not written". `out` holds kLogNoteSize bytes.
constexpr uint16_t kLogNoteSize = 64;
void FormatLogNote(char* out);

#endif  // QFIX_PLATFORM_LOG_ACCOUNT_H_
