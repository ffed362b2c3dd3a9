#include "platform/command.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fatal.h"
#include "platform/posix/copy.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/host_error.h"
#include "platform/posix/owned_fd.h"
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
// carries it out with a copy that loses nothing. Its exit status tells
// whether the copy was made; when it was not, one line on standard error
// names the recipient file and why.
int Interpret(const char* command, size_t length, bool sweep) {
  CopyCommand copy;
  if (!ParseCopyCommand(command, length, &copy)) {
    WriteNote({"the built-in interpreter", "refused the command", command});
    return 1;
  }
  const std::string dos_dest(copy.destination, copy.destination_length);
  const std::string dos_source(copy.source, copy.source_length);
  HostPath destination;
  if (ResolveDosPath(copy.destination, copy.destination_length, &destination) ==
      PathStatus::kDirMissing) {
    int missing;
    const std::string host = HostPathAsFarAsItGoes(
        copy.destination, copy.destination_length, &missing);
    SayNotRewritten(dos_dest, host, kNotRewritten, "its directory is not found",
                    destination.error);
    return 1;
  }
  const OwnedFd dest_dir(destination.dir_fd);
  // Asked only for the line of a failure.
  const auto host_dest = [&] {
    return HostPathOf(dest_dir.Get(), destination.name);
  };
  HostPath source;
  const PathStatus found =
      ResolveDosPath(copy.source, copy.source_length, &source);
  const OwnedFd source_dir(source.dir_fd);
  if (found != PathStatus::kFound) {
    SayNotRewritten(dos_dest, host_dest(), kNotRewritten,
                    "the copy's source " + dos_source + " is not found",
                    source.error);
    return 1;
  }
  CopyFailure why;
  const CopyStatus status =
      CopyFile(source_dir.Get(), source.name, dest_dir.Get(), destination.name,
               &why, sweep, destination.stat_known ? &destination.st : nullptr);
  if (status == CopyStatus::kCopied) return 0;
  std::string what = why.what;
  if (status == CopyStatus::kSourceRefused) {
    what = "the copy's source " + dos_source + " (" +
           HostPathOf(source_dir.Get(), source.name) + "): " + what;
  }
  SayNotRewritten(
      dos_dest, host_dest(),
      why.replaced ? "rewritten, but not yet for sure" : kNotRewritten, what,
      why.error);
  return 1;
}

// Says on standard error how the write-back command `command`, run by
// `who`, ended when it did not succeed, and notes the failure for the exit
// status. A built-in interpreter that exited non-zero has said why itself.
void CheckOutcome(bool known, int status, const std::string& who,
                  const char* command, bool says_why) {
  const std::string run = who + " " + command;
  if (!known) {
    WriteNote({run, "its outcome is unknown (the system reaped it)"});
  } else if (WIFSIGNALED(status)) {
    WriteNote({run, "killed by signal " + std::to_string(WTERMSIG(status)) +
                        " (" + strsignal(WTERMSIG(status)) + ")"});
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    if (!says_why) {
      WriteNote(
          {run, "exited with status " + std::to_string(WEXITSTATUS(status))});
    }
  } else {
    return;
  }
  NoteWriteBackFailed();
}

// The child gets the break and broken-pipe signals back that the run
// ignores, and no blocked signal. The run installs no signal handler, so no
// other disposition needs resetting: with one, a child that shares the
// run's memory would have to reset it too before it unblocks signals.
void RestoreChildSignals() {
  signal(SIGINT, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// What the built-in interpreter's child is to do, and the pass that starts
// it.
struct BuiltInJob {
  const char* command;
  size_t length;
  pid_t pass;
  bool shares_memory;  // started by StartBuiltIn's clone, not forked
  bool sweep;          // remove the leftovers of killed copies first
};

// The built-in interpreter's child: it runs the copy and ends with _exit,
// never returning.
int BuiltInChild(void* argument) {
  const BuiltInJob& job = *static_cast<const BuiltInJob*>(argument);
  // The copy dies with the pass. Left running after a kill of qfix, it
  // could read the temporary file while the next run fills it for another
  // recipient file and put that over this one. Killed, it leaves at most
  // its hidden new file, which the next copy into the directory removes.
  // A pass already gone before the request took hold is seen by the
  // parent having changed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != job.pass) {
    WriteNote({std::string("the built-in interpreter /C ") + job.command,
               "did not run: qfix ended before it"});
    _exit(1);
  }
  // A child that shares the run's memory keeps every signal blocked that
  // can be: one that ended it in the middle of the allocator or of a
  // look-up would leave the run's heap or its look-ups' memory half
  // changed. A break typed during such a copy is therefore held until the
  // copy has ended, and then goes with the child; only SIGKILL, which the
  // run's own death sends, can still end it anywhere. A forked child has
  // memory of its own and takes its signals as an interpreter would.
  if (job.shares_memory) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
  } else {
    RestoreChildSignals();
  }
  _exit(Interpret(job.command, job.length, job.sweep));
}

#ifndef __SANITIZE_ADDRESS__
// The stack of a child that shares the run's memory, made once for the
// run: room for the copy's look-ups many times over, with a page below it
// that cannot be touched, so that an overflow faults rather than writes
// into the run's memory. nullptr when the host gives none.
constexpr size_t kChildStackSize = 512 * 1024;

char* ChildStackTop() {
  static char* top = nullptr;
  if (top != nullptr) return top;
  const size_t guard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* base = mmap(nullptr, guard + kChildStackSize, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  if (mprotect(base, guard, PROT_NONE) != 0) {
    munmap(base, guard + kChildStackSize);
    return nullptr;
  }
  top = static_cast<char*>(base) + guard + kChildStackSize;
  return top;
}
#endif

// Starts BuiltInChild(job) and returns its process id (-1 and errno when
// the host refuses a process).
//
// A forked child pays for a copy of the run's page tables and for the
// copy-on-write faults that follow in both processes, the larger part of
// the cost of each recipient file. So the child shares the run's memory
// instead, on a stack of its own, while the run is suspended until it has
// ended (clone with CLONE_VM and CLONE_VFORK, as posix_spawn starts its
// children). What it changes there must not change the run: it writes
// only its own stack and locals, the copy's buffer (the run's own use of
// it is none), errno (set aside here) and, through its look-ups, the
// look-ups' memory, which is put back after it; its lines go straight to
// standard error, leaving the run's noted failure alone. What it allocates
// it frees before it ends, and the heap stays consistent because the run
// is single-threaded and suspended. Every signal is blocked across the
// start and stays blocked in the child for its whole life, so that none is
// taken on the child's stack in the shared memory and none ends the child
// half-way through a change to that memory. Where the stack or the block
// cannot be had, the child is forked.
//
// Under AddressSanitizer the child is forked: the sanitizer's account of
// the stack is shared too, and the frames of one child, which never
// return, stay marked out of scope for the next child on the same stack
// (seen: stack-use-after-scope reports in the C library's interceptors).
pid_t StartBuiltIn(BuiltInJob* job) {
#ifndef __SANITIZE_ADDRESS__
  char* stack = ChildStackTop();
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  if (stack != nullptr && sigprocmask(SIG_SETMASK, &all, &before) == 0) {
    const int saved_errno = errno;
    job->shares_memory = true;
    SaveLookUpMemory();
    const pid_t child =
        clone(BuiltInChild, stack, CLONE_VM | CLONE_VFORK | SIGCHLD, job);
    const int error = errno;
    RestoreLookUpMemory();
    // It cannot fail with these arguments; a run left with every signal
    // blocked would still end as it should.
    for (int tries = 0; tries < 3; ++tries) {
      if (sigprocmask(SIG_SETMASK, &before, nullptr) == 0) break;
    }
    errno = child < 0 ? error : saved_errno;
    return child;
  }
#endif
  job->shares_memory = false;
  const pid_t child = fork();
  if (child == 0) BuiltInChild(job);
  return child;
}

// The DOS path of the directory the write-back command `command` copies
// into, in upper case (so one directory however it is spelt), or "" when
// the command is not one the built-in interpreter takes.
std::string DestinationDirectory(const char* command, size_t length) {
  CopyCommand copy;
  if (!ParseCopyCommand(command, length, &copy)) return std::string();
  size_t end = copy.destination_length;
  while (copy.destination[end - 1] != '\\') --end;
  std::string dir(copy.destination, end);
  for (char& c : dir) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return dir;
}

// The built-in interpreter runs in a child process of its own, as an
// interpreter program would; the run waits for it and goes on however it
// ended.
//
// Leftovers of killed copies are removed from a directory by the first copy
// into it that the run makes, not by every copy: the run holds the
// temporary directory for its whole pass, so no other run's copy is under
// way, and leftovers come only from runs that were killed. A directory
// counts as swept once a copy into it has been made (the child exited 0,
// so it swept and left nothing of its own); after any other outcome (a
// copy refused before its sweep, a failed one, a killed child) the next
// copy into it sweeps again. The parent keeps that account: the child may
// share the run's memory, but it only reads its job.
void RunBuiltIn(const char* command, size_t length, const void* site) {
  static std::vector<std::string> swept;
  const std::string dir = DestinationDirectory(command, length);
  bool sweep = true;
  for (const std::string& done : swept) {
    if (done == dir) sweep = false;
  }
  // The run's process id does not change; asked once.
  static const pid_t pass = getpid();
  BuiltInJob job = {command, length, pass, false, sweep};
  const pid_t child = StartBuiltIn(&job);
  if (child < 0) FailStart(command, length, nullptr, errno, site);
  int status = 0;
  const bool known = WaitFor(child, &status);
  if (sweep && !dir.empty() && known && WIFEXITED(status) &&
      WEXITSTATUS(status) == 0) {
    swept.push_back(dir);
  }
  CheckOutcome(known, status, "the built-in interpreter /C", command, true);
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
  if (error != 0) {
    FailStart(command, std::strlen(command), program, error, site);
  }
  int status = 0;
  const bool known = WaitFor(child, &status);
  CheckOutcome(known, status, std::string("COMSPEC program ") + program + " /C",
               command, false);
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
