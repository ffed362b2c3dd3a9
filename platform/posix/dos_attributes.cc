#include "platform/posix/dos_attributes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

#include "platform/posix/samba_dos_attributes.h"

namespace {

constexpr char kOwnerWriteBitClear[] =
    "read-only (its owner write bit is clear)";
constexpr char kStoredReadOnly[] =
    "read-only (its DOS attributes, as Samba stores them, say so)";

// Longer than any record of the forms Samba writes but for a version 2
// one with a long name, which is read as unreadable.
constexpr size_t kValueMax = 1024;

// The value of the attribute of the entry `name` of `dir`, no link
// followed: by the entry's path through the directory's descriptor in
// /proc, which leads to the very directory the caller holds. (Without
// /proc the value is not found, as for a file without one.)
ssize_t EntryValue(int dir, const char* name, char* value, size_t size) {
  char path[64 + 256];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", dir, name);
  return lgetxattr(path, kSambaDosAttributesName, value, size);
}

StoredDosAttributes FromValue(ssize_t n, const char* value) {
  StoredDosAttributes stored;
  if (n < 0) {
    // No record, no extended attributes here, or the host will not say.
    stored.unreadable = errno == ERANGE;
    return stored;
  }
  uint32_t word = 0;
  if (!ParseSambaDosAttributes(reinterpret_cast<const unsigned char*>(value),
                               static_cast<size_t>(n), &word)) {
    stored.unreadable = true;
    return stored;
  }
  stored.bits =
      static_cast<uint8_t>(word & (kDosReadOnly | kDosHidden | kDosSystem));
  return stored;
}

}  // namespace

StoredDosAttributes StoredDosAttributesOf(int dir, const char* name) {
  char value[kValueMax];
  return FromValue(EntryValue(dir, name, value, sizeof value), value);
}

StoredDosAttributes StoredDosAttributesOf(int fd) {
  char value[kValueMax];
  return FromValue(fgetxattr(fd, kSambaDosAttributesName, value, sizeof value),
                   value);
}

const char* ReadOnlyReason(mode_t mode, const StoredDosAttributes& stored) {
  if ((mode & S_IWUSR) == 0) return kOwnerWriteBitClear;
  return (stored.bits & kDosReadOnly) != 0 ? kStoredReadOnly : nullptr;
}

const char* ReadOnlyReason(mode_t mode, int dir, const char* name) {
  if ((mode & S_IWUSR) == 0) return kOwnerWriteBitClear;
  return ReadOnlyReason(mode, StoredDosAttributesOf(dir, name));
}

const char* ReadOnlyReason(mode_t mode, int fd) {
  if ((mode & S_IWUSR) == 0) return kOwnerWriteBitClear;
  return ReadOnlyReason(mode, StoredDosAttributesOf(fd));
}
