// The storage of the string space on the host: one static block.
#include "platform/host.h"

#ifndef QFIX_STRING_SPACE_BYTES
// Room for the texts of one line of 32,766 characters (the line, its
// rewritten form and its log line, about 96 KiB) beside the names of a full
// table and the paths.
#define QFIX_STRING_SPACE_BYTES (128 * 1024)
#endif

namespace {

char string_space[QFIX_STRING_SPACE_BYTES];

}  // namespace

char* StringSpaceStorage(uint32_t* size) {
  *size = sizeof string_space;
  return string_space;
}
