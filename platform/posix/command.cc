#include "platform/command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/fatal.h"
#include "platform/posix/copy.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/host_error.h"
#include "platform/posix/owned_fd.h"
#include "platform/posix/pass_account.h"
#include "platform/posix/preview.h"
#include "platform/posix/run_hold.h"
#include "platform/posix/run_status.h"

extern char** environ;

namespace {

// The longest command the interpreter's command tail takes.
constexpr uint16_t kCommandMax = 124;

// The interpreter could not be started: the run ends with `code`, and the
// line on standard error names the command, the interpreter and why.
[[noreturn]] void FailStart(ErrorCode code, const char* command, size_t length,
                            const char* program, int error, const char* reason,
                            const void* site) {
  NoteFailure(command, length,
              program != nullptr ? program : "the built-in interpreter", error,
              reason);
  FatalError(code, site);
}

// Waits until the interpreter has ended and returns its wait status. The
// pass must not go on while it runs: the next file would rewrite the
// temporary file under its copy. So a failed wait is tried again (after a
// pause, unless a signal cut it short) until the child is reaped. false
// when the system reaped it (ECHILD): its outcome is then unknown.
bool WaitFor(pid_t child, int* status) {
  for (;;) {
    if (waitpid(child, status, 0) == child) return true;
    if (errno == ECHILD) return false;
    if (errno != EINTR) poll(nullptr, 0, 10);
  }
}

// The line for a recipient file that the built-in copy did not rewrite: its
// DOS path, its host path, the verdict, what failed and the host's error
// text (none for a refusal of the copy's own, `error` 0).
void SayNotRewritten(const std::string& dos, const std::string& host,
                     const std::string& what, int error,
                     const char* verdict = "not rewritten") {
  if (error == 0) {
    WriteNote({dos, host, verdict, what});
  } else {
    WriteNote({dos, host, verdict, what, strerror(error)});
  }
}

// What the built-in interpreter knows of one write-back command: its two
// DOS paths, the destination as resolved and as the pass read it, and the
// source as opened from the run's memory or by its look-up. The
// descriptors close in the reverse order of the fields: the source's
// directory, the source, the destination's directory.
struct WriteBack {
  CopyCommand copy;
  std::string dos_dest;
  std::string dos_source;
  HostPath destination;
  OwnedFd dest_dir;
  const ReadFile* read = nullptr;
  Remembered opened = Remembered::kNone;
  int error = 0;  // why a remembered source did not open
  char remembered[kHostFileMax];
  OwnedFd source_fd;
  HostPath source;
  OwnedFd source_dir;
};

// The destination's host path, made only for a line: the first one reads
// the drive's host path.
std::string HostDest(const WriteBack& w) {
  return HostPathText(w.destination.dir_host, w.read != nullptr
                                                  ? w.read->name.c_str()
                                                  : w.destination.name);
}

std::string HostSource(const WriteBack& w) {
  return w.opened == Remembered::kNone
             ? HostPathText(w.source.dir_host, w.source.name)
             : HostPathText(w.remembered, "");
}

// The line for a destination left as it is (kChanged); false.
bool SayChanged(const WriteBack& w) {
  WriteNote({w.dos_dest, HostDest(w), kChangedReason});
  return false;
}

// Looks the destination up; false, with its line, when its directory is
// not found.
bool ResolveDestination(WriteBack* w) {
  if (ResolveDosPath(w->copy.destination, w->copy.destination_length,
                     &w->destination) == PathStatus::kDirMissing) {
    int missing;
    SayNotRewritten(w->dos_dest,
                    HostPathAsFarAsItGoes(w->destination,
                                          PathStatus::kDirMissing, &missing),
                    "its directory is not found", w->destination.error);
    return false;
  }
  w->dest_dir = OwnedFd(w->destination.dir_fd);
  return true;
}

// The source in one step by the host path the run remembers for it (the
// temporary file, which every line appends to), else by its look-up;
// false, with its line, when the look-up does not find it.
bool OpenSource(WriteBack* w) {
  int fd = -1;
  w->opened = OpenRememberedFile(w->copy.source, w->copy.source_length,
                                 kCopyReadFlags, &fd, &w->error, w->remembered);
  w->source_fd = OwnedFd(fd);
  if (w->opened != Remembered::kNone) return true;
  const PathStatus found =
      ResolveDosPath(w->copy.source, w->copy.source_length, &w->source);
  w->source_dir = OwnedFd(w->source.dir_fd);
  if (found == PathStatus::kFound) return true;
  SayNotRewritten(w->dos_dest, HostDest(*w),
                  "the copy's source " + w->dos_source + " is not found",
                  w->source.error);
  return false;
}

// The copy from the source as it was opened, or found.
CopyStatus CopyWriteBack(WriteBack* w, const CopyChecks& checks,
                         CopyFailure* why) {
  const struct stat* seen =
      w->destination.stat_known ? &w->destination.st : nullptr;
  CopyStatus status = CopyStatus::kSourceRefused;
  switch (w->opened) {
    case Remembered::kOpened:
      status = CopyOpenFile(std::move(w->source_fd), w->dest_dir.Get(),
                            w->destination.name, seen, checks, why);
      break;
    case Remembered::kError:
      *why = {kCannotOpenSource, w->error};
      break;
    case Remembered::kNone:
      status = CopyFile(w->source_dir.Get(), w->source.name, w->dest_dir.Get(),
                        w->destination.name, seen, checks, why);
      break;
  }
  return status;
}

// Whether the copy counts as made; when it does not, its line.
bool ReportCopy(const WriteBack& w, CopyStatus status, const CopyFailure& why) {
  if (status == CopyStatus::kCopied) return true;
  if (status == CopyStatus::kCopiedUnguarded) {
    NoteUnguardedCopy();
    return true;
  }
  if (status == CopyStatus::kChanged) return SayChanged(w);
  std::string what = why.what;
  if (status == CopyStatus::kSourceRefused ||
      status == CopyStatus::kSourceNotOurs) {
    what = "the copy's source " + w.dos_source + " (" + HostSource(w) +
           "): " + what;
  }
  SayNotRewritten(w.dos_dest, HostDest(w), what, why.error,
                  status == CopyStatus::kUnsynced
                      ? "rewritten, but not yet for sure"
                  : status == CopyStatus::kOldKept ? "rewritten"
                                                   : "not rewritten");
  return false;
}

// The built-in interpreter: it knows the write-back command alone and
// carries it out with CopyFile, back to the very host entry the pass read
// and from the temporary file only as the run wrote it. Returns whether the
// copy was made; when it was not, one line on standard error says why.
bool Interpret(const char* command, size_t length) {
  WriteBack w;
  if (!ParseCopyCommand(command, length, &w.copy)) {
    WriteNote({"the built-in interpreter", "refused the command", command});
    return false;
  }
  w.dos_dest.assign(w.copy.destination, w.copy.destination_length);
  w.dos_source.assign(w.copy.source, w.copy.source_length);
  if (!ResolveDestination(&w)) return false;
  CopyChecks checks;
  checks.source = FindWrittenFile(w.copy.source, w.copy.source_length);
  checks.unguarded = UnguardedCopiesAccepted();
  w.read = FindReadFile(w.copy.destination, w.copy.destination_length);
  if (w.read != nullptr) checks.destination = &w.read->file;
  if (w.read != nullptr && (w.read->dir_host != w.destination.dir_host ||
                            w.read->name != w.destination.name)) {
    return SayChanged(w);
  }
  if (!OpenSource(&w)) return false;
  CopyFailure why;
  const CopyStatus status = CopyWriteBack(&w, checks, &why);
  return ReportCopy(w, status, why);
}

// Says on standard error how the write-back command `command`, run by
// `who`, ended when it did not succeed, and notes the failure for the exit
// status.
void CheckOutcome(bool known, int status, const std::string& who,
                  const char* command) {
  const std::string run = who + " " + command;
  if (!known) {
    WriteNote({run, "its outcome is unknown (the system reaped it)"});
  } else if (WIFSIGNALED(status)) {
    WriteNote({run, "killed by signal " + std::to_string(WTERMSIG(status)) +
                        " (" + strsignal(WTERMSIG(status)) + ")"});
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    WriteNote(
        {run, "exited with status " + std::to_string(WEXITSTATUS(status))});
  } else {
    return;
  }
  NoteFilesLeft();
}

// The interpreter program named by COMSPEC, a host path, started directly
// (no shell, no search of PATH) with the arguments "/C" and the command.
void RunProgram(const char* program, const char* command, const void* site) {
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes)) {
    FailStart(ErrorCode::kOutOfMemory, command, std::strlen(command), program,
              error, nullptr, site);
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGIO);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(program), const_cast<char*>("/C"),
                  const_cast<char*>(command), nullptr};
  pid_t child;
  // posix_spawn reports a program that cannot be executed as its result.
  const int error =
      posix_spawn(&child, program, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    FailStart(DosError(HostStep::kStart, error), command, std::strlen(command),
              program, error, nullptr, site);
  }
  int status = 0;
  const bool known = WaitFor(child, &status);
  CheckOutcome(known, status, std::string("COMSPEC program ") + program + " /C",
               command);
}

}  // namespace

__attribute__((noinline)) void RunCommand(Text command) {
  const void* site = __builtin_return_address(0);
  // The temporary file is the copy's now: a COMSPEC program may lock it.
  ReleaseTemporaryFile();
  const char* program = std::getenv("COMSPEC");
  if (command.length > kCommandMax) {
    FailStart(ErrorCode::kIllegalFunctionCall, command.data, command.length,
              program, 0, "longer than a command tail takes", site);
  }
  // A command tail cannot carry a NUL.
  if (std::memchr(command.data, '\0', command.length) != nullptr) {
    FailStart(ErrorCode::kIllegalFunctionCall, command.data, command.length,
              program, 0, "a NUL in the command", site);
  }
  char text[kCommandMax + 1];
  std::memcpy(text, command.data, command.length);
  text[command.length] = '\0';
  if (Previewing()) return;  // a preview copies nothing

  if (program != nullptr) {
    RunProgram(program, text, site);
  } else if (!Interpret(text, command.length)) {
    // In the run's own process, where the break has no effect: a Ctrl-C
    // typed during the copy does nothing.
    NoteFilesLeft();
  }
}
