#include "platform/posix/run_hold.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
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

// The directories a run holds, as the pass spells them: the temporary
// file's, and the outbox (as its search spells it), which another drive
// may reach by another path (a bind mount, the same share mounted twice)
// with a temporary directory of its own. A flock is the directory's own,
// whatever path opened it.
constexpr char kTempDir[] = "\\veldrane\\temp\\";
constexpr char kOutboxDir[] = "\\veldrane\\outbox\\";

int hold_fd = -1;
int outbox_fd = -1;
struct timespec run_start = {};

// Whether a refusal of the hold is said on standard error: not for the
// outbox, whose search meets the same refusal next and says it.
bool SaysRefusal(const char* dos) { return std::strcmp(dos, kOutboxDir) != 0; }

// The host error `error` met while taking the hold on the directory `dos`
// at `where` (its host path): a refusal of the user's permissions lets the
// run go on without the hold; any other error ends the run.
void Refuse(const char* dos, int error, const std::string& where,
            const void* site) {
  if (error == EACCES || error == EPERM) {
    if (SaysRefusal(dos)) {
      WriteNote({dos, where, "not held for the run", strerror(error)});
    }
    return;
  }
  NoteFailure(dos, std::strlen(dos), where, error);
  FatalError(DosError(HostStep::kOpenCreate, error), site);
}

// Holds the directory `dos` for the run and returns the descriptor that
// holds it, -1 when none is taken (no such directory, or a refusal).
int HoldDirectory(const char* dos, const void* site) {
  const size_t length = std::strlen(dos);
  HostPath where;
  const PathStatus found = ResolveDosPath(dos, length, &where);
  if (found != PathStatus::kFound) {
    if (where.error == 0) return -1;  // no such directory
    int missing;
    Refuse(dos, where.error, HostPathAsFarAsItGoes(where, found, &missing),
           site);
    return -1;
  }
  const OwnedFd dir(where.dir_fd);
  // A descriptor of the hold's own: the look-up's is closed on exec, and a
  // COMSPEC program must keep the hold.
  const int fd = OpenAt(dir.Get(), ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    Refuse(dos, errno, HostPathText(where.dir_host, "."), site);
    return -1;
  }
  OwnedFd hold(fd);
  while (flock(hold.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      NoteFailure(dos, length, HostPathText(where.dir_host, "."), 0,
                  "another run holds it; this run stopped before it touched "
                  "anything");
      NoteHeldElsewhere();
      FatalError(ErrorCode::kPermissionDenied, site);
    }
    Refuse(dos, errno, HostPathText(where.dir_host, "."), site);
    return -1;
  }
  return hold.Release();
}

// Gives the hold of `*fd` back. Unlocked before the close: the lock lasts
// as long as any reference to its open file description, which another
// task (a reader of /proc) may hold for an instant after the close.
void Release(int* fd) {
  if (*fd < 0) return;
  flock(*fd, LOCK_UN);
  close(*fd);
  *fd = -1;
}

}  // namespace

__attribute__((noinline)) void HoldRun() {
  const void* site = __builtin_return_address(0);
  // The coarse clock, as the host stamps files by: a file made after this
  // moment is never stamped before it.
  clock_gettime(CLOCK_REALTIME_COARSE, &run_start);
  hold_fd = HoldDirectory(kTempDir, site);
  outbox_fd = HoldDirectory(kOutboxDir, site);
}

void ReleaseRun() {
  ReleaseTemporaryFile();
  Release(&outbox_fd);
  Release(&hold_fd);
}

struct timespec RunStartTime() {
  return run_start;
}
