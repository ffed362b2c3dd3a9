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

[[noreturn]] void FailStart(const char* command, size_t length,
                            const char* program, int error, const void* site) {
  FailStart(DosError(HostStep::kStart, error), command, length, program, error,
            nullptr, site);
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

// One line on standard error for a recipient file that the built-in copy
// could not rewrite: its DOS path, its host path, the verdict, what failed
// and the host's error text (none for a refusal of qfix's own, `error` 0).
void SayNotRewritten(const std::string& dos, const std::string& host,
                     const char* verdict, const std::string& what, int error) {
  if (error == 0) {
    WriteNote({dos, host, verdict, what});
  } else {
    WriteNote({dos, host, verdict, what, strerror(error)});
  }
}

constexpr char kNotRewritten[] = "not rewritten";

// The built-in interpreter: it knows the write-back command alone and
// carries it out with a copy that loses nothing. Returns whether the copy
// was made; when it was not, one line on standard error names the
// recipient file and why.
bool Interpret(const char* command, size_t length) {
  CopyCommand copy;
  if (!ParseCopyCommand(command, length, &copy)) {
    WriteNote({"the built-in interpreter", "refused the command", command});
    return false;
  }
  const std::string dos_dest(copy.destination, copy.destination_length);
  const std::string dos_source(copy.source, copy.source_length);
  HostPath destination;
  if (ResolveDosPath(copy.destination, copy.destination_length, &destination) ==
      PathStatus::kDirMissing) {
    int missing;
    const std::string host =
        HostPathAsFarAsItGoes(destination, PathStatus::kDirMissing, &missing);
    SayNotRewritten(dos_dest, host, kNotRewritten, "its directory is not found",
                    destination.error);
    return false;
  }
  const OwnedFd dest_dir(destination.dir_fd);
  // The recipient file the pass read: the copy writes back to that very
  // host entry or not at all.
  const ReadFile* read =
      FindReadFile(copy.destination, copy.destination_length);
  // Asked only for the line of a failure.
  const auto host_dest = [&] {
    return HostPathText(destination.dir_host, read != nullptr
                                                  ? read->name.c_str()
                                                  : destination.name);
  };
  const auto changed = [&] {
    WriteNote({dos_dest, host_dest(), kChangedReason});
    return false;
  };
  if (read != nullptr && (read->dir_host != destination.dir_host ||
                          read->name != destination.name)) {
    return changed();
  }
  HostPath source;
  const PathStatus found =
      ResolveDosPath(copy.source, copy.source_length, &source);
  const OwnedFd source_dir(source.dir_fd);
  if (found != PathStatus::kFound) {
    SayNotRewritten(dos_dest, host_dest(), kNotRewritten,
                    "the copy's source " + dos_source + " is not found",
                    source.error);
    return false;
  }
  // The hidden new file of a copy that a killed run left is removed by the
  // run's first copy: the pass copies into the outbox alone, and while the
  // run holds the temporary directory no other run's copy can leave one.
  // (A copy that writes a new file removes one of its own accord; this is
  // for a run whose copies all find their files already rewritten.)
  static bool cleared = false;
  if (!cleared) {
    unlinkat(dest_dir.Get(), kCopyTempName, 0);
    cleared = true;
  }
  // The temporary file the pass emptied and wrote: the copy takes only
  // what the run wrote there.
  CopyChecks checks;
  if (read != nullptr) checks.destination = &read->file;
  checks.source = FindWrittenFile(copy.source, copy.source_length);
  CopyFailure why;
  const CopyStatus status = CopyFile(
      source_dir.Get(), source.name, dest_dir.Get(), destination.name, &why,
      destination.stat_known ? &destination.st : nullptr, &checks);
  if (status == CopyStatus::kCopied) return true;
  if (status == CopyStatus::kChanged) return changed();
  std::string what = why.what;
  if (status == CopyStatus::kSourceRefused ||
      status == CopyStatus::kSourceNotOurs) {
    what = "the copy's source " + dos_source + " (" +
           HostPathText(source.dir_host, source.name) + "): " + what;
  }
  SayNotRewritten(
      dos_dest, host_dest(),
      why.replaced ? "rewritten, but not yet for sure" : kNotRewritten, what,
      why.error);
  return false;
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

// The built-in interpreter runs in the run's own process: the pass waits
// for it as it waits for an interpreter program, and a copy that was not
// made is noted for the exit status (Interpret has said why). The run
// ignores the break, so a Ctrl-C typed during the copy does nothing.
void RunBuiltIn(const char* command, size_t length) {
  if (!Interpret(command, length)) NoteFilesLeft();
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
    FailStart(command, std::strlen(command), program, error, site);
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
  } else {
    RunBuiltIn(text, command.length);
  }
}
