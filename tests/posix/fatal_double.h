// The fatal error report in the host tests: FatalError throws what it was
// given, so that a test can see which error a failing step raised.
#ifndef QFIX_TESTS_POSIX_FATAL_DOUBLE_H_
#define QFIX_TESTS_POSIX_FATAL_DOUBLE_H_

#include "platform/fatal.h"

struct Fatal {
  ErrorCode code;
  Module module;
};

// The error that `step` ends the run with, or 0 when it returns.
template <typename Step>
int ErrorOf(Step step) {
  try {
    step();
  } catch (const Fatal& f) {
    return static_cast<int>(f.code);
  }
  return 0;
}

#endif  // QFIX_TESTS_POSIX_FATAL_DOUBLE_H_
