// The fatal error report and the end of the run on DOS.
#include "platform/fatal.h"

#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"
#include "platform/log_account.h"
#include "platform/text_file.h"

namespace {

bool ending = false;

void PutString(const char* text) {
  while (*text != '\0') DosDirectOutput(*text++);
}

// The pause after the report, for a user at the console: a short busy
// wait, so that a key still held is not taken, then one key.
void Pause() {
  PutString("\r\nHit any key to return to system");
  for (volatile uint16_t outer = 0; outer < 200; ++outer) {
    for (volatile uint16_t inner = 0; inner < 1000; ++inner) {
    }
  }
  DosFlushAndReadKey();
  PutString("\r\n");
}

void SayOnStandardError(const char* text, uint16_t length) {
  DosWrite(2, text, length);
}

void SayOnStandardError(const char* text) {
  SayOnStandardError(text, AsciizLength(text));
}

// The lines on standard error (handle 2, which a ">" on the command line
// does not take) at the end of the run: the outbox that is not there, and
// a log that standard output did not take whole. Each names a reason a
// batch file's errorlevel gives.
void SayNoOutbox() {
  SayOnStandardError("qfix: ");
  SayOnStandardError(dos_state.search_dir, dos_state.search_dir_length);
  SayOnStandardError(": Path not found: no outbox to look at\r\n");
}

void SayLogShort() {
  if (!LogShort()) return;
  char counts[kLogNoteSize];
  FormatLogNote(counts);
  SayOnStandardError("qfix: standard output: ");
  SayOnStandardError(
      ErrorMessage(static_cast<ErrorCode>(dos_state.log_failure)));
  SayOnStandardError(": ");
  SayOnStandardError(counts);
  SayOnStandardError("\r\n");
}

[[noreturn]] void Finish(uint8_t status) {
  GiveBackSettings();
  DosExit(status);
}

}  // namespace

void EndWithReport(ErrorCode code, uint16_t segment, uint16_t offset) {
  // A failure while the run is already ending is not reported again.
  if (ending) Finish(1);
  ending = true;
  char report[80];
  const uint16_t n =
      FormatReport(code, CurrentModule(), segment, offset, report);
  for (uint16_t i = 0; i < n; ++i) DosDirectOutput(report[i]);
  CloseAllFiles();
  ForgetCriticalError();
  SayLogShort();
  // Function 0Ch would wait for ever on a redirected standard input.
  if (dos_state.stdin_console && dos_state.stdout_console) Pause();
  Finish(1);
}

void FatalError(ErrorCode code, const void* site) {
  EndWithReport(code, ProgramSegment(),
                static_cast<uint16_t>(reinterpret_cast<uintptr_t>(site)));
}

void EndRun() {
  ending = true;
  CloseAllFiles();
  ForgetCriticalError();
  // The pass went through; a file left as it was, or a queued file left
  // untaken, is told by errorlevel 2, an outbox that is not there (a run on
  // the wrong drive, say) by 66.
  uint8_t status = dos_state.copy_not_made || dos_state.files_left
                       ? kErrorlevelFilesLeft
                       : kErrorlevelCompleted;
  if (dos_state.search_dir_missing) {
    SayNoOutbox();
    status = kErrorlevelNoOutbox;
  }
  SayLogShort();
  ForgetCriticalError();
  Finish(StatusWithLog(status));
}
