// The DOS attributes a host file carries beyond its kind: read-only when
// its owner write bit is clear (even for root), and read-only, hidden or
// system where the DOS attributes that Samba stores with it (a client's
// `attrib` or `setmode` on the share) say so. One rule for every step that
// writes, replaces or deletes a file and for the directory search.
#ifndef QFIX_PLATFORM_POSIX_DOS_ATTRIBUTES_H_
#define QFIX_PLATFORM_POSIX_DOS_ATTRIBUTES_H_

#include <sys/types.h>

#include <cstdint>

constexpr uint8_t kDosReadOnly = 0x01;
constexpr uint8_t kDosHidden = 0x02;
constexpr uint8_t kDosSystem = 0x04;

struct StoredDosAttributes {
  uint8_t bits = 0;  // kDosReadOnly, kDosHidden and kDosSystem as stored
  // A value is stored but in none of the forms Samba writes: it counts as
  // no attributes, and the directory search says so.
  bool unreadable = false;
};

// The stored DOS attributes of the entry `name` of the directory `dir`
// (no link followed), or of the open file `fd`; none where the file has no
// record, the file system keeps no extended attributes or the host will
// not tell.
StoredDosAttributes StoredDosAttributesOf(int dir, const char* name);
StoredDosAttributes StoredDosAttributesOf(int fd);

// Why the regular file of `mode` with the stored attributes `stored` is
// read-only, as the phrase of its line; nullptr when it is not.
const char* ReadOnlyReason(mode_t mode, const StoredDosAttributes& stored);
// The same of the entry `name` of `dir`, or of the open file `fd`, whose
// stored attributes are read only when its owner write bit is set.
const char* ReadOnlyReason(mode_t mode, int dir, const char* name);
const char* ReadOnlyReason(mode_t mode, int fd);

#endif  // QFIX_PLATFORM_POSIX_DOS_ATTRIBUTES_H_
