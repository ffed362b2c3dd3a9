#include "platform/posix/run_status.h"

namespace {

bool write_back_failed = false;

}  // namespace

void NoteWriteBackFailed() { write_back_failed = true; }

int CompletedRunStatus() { return write_back_failed ? 1 : 0; }
