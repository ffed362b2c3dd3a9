#include "platform/command.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/fatal.h"
#include "platform/posix/copy.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/host_error.h"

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

[[noreturn]] void FailStart(const char* command, size_t length,
                            const char* program, int error, const void* site) {
  FailStart(DosError(HostStep::kStart, error), command, length, program, error,
            nullptr, site);
}

// Waits until the interpreter has ended. The pass must not go on while it
// runs: the next file would rewrite the temporary file under its copy. So a
// failed wait is tried again (after a pause, unless a signal cut it short)
// until the child is reaped; ECHILD means it was, by the system (SIGCHLD
// ignored) or already.
void WaitFor(pid_t child) {
  for (;;) {
    int status;
    if (waitpid(child, &status, 0) == child) return;
    if (errno == ECHILD) return;
    if (errno != EINTR) poll(nullptr, 0, 10);
  }
}

// The built-in interpreter: it knows the write-back command alone and
// carries it out with a copy that loses nothing. Its exit status tells
// whether the copy was made; it prints nothing either way.
int Interpret(const char* command, size_t length) {
  CopyCommand copy;
  if (!ParseCopyCommand(command, length, &copy)) return 1;
  HostPath source;
  if (ResolveDosPath(copy.source, copy.source_length, &source) !=
      PathStatus::kFound) {
    return 1;
  }
  HostPath destination;
  if (ResolveDosPath(copy.destination, copy.destination_length, &destination) ==
      PathStatus::kDirMissing) {
    return 1;
  }
  const CopyStatus status = CopyFile(source.dir_fd, source.name,
                                     destination.dir_fd, destination.name);
  return status == CopyStatus::kCopied ? 0 : 1;
}

// The child gets the break and broken-pipe signals back that the run
// ignores, and no blocked signal.
void RestoreChildSignals() {
  signal(SIGINT, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The built-in interpreter runs in a child process of its own, as an
// interpreter program would, so that a break typed during the copy ends the
// copy and not the run.
void RunBuiltIn(const char* command, size_t length, const void* site) {
  const pid_t pass = getpid();
  const pid_t child = fork();
  if (child < 0) FailStart(command, length, nullptr, errno, site);
  if (child == 0) {
    // The copy dies with the pass. Left running after a kill of qfix, it
    // could read the temporary file while the next run fills it for another
    // recipient file and put that over this one. Killed, it leaves at most
    // its hidden new file, which the next copy into the directory removes.
    // A pass already gone before the request took hold is seen by the
    // parent having changed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != pass) _exit(1);
    RestoreChildSignals();
    _exit(Interpret(command, length));
  }
  WaitFor(child);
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
  if (error != 0)
    FailStart(command, std::strlen(command), program, error, site);
  WaitFor(child);
}

}  // namespace

__attribute__((noinline)) void RunCommand(Text command) {
  const void* site = __builtin_return_address(0);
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

  if (program != nullptr) {
    RunProgram(program, text, site);
  } else {
    RunBuiltIn(text, command.length, site);
  }
}
