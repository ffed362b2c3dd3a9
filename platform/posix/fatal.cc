// The end of the run on the host.
#include "platform/fatal.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>

#include "platform/posix/failure_note.h"
#include "platform/posix/run_hold.h"
#include "platform/posix/run_status.h"
#include "platform/posix/terminal.h"
#include "platform/text_file.h"

// The first byte of the executable's image, where the loader put it.
extern "C" const char __executable_start[];

namespace {

bool ending = false;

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
  // write is ignored.
  for (uint16_t i = 0; i < length; ++i) {
    while (write(1, &report[i], 1) < 0 && errno == EINTR) {
    }
  }
  // What failed in host terms, on standard error.
  WriteFailureNote();
  CloseAllFiles();
  // Another run may start while this one waits for its key.
  ReleaseRun();
  PauseIfInteractive();
  exit(1);
}

[[noreturn]] void EndRun() {
  CloseAllFiles();
  exit(CompletedRunStatus());
}
