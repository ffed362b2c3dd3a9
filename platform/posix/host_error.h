// How the host's error numbers stand for DOS's critical errors.
#ifndef QFIX_PLATFORM_POSIX_HOST_ERROR_H_
#define QFIX_PLATFORM_POSIX_HOST_ERROR_H_

#include "platform/fatal.h"

// True when `error` (an errno value) is what DOS raises as a critical error,
// with the error it gives in `code`: EIO "Device I/O error", EROFS (a
// write-protected disk) "Permission denied", ENOMEDIUM "Disk not ready",
// EMEDIUMTYPE "Disk-media error", ENXIO and ENODEV "Device unavailable".
bool CriticalError(int error, ErrorCode* code);

#endif  // QFIX_PLATFORM_POSIX_HOST_ERROR_H_
