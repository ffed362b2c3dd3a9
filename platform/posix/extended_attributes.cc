#include "platform/posix/extended_attributes.h"

#include <errno.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// The phrase of the last failure: CopyFailure holds a pointer to it.
std::string failure_phrase;

bool Fail(CopyFailure* why, const std::string& phrase, int error) {
  failure_phrase = phrase;
  *why = {failure_phrase.c_str(), error};
  return false;
}

// Whether the file system keeps no extended attributes at all.
bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// The whole answer of `read` (a list of names or a value), asked with the
// size it gives for an empty buffer and again while it grows meanwhile;
// false with errno when the host refuses it.
bool ReadWhole(const std::function<ssize_t(char*, size_t)>& read,
               std::string* out) {
  for (;;) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return false;
    out->assign(static_cast<size_t>(size), '\0');
    if (size == 0) return true;
    const ssize_t n = read(&(*out)[0], out->size());
    if (n >= 0) {
      out->resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// The names of `fd`'s extended attributes (each ended by a NUL); none
// where the file system keeps none.
bool Names(int fd, std::string* names) {
  if (ReadWhole([fd](char* b, size_t s) { return flistxattr(fd, b, s); },
                names)) {
    return true;
  }
  if (!Unsupported(errno)) return false;
  names->clear();
  return true;
}

// The value of `name` on `fd`; false with errno (ENODATA when it has none).
bool Value(int fd, const char* name, std::string* value) {
  return ReadWhole(
      [fd, name](char* b, size_t s) { return fgetxattr(fd, name, b, s); },
      value);
}

// The position of the name after the one at `at` in the NUL-ended
// `names`, or its size at the end.
size_t NextName(const std::string& names, size_t at) {
  const size_t end = names.find('\0', at);
  return end == std::string::npos ? names.size() : end + 1;
}

// Whether `name` is among the NUL-ended `names`.
bool Holds(const std::string& names, const char* name) {
  for (size_t at = 0; at < names.size(); at = NextName(names, at)) {
    if (std::strcmp(names.c_str() + at, name) == 0) return true;
  }
  return false;
}

bool InSecurityNamespace(const char* name) {
  return std::strncmp(name, "security.", 9) == 0;
}

}  // namespace

bool CarryExtendedAttributes(int from, int to, CopyFailure* why) {
  std::string names;
  std::string given;
  if (!Names(from, &names)) {
    return Fail(why, "cannot list its extended attributes", errno);
  }
  if (!Names(to, &given)) {
    return Fail(why, "cannot list the new file's extended attributes", errno);
  }
  std::string value;
  std::string held;
  for (size_t at = 0; at < names.size(); at = NextName(names, at)) {
    const char* name = names.c_str() + at;
    if (!Value(from, name, &value)) {
      if (errno == ENODATA) continue;  // removed since it was listed
      return Fail(why,
                  std::string("cannot read its extended attribute ") + name,
                  errno);
    }
    if (Holds(given, name) && Value(to, name, &held) && held == value) {
      continue;
    }
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0) {
      return Fail(why,
                  std::string("cannot give the new file its extended "
                              "attribute ") +
                      name,
                  errno);
    }
  }
  for (size_t at = 0; at < given.size(); at = NextName(given, at)) {
    const char* name = given.c_str() + at;
    if (Holds(names, name) || InSecurityNamespace(name)) continue;
    if (fremovexattr(to, name) != 0 && errno != ENODATA) {
      return Fail(why,
                  std::string("cannot take the extended attribute ") + name +
                      " off the new file",
                  errno);
    }
  }
  return true;
}
