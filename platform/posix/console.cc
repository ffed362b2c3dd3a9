#include "platform/console.h"

#include <cstddef>

#include "platform/posix/cp437.h"
#include "platform/posix/standard_handles.h"

namespace {

// One printed line, built whole so that it goes out in a single write: at
// most kGlyphBytesMax bytes for each character (a glyph in the terminal's
// character set, or CR LF) and the line end.
char line[kGlyphBytesMax * kTextMax + 2];

}  // namespace

void PrintLine(Text text) {
  // Redirected, standard output gets DOS's byte stream: a NUL is left out,
  // a CR or a LF goes out as CR LF, every other byte unchanged. On a
  // terminal each byte shows as its screen glyph instead, in the terminal's
  // character set ("?" where the set has none), so that no byte of a
  // recipient file reaches the terminal as a control character; CR and LF
  // still break the line. The journal takes each line end as LF alone.
  const bool terminal = StdoutIsTerminal();
  const bool journal = StdoutIsJournal();
  const GlyphTable& glyphs = TerminalGlyphs();
  size_t at = 0;
  for (uint16_t i = 0; i < text.length; ++i) {
    const uint8_t c = static_cast<uint8_t>(text.data[i]);
    if (c == '\r' || c == '\n') {
      if (!journal) line[at++] = '\r';
      line[at++] = '\n';
    } else if (terminal) {
      for (uint8_t k = 0; k < glyphs.length[c]; ++k) {
        line[at++] = glyphs.bytes[c][k];
      }
    } else if (c != '\0') {
      line[at++] = static_cast<char>(c);
    }
  }
  if (!journal) line[at++] = '\r';
  line[at++] = '\n';
  WriteToStdout(line, at);
}
