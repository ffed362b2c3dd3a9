/*
 * The replacement compares the name exactly as the caller passes it and hands every other call to
 * the next fstatat, looked up once through RTLD_NEXT.
 */
#include "tests/posix/stat_faults.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

int stat_error = 0;
std::string stat_failing_name;

extern "C" int fstatat(int dir, const char* name, struct stat* st, int flags) {
  if (stat_error != 0 && stat_failing_name == name) {
    errno = stat_error;
    return -1;
  }
  using Real = int (*)(int, const char*, struct stat*, int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fstatat"));
  return real(dir, name, st, flags);
}
