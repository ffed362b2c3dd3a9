// The program's start on the host.
#include <signal.h>
#include <unistd.h>

#include "platform/posix/dos_path.h"
#include "platform/posix/terminal.h"
#include "queue/queue_pass.h"

namespace {

void WriteQuietly(const char* text, size_t length) {
  while (length > 0) {
    ssize_t put = write(1, text, length);
    if (put <= 0) return;
    text += put;
    length -= static_cast<size_t>(put);
  }
}

}  // namespace

int main() {
  // A break typed during the run does not stop it, and a failed write to
  // standard output is ignored rather than the end of the process. A file
  // that may grow no further reports "Disk full" instead of killing it.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  if (!OpenDrive()) {
    static const char kMessage[] = "\r\nInvalid drive specification\r\n";
    WriteQuietly(kMessage, sizeof kMessage - 1);
    return 1;
  }
  NoteStandardHandles();
  QueuePass();
}
