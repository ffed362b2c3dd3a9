// The main of the tests that boot the shared FreeDOS floppy: without it
// they are skipped (said plainly, and told to ctest by the exit status),
// and under CI they fail. Listing the tests needs no floppy.
#include <gtest/gtest.h>

#include "tests/freedos/floppy.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests)) {
    const int missing = MissingSharedDosStatus();
    if (missing >= 0) return missing;
  }
  return RUN_ALL_TESTS();
}
