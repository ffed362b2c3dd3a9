#include "platform/console.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/log_account.h"
#include "platform/posix/cp437.h"
#include "platform/posix/standard_handles.h"

namespace {

// One printed line, built whole so that it goes out in a single write: at
// most kGlyphBytesMax bytes for each character (a glyph in the terminal's
// character set, or CR LF) and the line end.
char line[kGlyphBytesMax * kTextMax + 2];

// The first `c` in [p, end), or end.
const char* Find(const char* p, const char* end, char c) {
  const void* hit = std::memchr(p, c, static_cast<size_t>(end - p));
  return hit != nullptr ? static_cast<const char*>(hit) : end;
}

// DOS's byte stream of [p, end) into `out`, returning its length: the runs
// of bytes between the NULs, CRs and LFs are copied whole, each of those
// three looked for again only once the run has passed it.
size_t Transcribe(const char* p, const char* end, bool journal, char* out) {
  static constexpr char kBreaks[] = {'\0', '\r', '\n'};
  const char* next[3];
  for (int k = 0; k < 3; ++k) next[k] = Find(p, end, kBreaks[k]);
  size_t at = 0;
  for (;;) {
    const char* stop = std::min({next[0], next[1], next[2]});
    std::memcpy(out + at, p, static_cast<size_t>(stop - p));
    at += static_cast<size_t>(stop - p);
    if (stop == end) return at;
    if (*stop != '\0') {
      if (!journal) out[at++] = '\r';
      out[at++] = '\n';
    }
    p = stop + 1;
    for (int k = 0; k < 3; ++k) {
      if (next[k] == stop) next[k] = Find(p, end, kBreaks[k]);
    }
  }
}

}  // namespace

void PrintLine(Text text) {
  // Redirected, standard output gets DOS's byte stream: a NUL is left out,
  // a CR or a LF goes out as CR LF, every other byte unchanged. On a
  // terminal each byte shows as its screen glyph instead, in the terminal's
  // character set ("?" where the set has none), so that no byte of a
  // recipient file reaches the terminal as a control character; CR and LF
  // still break the line. The journal takes each line end as LF alone.
  const bool journal = StdoutIsJournal();
  size_t at = 0;
  if (!StdoutIsTerminal()) {
    if (text.length > 0) {
      at = Transcribe(text.data, text.data + text.length, journal, line);
    }
  } else {
    const GlyphTable& glyphs = TerminalGlyphs();
    for (uint16_t i = 0; i < text.length; ++i) {
      const uint8_t c = static_cast<uint8_t>(text.data[i]);
      if (c == '\r' || c == '\n') {
        if (!journal) line[at++] = '\r';
        line[at++] = '\n';
      } else {
        for (uint8_t k = 0; k < glyphs.length[c]; ++k) {
          line[at++] = glyphs.bytes[c][k];
        }
      }
    }
  }
  if (!journal) line[at++] = '\r';
  line[at++] = '\n';
  CountLogLine(WriteToStdout(line, at));
}
