#include "platform/posix/out_of_memory.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>

#include "platform/fatal.h"

namespace {

// Memory set aside at start and given back when the host refuses an
// allocation, so that the line on standard error after the report, which
// names the file open at the time, can still be made.
constexpr size_t kReserveBytes = 16 * 1024;
void* reserve = nullptr;

// When not even the reserve could be had, the line is written from a
// constant instead, once: making the usual one would fail again.
void SayNoMemoryLeft() {
  static bool said = false;
  if (said) return;
  said = true;
  static const char kLine[] = "qfix: no memory left\n";
  while (write(2, kLine, sizeof kLine - 1) < 0 && errno == EINTR) {
  }
}

// operator new calls this when the host has no memory for it.
[[noreturn]] __attribute__((noinline)) void OutOfMemory() {
  if (reserve != nullptr) {
    free(reserve);
    reserve = nullptr;
  } else {
    SayNoMemoryLeft();
  }
  FatalError(ErrorCode::kOutOfMemory, __builtin_return_address(0));
}

}  // namespace

void EndRunWhenMemoryRunsOut() {
  reserve = malloc(kReserveBytes);
  std::set_new_handler(OutOfMemory);
}
