// Deleting files on the host. The last component of the path may hold * and
// ?: then every ordinary file of the directory that matches is removed, in
// directory order, as DOS's find-first and find-next would give them. An
// ordinary file is a regular file with a valid 8.3 name that is neither
// hidden nor a system entry; directories and system entries are never
// removed. Without wildcards the path names one entry, resolved as every
// path is (the exact spelling first).
#include "platform/delete.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fatal.h"
#include "platform/posix/dos_name.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/host_error.h"

namespace {

ErrorCode DeleteError(int error) { return DosError(HostStep::kDelete, error); }

// Removes the regular file `name` of `dir`, described by `st`; false with
// the error when it cannot be removed. The caller reports it once it has let
// go of the directory.
bool Remove(int dir, const char* name, const struct stat& st,
            ErrorCode* error) {
  if ((st.st_mode & S_IWUSR) == 0) {  // read-only
    *error = ErrorCode::kPathFileAccessError;
    return false;
  }
  if (unlinkat(dir, name, 0) != 0) {
    *error = DeleteError(errno);
    return false;
  }
  return true;
}

void DeleteOne(const char* path, size_t length, const void* site) {
  HostPath where;
  PathStatus status = ResolveDosPath(path, length, &where);
  if (status == PathStatus::kDirMissing) {
    FatalError(
        where.error != 0 ? DeleteError(where.error) : ErrorCode::kFileNotFound,
        site);
  }
  if (status == PathStatus::kLastMissing) {
    FatalError(ErrorCode::kFileNotFound, site);
  }
  struct stat st;
  if (fstatat(where.dir_fd, where.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    FatalError(DeleteError(errno), site);
  }
  if (S_ISDIR(st.st_mode)) FatalError(ErrorCode::kPathFileAccessError, site);
  if (!S_ISREG(st.st_mode)) FatalError(ErrorCode::kFileNotFound, site);
  ErrorCode error;
  const bool removed = Remove(where.dir_fd, where.name, st, &error);
  close(where.dir_fd);
  if (!removed) FatalError(error, site);
}

void DeleteMatching(const char* path, size_t name_at, const char* pattern,
                    size_t pattern_length, const void* site) {
  char fcb_pattern[kFcbNameSize];
  if (!FcbPattern(pattern, pattern_length, fcb_pattern)) {
    FatalError(ErrorCode::kFileNotFound, site);
  }
  HostPath where;
  PathStatus status = name_at == 0 ? ResolveDosPath("\\", 1, &where)
                                   : ResolveDosPath(path, name_at, &where);
  if (status != PathStatus::kFound) {
    FatalError(
        where.error != 0 ? DeleteError(where.error) : ErrorCode::kFileNotFound,
        site);
  }
  DIR* dir = fdopendir(where.dir_fd);
  if (dir == nullptr) FatalError(DeleteError(errno), site);
  const int fd = dirfd(dir);
  uint32_t removed = 0;
  ErrorCode error;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        const int failure = errno;
        closedir(dir);
        FatalError(DeleteError(failure), site);
      }
      break;
    }
    char short_name[kShortNameSize];
    size_t n = strlen(entry->d_name);
    if (n >= kShortNameSize || !ShortName(entry->d_name, n, short_name)) {
      continue;
    }
    char fcb[kFcbNameSize];
    FcbName(short_name, fcb);
    if (!FcbMatches(fcb_pattern, fcb)) continue;
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if (!Remove(fd, entry->d_name, st, &error)) {
      closedir(dir);
      FatalError(error, site);
    }
    ++removed;
  }
  closedir(dir);
  if (removed == 0) FatalError(ErrorCode::kFileNotFound, site);
}

}  // namespace

__attribute__((noinline)) void DeleteFiles(Text pattern) {
  const void* site = __builtin_return_address(0);
  size_t name_at = pattern.length;
  while (name_at > 0 && pattern.data[name_at - 1] != '\\' &&
         pattern.data[name_at - 1] != '/') {
    --name_at;
  }
  const char* name = pattern.data + name_at;
  size_t name_length = pattern.length - name_at;
  if (HasWildcards(name, name_length)) {
    DeleteMatching(pattern.data, name_at, name, name_length, site);
  } else {
    DeleteOne(pattern.data, pattern.length, site);
  }
}
