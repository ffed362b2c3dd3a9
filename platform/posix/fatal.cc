// The end of the run on the host.
#include "platform/fatal.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>

#include "platform/log_account.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/run_hold.h"
#include "platform/posix/run_status.h"
#include "platform/posix/standard_handles.h"
#include "platform/text_file.h"

// The first byte of the executable's image, where the loader put it.
extern "C" const char __executable_start[];

namespace {

bool ending = false;

// What the failures that no host step notes mean on the host.
const char* OwnLimit(ErrorCode code) {
  switch (code) {
    case ErrorCode::kIllegalFunctionCall:
      return "a line of 32,767 characters or more, or one whose log line "
             "would be longer than 32,767";
    case ErrorCode::kOutOfStringSpace:
      return "the texts of a line do not fit in the string space";
    case ErrorCode::kOutOfMemory:
      return "no memory left";
    default:
      return "failed";
  }
}

}  // namespace

[[noreturn]] void FatalError(ErrorCode code, const void* site) {
  // A failure while the report is being made ends the run at once.
  if (ending) _exit(1);
  ending = true;
  // The address is the site's offset in the image, so the same failure
  // gives the same address on every run wherever the image is loaded.
  uintptr_t offset = reinterpret_cast<uintptr_t>(site) -
                     reinterpret_cast<uintptr_t>(__executable_start);
  char report[128];
  uint16_t length =
      FormatReport(code, CurrentModule(), static_cast<uint16_t>(offset >> 16),
                   static_cast<uint16_t>(offset & 0xFFFF), report);
  // Character by character, as DOS's console output writes it; a refused
  // write is ignored. The journal takes its line ends as LF alone.
  const bool journal = StdoutIsJournal();
  for (uint16_t i = 0; i < length; ++i) {
    if (journal && report[i] == '\r' && i + 1 < length &&
        report[i + 1] == '\n') {
      continue;
    }
    while (write(1, &report[i], 1) < 0 && errno == EINTR) {
    }
  }
  // What failed in host terms, on standard error; a limit of the program's
  // own has no host step that noted it.
  NoteOpenFileFailure(OwnLimit(code));
  WriteFailureNote();
  WriteLogShortNote();
  CloseAllFiles();
  // Another run may start while this one waits for its key.
  ReleaseRun();
  PauseIfInteractive();
  exit(ReportStatus());
}

[[noreturn]] void EndRun() {
  CloseAllFiles();
  ReleaseRun();
  const int status = CompletedRunStatus();
  WriteLogShortNote();
  exit(StatusWithLog(static_cast<uint8_t>(status)));
}
