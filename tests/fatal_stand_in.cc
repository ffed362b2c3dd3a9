#include "tests/fatal_stand_in.h"

#include <unistd.h>

namespace {

// The process the test program started as.
const pid_t kTestProcess = getpid();

}  // namespace

void FatalError(ErrorCode code, const void*) {
  // In another process (a death test's, or a child the code under test
  // forked), a throw would unwind into that process's copy of the test
  // runner and go on with the tests there.
  if (getpid() != kTestProcess) _exit(100 + static_cast<int>(code));
  throw Fatal{code, CurrentModule()};
}
