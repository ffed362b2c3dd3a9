#include "platform/posix/run_hold.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/fatal.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/host_error.h"
#include "platform/posix/owned_fd.h"
#include "platform/posix/run_status.h"

namespace {

// The directory of the temporary file, as the pass spells it.
constexpr char kTempDir[] = "\\veldrane\\temp\\";
constexpr size_t kTempDirLength = sizeof kTempDir - 1;

int hold_fd = -1;

// The host error `error` met while taking the hold on the directory at
// `where` (its host path): a refusal of the user's permissions lets the run
// go on without the hold; any other ends it.
void Refuse(int error, const std::string& where, const void* site) {
  if (error == EACCES || error == EPERM) {
    WriteNote({kTempDir, where, "not held for the run", strerror(error)});
    return;
  }
  NoteFailure(kTempDir, kTempDirLength, where, error);
  FatalError(DosError(HostStep::kOpenCreate, error), site);
}

}  // namespace

__attribute__((noinline)) void HoldRun() {
  const void* site = __builtin_return_address(0);
  HostPath where;
  const PathStatus found = ResolveDosPath(kTempDir, kTempDirLength, &where);
  if (found != PathStatus::kFound) {
    if (where.error == 0) return;  // no temporary directory
    int missing;
    Refuse(where.error, HostPathAsFarAsItGoes(where, found, &missing), site);
    return;
  }
  const OwnedFd dir(where.dir_fd);
  // A descriptor of the hold's own: the look-up's is closed on exec, and a
  // COMSPEC program must keep the hold.
  const int fd = OpenAt(dir.Get(), ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    Refuse(errno, HostPathText(where.dir_host, "."), site);
    return;
  }
  OwnedFd hold(fd);
  while (flock(hold.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      NoteFailure(kTempDir, kTempDirLength, HostPathText(where.dir_host, "."),
                  0,
                  "another run holds it; this run stopped before it touched "
                  "anything");
      NoteHeldElsewhere();
      FatalError(ErrorCode::kPermissionDenied, site);
    }
    Refuse(errno, HostPathText(where.dir_host, "."), site);
    return;
  }
  hold_fd = hold.Release();
}

void ReleaseRun() {
  ReleaseTemporaryFile();
  if (hold_fd < 0) return;
  // Unlocked before the close: the lock lasts as long as any reference to
  // its open file description, which another task (a reader of /proc) may
  // hold for an instant after the close.
  flock(hold_fd, LOCK_UN);
  close(hold_fd);
  hold_fd = -1;
}
