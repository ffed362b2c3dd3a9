/*
 * Throws the code together with the current module; the pointer is dropped.
 */
#include "tests/posix/fatal_double.h"

void FatalError(ErrorCode code, const void*) {
  throw Fatal{code, CurrentModule()};
}
