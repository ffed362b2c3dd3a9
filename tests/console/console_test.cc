#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "platform/posix/cp437.h"
#include "platform/posix/standard_handles.h"
#include "tests/test_util.h"

namespace {

// Runs PrintLine with standard output on `fd`, as the run sees it when it
// starts with that standard output.
void PrintTo(int fd, const std::string& text) {
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  NoteStandardHandles();
  PrintLine(TextOf(text));
  dup2(saved, STDOUT_FILENO);
  close(saved);
  NoteStandardHandles();
}

// Everything `fd` yields until it ends or stays quiet for a while.
std::string Drain(int fd) {
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

std::string PrintedOnPipe(const std::string& text, bool nonblocking = false) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  if (nonblocking) {
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    fcntl(p[1], F_SETFL, O_NONBLOCK);
  }
  std::string got;
  std::thread reader([&] { got = Drain(p[0]); });
  PrintTo(p[1], text);
  close(p[1]);
  reader.join();
  close(p[0]);
  return got;
}

// LC_ALL set to a locale for as long as it lives; the run notes the
// terminal's locale when it notes the standard handles.
class LocaleForRun {
 public:
  explicit LocaleForRun(const char* locale) {
    const char* old = getenv("LC_ALL");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("LC_ALL", locale, 1);
  }
  ~LocaleForRun() {
    if (had_) {
      setenv("LC_ALL", old_.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }

 private:
  bool had_;
  std::string old_;
};

// A pseudo-terminal in raw mode, so that the bytes arrive as written, with
// the terminal's locale `locale`.
std::string PrintedOnTerminal(const std::string& text,
                              const char* locale = "C.UTF-8") {
  LocaleForRun in_locale(locale);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave, 0);
  termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  std::string got;
  std::thread reader([&] { got = Drain(master); });
  PrintTo(slave, text);
  reader.join();
  close(slave);
  close(master);
  return got;
}

struct StreamCase {
  std::string text;
  std::string bytes;
};

std::string S(const char* s, size_t n) { return std::string(s, n); }

// ---------------------------------------------------------------------------
// Redirected standard output: DOS's byte stream

const StreamCase kRedirected[] = {
    {"", "\r\n"},
    {"Message processing completed", "Message processing completed\r\n"},
    // The name echo: the NUL of the name field is left out
    {S("A.TO\0        ", 13), "A.TO        \r\n"},
    {S("\0", 1), "\r\n"},
    {S("a\0\0b\0", 5), "ab\r\n"},
    // CR and LF each become CR LF
    {"a\rb", "a\r\nb\r\n"},
    {"a\nb", "a\r\nb\r\n"},
    {"a\r\nb", "a\r\n\r\nb\r\n"},
    {"\n\r", "\r\n\r\n\r\n"},
    {"end\r", "end\r\n\r\n"},
    // Every other byte unchanged, control characters included
    {"\x1b[2J\x07\x9b\xff\t\x1a\x7f\x01",
     "\x1b[2J\x07\x9b\xff\t\x1a\x7f\x01\r\n"},
    {"Old RCPT-TO: a (b) New RCPT-TO: a",
     "Old RCPT-TO: a (b) New RCPT-TO: a\r\n"},
};

TEST(PrintLineRedirected, ByteStream) {
  for (const StreamCase& c : kRedirected) {
    EXPECT_EQ(Visible(PrintedOnPipe(c.text)), Visible(c.bytes))
        << Visible(c.text);
  }
}

// Every mix of NULs, CRs, LFs and other bytes up to six long, against the
// rule byte by byte: the line is copied in runs between those three.
TEST(PrintLineRedirected, EveryMixOfBreaksAndNuls) {
  static const char kBytes[] = {'a', '\0', '\r', '\n'};
  std::string text;
  std::string want;
  for (int length = 1; length <= 5; ++length) {
    int cases = 1;
    for (int i = 0; i < length; ++i) cases *= 4;
    for (int n = 0; n < cases; ++n) {
      text.clear();
      want.clear();
      for (int i = 0, rest = n; i < length; ++i, rest /= 4) {
        const char c = kBytes[rest % 4];
        text += c;
        if (c == '\r' || c == '\n') {
          want += "\r\n";
        } else if (c != '\0') {
          want += c;
        }
      }
      ASSERT_EQ(Visible(PrintedOnPipe(text)), Visible(want + "\r\n"))
          << Visible(text);
    }
  }
}

// Redirected, the locale changes nothing.
TEST(PrintLineRedirected, ByteStreamInEveryLocale) {
  for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
    LocaleForRun in_locale(locale);
    for (const StreamCase& c : kRedirected) {
      EXPECT_EQ(Visible(PrintedOnPipe(c.text)), Visible(c.bytes))
          << locale << ": " << Visible(c.text);
    }
  }
}

TEST(PrintLineRedirected, LongestTexts) {
  const std::string plain(kTextMax, 'x');
  EXPECT_EQ(PrintedOnPipe(plain), plain + "\r\n");
  std::string breaks;
  for (int i = 0; i < kTextMax / 2; ++i) breaks += "\r\n";
  std::string want;
  for (int i = 0; i < kTextMax / 2 * 2; ++i) want += "\r\n";
  EXPECT_EQ(PrintedOnPipe(breaks), want + "\r\n");
}

// A non-blocking standard output with a small pipe takes the line in parts;
// nothing is lost.
TEST(PrintLineRedirected, ShortWritesAreContinued) {
  std::string text;
  for (int i = 0; i < 30000; ++i) text += static_cast<char>('a' + i % 26);
  EXPECT_EQ(PrintedOnPipe(text, true), text + "\r\n");
}

// A line goes out in one write: on a packet socket each write is one packet.
TEST(PrintLineRedirected, OneWritePerLine) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  static const char kLine[] = "Old RCPT-TO: x\ry\0z (c) New RCPT-TO: x\ny";
  const std::string text = S(kLine, sizeof kLine - 1);
  PrintTo(sv[0], text);
  char buffer[256];
  const ssize_t n = recv(sv[1], buffer, sizeof buffer, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  EXPECT_EQ(Visible(std::string(buffer, static_cast<size_t>(n))),
            Visible("Old RCPT-TO: x\r\nyz (c) New RCPT-TO: x\r\ny\r\n"));
  EXPECT_LT(recv(sv[1], buffer, sizeof buffer, MSG_DONTWAIT), 0);
  close(sv[0]);
  close(sv[1]);
}

// A standard output that refuses the write is ignored: PrintLine returns,
// and later lines go out as before.
TEST(PrintLineRedirected, FailedWritesAreIgnored) {
  void (*old_handler)(int) = signal(SIGPIPE, SIG_IGN);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  PrintTo(p[1], "to a closed pipe");
  close(p[1]);
  signal(SIGPIPE, old_handler);

  const int full = open("/dev/full", O_WRONLY);
  if (full >= 0) {
    PrintTo(full, "to a full device");
    close(full);
  }
  const int closed = open("/dev/null", O_WRONLY);
  close(closed);
  PrintTo(closed, "to a closed handle");
  EXPECT_EQ(PrintedOnPipe("next"), "next\r\n");
}

// ---------------------------------------------------------------------------
// Standard output a terminal: code page 437 glyphs in UTF-8

const StreamCase kOnTerminal[] = {
    {"", "\r\n"},
    {"plain text", "plain text\r\n"},
    {S("A.TO\0        ", 13), "A.TO         \r\n"},
    {"a\rb\nc", "a\r\nb\r\nc\r\n"},
    // A hostile line: escape sequences, BEL, the one-byte CSI
    {"\x1b[2J\x1b]0;t\x07", "\u2190[2J\u2190]0;t\u2022\r\n"},
    {"\x9b"
     "31m",
     "\u00a2"
     "31m\r\n"},
    {"\t\x08\x1a\x7f", "\u25cb\u25d8\u2192\u2302\r\n"},
    {S("\x00\x7f\xff", 3), " \u2302\u00a0\r\n"},
    {"\xc9\xcd\xbb\xe1", "\u2554\u2550\u2557\u00df\r\n"},
};

TEST(PrintLineOnTerminal, Cp437Glyphs) {
  for (const StreamCase& c : kOnTerminal) {
    EXPECT_EQ(Visible(PrintedOnTerminal(c.text)), Visible(c.bytes))
        << Visible(c.text);
  }
}

// A terminal whose locale is not UTF-8 gets "?" for each glyph its
// character set lacks: in the C locale, everything but printable ASCII.
const StreamCase kOnAsciiTerminal[] = {
    {"plain text", "plain text\r\n"},
    {S("A.TO\0        ", 13), "A.TO         \r\n"},
    {"a\rb\nc", "a\r\nb\r\nc\r\n"},
    {"\x1b[2J\x1b]0;t\x07", "?[2J?]0;t?\r\n"},
    {"\x9b"
     "31m",
     "?31m\r\n"},
    {"\t\x08\x1a\x7f", "????\r\n"},
    {S("\x00\x7f\xff", 3), " ??\r\n"},
    {"caf\x82 \xc9\xcd\xbb", "caf? ???\r\n"},
};

TEST(PrintLineOnTerminal, QuestionMarksWhereTheLocaleHasNoGlyph) {
  for (const char* locale : {"C", "POSIX"}) {
    for (const StreamCase& c : kOnAsciiTerminal) {
      EXPECT_EQ(Visible(PrintedOnTerminal(c.text, locale)), Visible(c.bytes))
          << locale << ": " << Visible(c.text);
    }
  }
}

// Every byte shows as one printable character, so that none can act as a
// control sequence on a terminal, whatever its locale.
TEST(PrintLineOnTerminal, NoByteReachesTheTerminalAsControl) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b != '\r' && b != '\n') all += static_cast<char>(b);
  }
  const std::string ascii = PrintedOnTerminal(all, "C");
  ASSERT_EQ(ascii.size(), all.size() + 2);
  for (size_t i = 0; i + 2 < ascii.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(ascii[i]);
    EXPECT_TRUE(c >= 0x20 && c < 0x7F)
        << "byte " << i << " of " << Visible(ascii);
  }
  const std::string shown = PrintedOnTerminal(all);
  ASSERT_GE(shown.size(), 2u);
  for (size_t i = 0; i + 2 < shown.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(shown[i]);
    EXPECT_TRUE(c >= 0x20 && c != 0x7F)
        << "byte " << i << " of " << Visible(shown);
  }
  EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n");
}

// ---------------------------------------------------------------------------
// The glyph table

struct GlyphCase {
  uint8_t byte;
  const char* utf8;
};

const GlyphCase kGlyphs[] = {
    {0x00, " "},      {0x01, "\u263a"}, {0x07, "\u2022"}, {0x09, "\u25cb"},
    {0x0D, "\u266a"}, {0x0A, "\u25d9"}, {0x1A, "\u2192"}, {0x1B, "\u2190"},
    {0x1F, "\u25bc"}, {0x20, " "},      {0x41, "A"},      {0x7E, "~"},
    {0x7F, "\u2302"}, {0x80, "\u00c7"}, {0x9B, "\u00a2"}, {0x9E, "\u20a7"},
    {0xB0, "\u2591"}, {0xDB, "\u2588"}, {0xE1, "\u00df"}, {0xE6, "\u00b5"},
    {0xFB, "\u221a"}, {0xFE, "\u25a0"}, {0xFF, "\u00a0"},
};

TEST(Cp437Glyph, Examples) {
  for (const GlyphCase& c : kGlyphs) {
    char out[3];
    const uint8_t n = Cp437Glyph(c.byte, out);
    EXPECT_EQ(Visible(std::string(out, n)), Visible(c.utf8))
        << "byte " << static_cast<int>(c.byte);
  }
}

// Decodes one UTF-8 sequence; -1 when it is not exactly one valid one.
long Decode(const char* s, size_t n) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
  if (n == 1 && u[0] < 0x80) return u[0];
  if (n == 2 && (u[0] & 0xE0) == 0xC0 && (u[1] & 0xC0) == 0x80) {
    const long c = ((u[0] & 0x1F) << 6) | (u[1] & 0x3F);
    return c >= 0x80 ? c : -1;
  }
  if (n == 3 && (u[0] & 0xF0) == 0xE0 && (u[1] & 0xC0) == 0x80 &&
      (u[2] & 0xC0) == 0x80) {
    const long c = ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
    return c >= 0x800 ? c : -1;
  }
  return -1;
}

TEST(Cp437Glyph, EveryByteIsOnePrintableCharacter) {
  long seen[256];
  for (int b = 0; b < 256; ++b) {
    char out[3];
    const uint8_t n = Cp437Glyph(static_cast<uint8_t>(b), out);
    const long c = Decode(out, n);
    seen[b] = c;
    EXPECT_GE(c, 0x20) << "byte " << b;
    EXPECT_FALSE(c == 0x7F || (c >= 0x80 && c <= 0x9F)) << "byte " << b;
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(c, b);
    }
  }
  // Distinct bytes look different, but for NUL, which shows as a blank.
  for (int a = 1; a < 256; ++a) {
    for (int b = a + 1; b < 256; ++b) {
      EXPECT_NE(seen[a], seen[b]) << a << " and " << b;
    }
  }
}

}  // namespace
