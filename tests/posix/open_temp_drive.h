// The host tests' way to make a temporary drive the current drive: as the
// program does with the directory QFIX_DRIVE names.
#ifndef QFIX_TESTS_POSIX_OPEN_TEMP_DRIVE_H_
#define QFIX_TESTS_POSIX_OPEN_TEMP_DRIVE_H_

#include <stdlib.h>

#include "platform/posix/dos_path.h"
#include "tests/temp_drive.h"

// Opens `drive` as the current drive; false when it was not made (an empty
// QFIX_DRIVE would open the host's root) or does not open.
inline bool OpenTempDrive(const TempDrive& drive) {
  if (drive.root().empty()) return false;
  setenv("QFIX_DRIVE", drive.root().c_str(), 1);
  return OpenDrive();
}

#endif  // QFIX_TESTS_POSIX_OPEN_TEMP_DRIVE_H_
