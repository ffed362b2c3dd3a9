// The names the pass has taken, on DOS: a fixed table in the program's one
// 64 KiB segment, each name in the 11 bytes of a directory entry.
#include "platform/taken_names.h"

#include "platform/dos/dos_logic.h"

namespace {

// How many names a run remembers: two full tables, so that a run takes at
// most three (765 names). Every name costs its 11 bytes of the segment
// whether or not a run needs them, and they come out of the string space:
// 5,610 bytes, some 2,800 characters of the longest line.
constexpr uint16_t kNamesRemembered = 510;

char names[kNamesRemembered][kPackedNameSize];
uint16_t remembered = 0;

bool Same(const char* a, const char* b) {
  for (uint16_t i = 0; i < kPackedNameSize; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

bool RememberName(Text field) {
  if (remembered == kNamesRemembered) return false;
  PackName(field.data, field.length, names[remembered]);
  ++remembered;
  return true;
}

bool NameTaken(Text field) {
  char packed[kPackedNameSize];
  PackName(field.data, field.length, packed);
  for (uint16_t k = 0; k < remembered; ++k) {
    if (Same(names[k], packed)) return true;
  }
  return false;
}
