// The end of a failed run in every test program, in place of the backend's
// platform/posix/fatal.cc. In the test's own process FatalError throws what
// it was given, so that a test can see which error a failing step raised
// (ErrorOf); in any other process, a death test's or a child the code under
// test forked, it ends that process with status 100 plus the error number,
// for the death test to check.
#ifndef QFIX_TESTS_FATAL_STAND_IN_H_
#define QFIX_TESTS_FATAL_STAND_IN_H_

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

#endif  // QFIX_TESTS_FATAL_STAND_IN_H_
