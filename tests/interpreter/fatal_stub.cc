// The end of a failed run, for the host tests: the process ends with status
// 100 plus the error number, so that a death test can tell which error the
// operation raised.
#include <unistd.h>

#include "platform/fatal.h"

void FatalError(ErrorCode code, const void*) {
  _exit(100 + static_cast<int>(code));
}
