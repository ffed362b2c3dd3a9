/*
 * Keeps one process-wide flag, never cleared once set.
 */
#include "platform/posix/preview.h"

#include <sys/mman.h>

namespace {

bool previewing = false;

}  // namespace

void StartPreview() { previewing = true; }

bool Previewing() { return previewing; }

// An exec closes the descriptor.
int OpenPreviewFile() { return memfd_create("qfix-preview", MFD_CLOEXEC); }
