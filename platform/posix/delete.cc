// Deleting files as DOS's delete does it: the last component of the path
// is a pattern (a name without * and ? is one too), and every ordinary file
// of the directory it matches is removed, in the directory walk's order and
// with its choice among twins. Only a regular file is ordinary; a
// directory or system entry by the name is "not found", as on DOS.
#include "platform/delete.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/fatal.h"
#include "platform/posix/directory_walk.h"
#include "platform/posix/dos_attributes.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/host_error.h"
#include "platform/posix/owned_fd.h"
#include "platform/posix/preview.h"

namespace {

// Ends the run with `code`, noting the host side of the delete of `pattern`.
[[noreturn]] void Fail(Text pattern, ErrorCode code, const std::string& host,
                       int error, const char* reason, const void* site) {
  NoteFailure(pattern.data, pattern.length, host, error, reason);
  FatalError(code, site);
}

// Removes the ordinary file `name` of `dir` (host path `dir_host`), of
// `mode`, for the delete of `pattern`; false when it is gone since it was
// looked at. The run ends on a read-only file and on a host failure.
bool RemoveFile(Text pattern, int dir, const char* dir_host, const char* name,
                mode_t mode, const void* site) {
  if (const char* read_only = ReadOnlyReason(mode, dir, name)) {
    Fail(pattern, ErrorCode::kPathFileAccessError, HostPathText(dir_host, name),
         0, read_only, site);
  }
  if (unlinkat(dir, name, 0) != 0) {
    const int error = errno;
    if (error == ENOENT) return false;
    Fail(pattern, DosError(HostStep::kDelete, error),
         HostPathText(dir_host, name), error, nullptr, site);
  }
  return true;
}

// Removes the file a name without wildcards names when it is an ordinary
// file under its upper-case spelling, which the walk would choose whenever
// it is there, without listing the directory. true when it was removed;
// false when the walk is to decide (the run ends here only on a host
// failure, which the walk would end it with too).
bool DeleteExactName(Text pattern, const void* site) {
  const size_t name_at = LastComponentAt(pattern.data, pattern.length);
  const char* name = pattern.data + name_at;
  const size_t length = pattern.length - name_at;
  if (std::memchr(name, '*', length) != nullptr ||
      std::memchr(name, '?', length) != nullptr) {
    return false;
  }
  char upper[kShortNameSize];
  if (length >= kShortNameSize || !ShortName(name, length, upper)) {
    return false;
  }
  HostPath where;
  const PathStatus status = name_at == 0
                                ? ResolveDosPath("\\", 1, &where)
                                : ResolveDosPath(pattern.data, name_at, &where);
  const OwnedFd dir(where.dir_fd);
  if (status != PathStatus::kFound) {
    // A host failure on the way ends the run as the walk would end it.
    if (IsHostFailure(where.error)) {
      int missing = 0;
      Fail(pattern, DosError(HostStep::kDelete, where.error),
           HostPathAsFarAsItGoes(where, status, &missing), where.error, nullptr,
           site);
    }
    return false;
  }
  struct stat st;
  if (fstatat(dir.Get(), upper, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    if (IsHostFailure(error)) {
      Fail(pattern, DosError(HostStep::kDelete, error),
           HostPathText(where.dir_host, upper), error, nullptr, site);
    }
    return false;
  }
  return S_ISREG(st.st_mode) && RemoveFile(pattern, dir.Get(), where.dir_host,
                                           upper, st.st_mode, site);
}

// Ends the run when the walk met a failure of the host anywhere.
void EndIfWalkFailed(Text pattern, DirectoryWalk* walk, const void* site) {
  if (!walk->failed()) return;
  int missing = 0;
  Fail(pattern, DosError(HostStep::kDelete, walk->error()),
       walk->HostPathOfFailure(&missing), walk->error(), nullptr, site);
}

// Removes every ordinary file among the walk's matches, in its order, and
// returns how many it removed; the first match that is no ordinary file
// goes to `*first_passed` (`*passed` true). The run ends on a read-only
// file and on a failure of the host.
uint32_t RemoveMatches(Text pattern, DirectoryWalk* walk,
                       WalkEntry* first_passed, bool* passed,
                       const void* site) {
  const int dir = walk->dir_fd();
  uint32_t removed = 0;
  WalkEntry e;
  while (walk->Next(&e)) {
    if (!S_ISREG(e.st.st_mode)) {
      if (!*passed) *first_passed = e;
      *passed = true;
      continue;
    }
    if (RemoveFile(pattern, dir, walk->dir_host(), e.host_name, e.st.st_mode,
                   site)) {
      ++removed;
    }
  }
  return removed;
}

// Ends a delete that removed nothing as "not found": of the first match
// that is no ordinary file (`first_passed`, when there was one), else of
// the pattern's name.
[[noreturn]] void FailNothingRemoved(Text pattern, const DirectoryWalk& walk,
                                     const WalkEntry* first_passed,
                                     const void* site) {
  if (first_passed != nullptr) {
    Fail(pattern, ErrorCode::kFileNotFound,
         HostPathText(walk.dir_host(), first_passed->host_name),
         S_ISDIR(first_passed->st.st_mode) ? EISDIR : 0, "not a regular file",
         site);
  }
  const size_t name_at = LastComponentAt(pattern.data, pattern.length);
  const std::string name(pattern.data + name_at, pattern.length - name_at);
  Fail(pattern, ErrorCode::kFileNotFound,
       HostPathText(walk.dir_host(), name.c_str()), ENOENT, nullptr, site);
}

}  // namespace

__attribute__((noinline)) void DeleteFiles(Text pattern) {
  const void* site = __builtin_return_address(0);
  if (Previewing()) return;  // a preview deletes nothing
  if (DeleteExactName(pattern, site)) return;
  DirectoryWalk walk;
  const WalkStatus status = walk.Walk(pattern.data, pattern.length);
  if (status == WalkStatus::kNoPattern || status == WalkStatus::kNoDirectory) {
    int missing = 0;
    const std::string host = walk.HostPathOfFailure(&missing);
    Fail(pattern, ErrorCode::kFileNotFound, host,
         missing != 0 ? missing : ENOENT, nullptr, site);
  }
  EndIfWalkFailed(pattern, &walk, site);
  // The entries are described once before any is removed, so that a
  // failure of the host ends the delete with nothing removed.
  WalkEntry e;
  while (walk.Next(&e)) {
  }
  walk.Rewind();
  EndIfWalkFailed(pattern, &walk, site);
  bool passed = false;  // a match that is no ordinary file
  WalkEntry first_passed;
  const uint32_t removed =
      RemoveMatches(pattern, &walk, &first_passed, &passed, site);
  EndIfWalkFailed(pattern, &walk, site);
  if (removed == 0) {
    FailNothingRemoved(pattern, walk, passed ? &first_passed : nullptr, site);
  }
}
