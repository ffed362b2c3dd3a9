// The program's start on the host.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/run_hold.h"
#include "platform/posix/standard_handles.h"
#include "platform/posix/terminal.h"
#include "queue/queue_pass.h"

namespace {

constexpr char kUsage[] =
    "Usage: qfix [--help | --version]\n"
    "Cuts the parenthesised comment out of every recipient line of the mail\n"
    "outbox \\VELDRANE\\OUTBOX\\*.TO and logs each line, old and new, on\n"
    "standard output. The drive is the host directory $QFIX_DRIVE, or /\n"
    "when it is unset or empty; $COMSPEC, when set, names the command\n"
    "interpreter that copies the new lines back.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Any other argument is ignored. See qfix(1).\n";

// `qfix --help` and `qfix --version` (or `-h`, `-V`), as the first
// argument, answer on standard output before anything else happens: no
// drive is opened and no file touched. Every other command line is ignored,
// as it always was. Returns the exit status, or -1 when the pass is to run.
int AnswerHelpOrVersion(int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string option = argv[1];
  std::string text;
  if (option == "--help" || option == "-h") {
    text = kUsage;
  } else if (option == "--version" || option == "-V") {
    text = "qfix " QFIX_VERSION "\n";
  } else {
    return -1;
  }
  return WriteToStdout(text.data(), text.size()) ? 0 : 1;
}

// The line on standard error after "Invalid drive specification": the host
// directory that was to be the drive, where it came from, and why it could
// not be opened.
void ReportDriveError(int error) {
  const char* value = getenv("QFIX_DRIVE");
  if (value == nullptr || value[0] == '\0') {
    WriteNote({value == nullptr ? "QFIX_DRIVE is unset, so the drive is /"
                                : "QFIX_DRIVE is empty, so the drive is /",
               strerror(error)});
  } else {
    WriteNote({std::string("QFIX_DRIVE=") + value, strerror(error)});
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened or written: a closed standard handle would
  // otherwise be the number of the first file the run opens.
  OpenClosedStandardHandles();
  const int answered = AnswerHelpOrVersion(argc, argv);
  if (answered >= 0) return answered;
  // A break typed during the run does not stop it, and a failed write to
  // standard output is ignored rather than the end of the process. A file
  // that may grow no further reports "Disk full" instead of killing it.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // How each interpreter ended decides the exit status: its status must not
  // be thrown away by a SIGCHLD ignored by whoever started qfix.
  signal(SIGCHLD, SIG_DFL);
  if (!OpenDrive()) {
    const int error = errno;
    static const char kMessage[] = "\r\nInvalid drive specification\r\n";
    WriteToStdout(kMessage, sizeof kMessage - 1);
    ReportDriveError(error);
    return 1;
  }
  NoteStandardHandles();
  // One run at a time: a second one ends here, having touched nothing.
  HoldRun();
  QueuePass();
}
