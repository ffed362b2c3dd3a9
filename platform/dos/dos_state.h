// What the DOS backend learns and takes over at start, for its other parts:
// the console, the files, the command interpreter call and the end.
#ifndef QFIX_PLATFORM_DOS_DOS_STATE_H_
#define QFIX_PLATFORM_DOS_DOS_STATE_H_

#include <cstdint>

#include "platform/dos/dos_services.h"
#include "platform/fatal.h"

constexpr uint8_t kSearchDirSize = 80;

struct DosState {
  uint16_t version;           // AX of service 30h: AL major, AH minor
  bool stdin_console;         // handle 0 is the console, not redirected
  bool stdout_console;        // handle 1 is the console, not redirected
  uint16_t block_paragraphs;  // the size of the program's memory block
  uint8_t user_break;         // the user's extended break checking
  bool taken_over;            // vectors and break setting are the program's
  Vector saved_divide;        // INT 00h
  Vector saved_overflow;      // INT 04h
  Vector saved_critical;      // INT 24h
  bool copy_not_made;         // a recipient file does not hold what the
                              // copy back was to put there: errorlevel 2
  // The directory part of the last find-first's path, and whether DOS said
  // it does not exist (error 3): the queue's search is the run's last.
  bool search_dir_missing;
  uint8_t search_dir_length;
  char search_dir[kSearchDirSize];
  uint8_t log_failure;  // the ErrorCode of the log's first failed write, or 0
  bool files_left;      // queued files left untaken: errorlevel 2
};

extern DosState dos_state;

// Hands the interrupt vectors and the break setting back to the user, and
// takes them again: around the command interpreter and at the end.
void GiveBackSettings();
void TakeOverSettings();

// Ends the run after a critical error that DOS raised during the service
// just called, if any: the fatal report at `site` with the message for its
// kind. A write-protect error resets the disk buffers first.
void CheckCriticalError(const void* site);

// Forgets a critical error noted meanwhile, for calls whose outcome does
// not matter (the console, the closing of files at the end).
void ForgetCriticalError();

// Whether a critical error is noted and not yet reported.
bool CriticalErrorPending();

// Ends the run with the fatal report for `code` naming `segment:offset`.
[[noreturn]] void EndWithReport(ErrorCode code, uint16_t segment,
                                uint16_t offset);

#endif  // QFIX_PLATFORM_DOS_DOS_STATE_H_
