// The program's start on the host: the standard handles, the answer to
// the command line, the run's signals and memory, the drive, the hold.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "platform/fatal.h"
#include "platform/posix/copy.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/owned_fd.h"
#include "platform/posix/preview.h"
#include "platform/posix/run_hold.h"
#include "platform/posix/run_status.h"
#include "platform/posix/standard_handles.h"
#include "platform/posix/stop_signals.h"
#include "queue/queue_pass.h"

namespace {

constexpr char kUsage[] =
    "Usage: qfix [-n | --dry-run] [--unguarded]\n"
    "       qfix -h | --help | -V | --version\n";

// What --help prints after kUsage.
constexpr char kHelp[] =
    "Cuts the parenthesised comment out of every recipient line of the mail\n"
    "outbox \\VELDRANE\\OUTBOX\\*.TO and logs each line, old and new, on\n"
    "standard output. The drive is the host directory $QFIX_DRIVE, or /\n"
    "when it is unset or empty; $COMSPEC, when set, names the command\n"
    "interpreter that copies the new lines back.\n"
    "\n"
    "  -n, --dry-run  print the log a run would print now, and change\n"
    "                 nothing on the drive\n"
    "  --unguarded    replace a recipient file even where no lease can show\n"
    "                 that no other program has it open for writing (another\n"
    "                 user's file without CAP_LEASE, an overlay, FUSE or\n"
    "                 network file system): such a writer may lose lines\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status:\n"
    "   0  the pass completed and every queued recipient file was processed\n"
    "   1  the run ended with a report\n"
    "   2  the pass completed, but some recipient files were left as they\n"
    "      were (standard error says which and why)\n"
    "   5  stopped by SIGTERM or SIGHUP after the recipient file under way;\n"
    "      the ones not yet processed are left for the next run\n"
    "  64  usage error: an argument qfix does not take; nothing was touched\n"
    "  66  the outbox directory does not exist\n"
    "  74  the pass completed, but the log on standard output could not be\n"
    "      written whole (a full disk, a closed pipe; standard error says\n"
    "      how much was lost)\n"
    "  75  another run holds the drive; nothing was touched, try later\n"
    "\n"
    "See qfix(1).\n";

enum class Asked { kRun, kPreview, kHelp, kVersion, kUsageError };

// What the command line asks for. The options may come in any order and
// "--" ends them; the first of --help and --version wins over the rest.
// Anything else, operands included, is a usage error, said on standard
// error before anything else happens.
Asked ReadCommandLine(int argc, char** argv) {
  Asked asked = Asked::kRun;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
      continue;
    }
    Asked this_one;
    if (options && (arg == "--help" || arg == "-h")) {
      this_one = Asked::kHelp;
    } else if (options && (arg == "--version" || arg == "-V")) {
      this_one = Asked::kVersion;
    } else if (options && (arg == "--dry-run" || arg == "-n")) {
      this_one = Asked::kPreview;
    } else if (options && arg == "--unguarded") {
      AcceptUnguardedCopies();
      continue;
    } else {
      WriteNote({"not an argument qfix takes: '" + arg + "'"});
      return Asked::kUsageError;
    }
    if (asked == Asked::kRun || asked == Asked::kPreview) asked = this_one;
  }
  return asked;
}

// The answer to --help or --version; the run fails when it cannot be given.
int Answer(const std::string& text) {
  return WriteToStdout(text.data(), text.size()) ? kStatusCompleted
                                                 : kStatusReport;
}

// Memory set aside at start and given back when the host refuses an
// allocation, so that the line on standard error after the report, which
// names the file open at the time, can still be made.
void* memory_reserve = nullptr;

// operator new's handler: nothing in the run catches an exception, and an
// uncaught one would abort without a report. So the run ends with "Out of
// memory" and its line on standard error instead.
[[noreturn]] __attribute__((noinline)) void OutOfMemory() {
  if (memory_reserve != nullptr) {
    free(memory_reserve);
    memory_reserve = nullptr;
  } else {
    // Without the reserve the usual line cannot be made: a constant one
    // goes out, once.
    static bool said = false;
    static const char kLine[] = "qfix: no memory left\n";
    if (!said) WriteAll(STDERR_FILENO, kLine, sizeof kLine - 1);
    said = true;
  }
  FatalError(ErrorCode::kOutOfMemory, __builtin_return_address(0));
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened or written: a closed standard handle would
  // otherwise be the number of the first file the run opens.
  OpenClosedStandardHandles();
  memory_reserve = malloc(16 * 1024);
  std::set_new_handler(OutOfMemory);
  const Asked asked = ReadCommandLine(argc, argv);
  switch (asked) {
    case Asked::kUsageError:
      WriteAll(STDERR_FILENO, kUsage, strlen(kUsage));
      return kStatusUsage;
    case Asked::kHelp:
      return Answer(std::string(kUsage) + kHelp);
    case Asked::kVersion:
      return Answer("qfix " QFIX_VERSION "\n");
    case Asked::kRun:
    case Asked::kPreview:
      break;
  }
  // A break typed during the run does not stop it, and a failed write to
  // standard output is ignored rather than the end of the process. A file
  // that may grow no further reports "Disk full" instead of killing it.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // A stop asked for lets the recipient file under way finish.
  DeferStopSignals();
  // How each interpreter ended decides the exit status: its status must not
  // be thrown away by a SIGCHLD ignored by whoever started qfix.
  signal(SIGCHLD, SIG_DFL);
  NoteStandardHandles();
  if (!OpenDrive()) {
    const int error = errno;
    const char* line = StdoutIsJournal()
                           ? "\nInvalid drive specification\n"
                           : "\r\nInvalid drive specification\r\n";
    WriteToStdout(line, strlen(line));
    WriteNote({DriveOrigin(), strerror(error)});
    return kStatusReport;
  }
  if (asked == Asked::kPreview) {
    StartPreview();
  } else {
    // One run at a time: a second one ends here, having touched nothing.
    HoldRun();
  }
  QueuePass();
}
