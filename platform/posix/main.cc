// The program's start on the host.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/journal.h"
#include "platform/posix/out_of_memory.h"
#include "platform/posix/owned_fd.h"
#include "platform/posix/preview.h"
#include "platform/posix/run_hold.h"
#include "platform/posix/run_status.h"
#include "platform/posix/standard_handles.h"
#include "platform/posix/terminal.h"
#include "queue/queue_pass.h"

namespace {

constexpr char kShortUsage[] =
    "Usage: qfix [-n | --dry-run]\n"
    "       qfix -h | --help | -V | --version\n";

constexpr char kUsage[] =
    "Usage: qfix [-n | --dry-run]\n"
    "       qfix -h | --help | -V | --version\n"
    "Cuts the parenthesised comment out of every recipient line of the mail\n"
    "outbox \\VELDRANE\\OUTBOX\\*.TO and logs each line, old and new, on\n"
    "standard output. The drive is the host directory $QFIX_DRIVE, or /\n"
    "when it is unset or empty; $COMSPEC, when set, names the command\n"
    "interpreter that copies the new lines back.\n"
    "\n"
    "  -n, --dry-run  print the log a run would print now, and change\n"
    "                 nothing on the drive\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status:\n"
    "   0  the pass completed and every queued recipient file was processed\n"
    "   1  the run ended with a report\n"
    "   2  the pass completed, but some recipient files were left as they\n"
    "      were (standard error says which and why)\n"
    "  64  usage error: an argument qfix does not take; nothing was touched\n"
    "  66  the outbox directory does not exist\n"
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
    } else {
      WriteNote({"not an argument qfix takes: '" + arg + "'"});
      return Asked::kUsageError;
    }
    if (asked == Asked::kRun || asked == Asked::kPreview) asked = this_one;
  }
  return asked;
}

int Answer(const char* text) {
  return WriteToStdout(text, strlen(text)) ? 0 : kStatusReport;
}

// Writes `text` to standard output with each CR LF as LF alone when that
// is the journal's stream.
void PrintStartUpLine(const char* text) {
  std::string bytes = text;
  if (StdoutIsJournal()) {
    for (size_t at; (at = bytes.find("\r\n")) != std::string::npos;) {
      bytes.erase(at, 1);
    }
  }
  WriteToStdout(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened or written: a closed standard handle would
  // otherwise be the number of the first file the run opens.
  OpenClosedStandardHandles();
  EndRunWhenMemoryRunsOut();
  const Asked asked = ReadCommandLine(argc, argv);
  switch (asked) {
    case Asked::kUsageError:
      WriteAll(STDERR_FILENO, kShortUsage, strlen(kShortUsage));
      return kStatusUsage;
    case Asked::kHelp:
      return Answer(kUsage);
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
  // How each interpreter ended decides the exit status: its status must not
  // be thrown away by a SIGCHLD ignored by whoever started qfix.
  signal(SIGCHLD, SIG_DFL);
  NoteJournalStream();
  if (!OpenDrive()) {
    const int error = errno;
    PrintStartUpLine("\r\nInvalid drive specification\r\n");
    WriteNote({DriveOrigin(), strerror(error)});
    return kStatusReport;
  }
  NoteStandardHandles();
  if (asked == Asked::kPreview) {
    StartPreview();
  } else {
    // One run at a time: a second one ends here, having touched nothing.
    HoldRun();
  }
  QueuePass();
}
