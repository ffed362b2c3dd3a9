#include "platform/posix/standard_handles.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool stdin_is_terminal = false;
bool stdout_is_terminal = false;
bool stdout_is_journal = false;
GlyphTable terminal_glyphs;
// The reason of the first write to standard output that failed, or 0.
int stdout_error = 0;

// Reads the decimal number at `*at` and moves past it; false when there is
// no digit or it overflows.
bool ReadNumber(const char** at, unsigned long long* out) {
  if (**at < '0' || **at > '9') return false;
  char* end;
  errno = 0;
  *out = strtoull(*at, &end, 10);
  *at = end;
  return errno == 0;
}

// Whether JOURNAL_STREAM, two decimal numbers joined by ':' and nothing
// else, names the device and inode of standard output.
bool StdoutIsJournalStream() {
  const char* at = getenv("JOURNAL_STREAM");
  struct stat st;
  if (at == nullptr || fstat(STDOUT_FILENO, &st) != 0) return false;
  unsigned long long device;
  unsigned long long inode;
  return ReadNumber(&at, &device) && *at++ == ':' && ReadNumber(&at, &inode) &&
         *at == '\0' && device == st.st_dev && inode == st.st_ino;
}

void WriteOut(const char* text) { WriteToStdout(text, strlen(text)); }

}  // namespace

void OpenClosedStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Every lower descriptor is open by now, so the open takes `fd`.
    int opened = open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened < 0) opened = open("/", O_PATH | O_DIRECTORY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void NoteStandardHandles() {
  stdin_is_terminal = isatty(STDIN_FILENO) == 1;
  stdout_is_terminal = isatty(STDOUT_FILENO) == 1;
  stdout_is_journal = StdoutIsJournalStream();
  if (stdout_is_terminal) {
    Cp437GlyphsForLocale(CtypeLocaleOfEnvironment(), &terminal_glyphs);
  }
}

bool StdoutIsTerminal() { return stdout_is_terminal; }

bool StdoutIsJournal() { return stdout_is_journal; }

const GlyphTable& TerminalGlyphs() { return terminal_glyphs; }

bool WriteToStdout(const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
        if (stdout_error == 0) stdout_error = errno;
        return false;
      }
      continue;
    }
    if (n <= 0) {
      if (stdout_error == 0) stdout_error = n < 0 ? errno : EIO;
      return false;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

int StdoutError() { return stdout_error; }

void PauseIfInteractive() {
  if (!stdin_is_terminal || !stdout_is_terminal) return;
  WriteOut("\r\nHit any key to return to system");
  // 200 times 1000 turns, as DOS waits; volatile, so that the loop is run.
  volatile unsigned turns = 0;
  for (unsigned i = 0; i < 200 * 1000; ++i) turns = turns + 1;

  termios saved;
  const bool have_settings = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (have_settings) {
    // One byte at a time, no echo, and no signal keys, so that Ctrl-C and
    // Ctrl-Z are keys like any other. Output is left as it is.
    termios raw = saved;
    raw.c_lflag &=
        ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  tcflush(STDIN_FILENO, TCIFLUSH);  // keys typed ahead do not answer

  char key;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  WriteOut("\r\n");
  // TCSAFLUSH: the rest of a key that sends several bytes (an arrow key)
  // goes with it rather than to whatever reads the terminal next.
  if (have_settings) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
}
