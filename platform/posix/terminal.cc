#include "platform/posix/terminal.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>

namespace {

bool stdin_is_terminal = false;
bool stdout_is_terminal = false;
GlyphTable terminal_glyphs;

template <size_t N>
void WriteOut(const char (&text)[N]) {
  WriteToStdout(text, N - 1);
}

// The short wait the pause has always made before it reads the keyboard:
// 200 times 1000 loop turns. The counter is volatile so that the loop is
// really run.
void BusyWait() {
  volatile unsigned turns = 0;
  for (unsigned outer = 0; outer < 200; ++outer) {
    for (unsigned inner = 0; inner < 1000; ++inner) turns = turns + 1;
  }
}

}  // namespace

void NoteStandardHandles() {
  stdin_is_terminal = isatty(STDIN_FILENO) == 1;
  stdout_is_terminal = isatty(STDOUT_FILENO) == 1;
  if (stdout_is_terminal) {
    Cp437GlyphsForLocale(CtypeLocaleOfEnvironment(), &terminal_glyphs);
  }
}

bool StdoutIsTerminal() { return stdout_is_terminal; }

const GlyphTable& TerminalGlyphs() { return terminal_glyphs; }

bool WriteToStdout(const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Standard output was left non-blocking: wait until it takes more.
        pollfd ready{STDOUT_FILENO, POLLOUT, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    if (n == 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void PauseIfInteractive() {
  if (!stdin_is_terminal || !stdout_is_terminal) return;
  WriteOut("\r\nHit any key to return to system");
  BusyWait();

  termios saved;
  const bool have_settings = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (have_settings) {
    // Raw input: one byte at a time, no echo, and no signal keys, so that
    // Ctrl-C and Ctrl-Z are keys like any other. Output is left as it is.
    termios raw = saved;
    raw.c_lflag &=
        ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  // Keys typed ahead do not answer the prompt.
  tcflush(STDIN_FILENO, TCIFLUSH);

  char key;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  WriteOut("\r\n");
  if (have_settings) {
    // The rest of a key that sends several bytes (an arrow key) goes with
    // it rather than to whatever reads the terminal next.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  }
}
