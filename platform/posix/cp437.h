// The screen glyphs of code page 437, the character set of the DOS screen,
// and how a terminal of a given locale shows them.
#ifndef QFIX_PLATFORM_POSIX_CP437_H_
#define QFIX_PLATFORM_POSIX_CP437_H_

#include <cstdint>

// Writes the UTF-8 form of the glyph that a DOS screen shows for `byte` into
// `out` (room for 3 bytes) and returns its length. Every byte has a
// printable glyph: 01h to 1Fh and 7Fh the graphic symbols, 80h to FFh the
// upper half of the code page; NUL shows as a blank.
uint8_t Cp437Glyph(uint8_t byte, char* out);

// The most bytes one glyph takes in a terminal's character set.
constexpr int kGlyphBytesMax = 4;

// What a terminal is sent for each byte: `bytes[b]`, `length[b]` of them.
struct GlyphTable {
  uint8_t length[256];
  char bytes[256][kGlyphBytesMax];
};

// Fills `table` for a terminal whose LC_CTYPE locale is `locale_name` (as
// setlocale takes it: "C", "C.UTF-8", "en_US.ISO-8859-1"...). In a UTF-8
// locale each byte gets its glyph in UTF-8, as Cp437Glyph gives it. In any
// other, each glyph is converted to the locale's character set, and a glyph
// that the set cannot show, or that would go out as a control byte (C0, DEL
// or C1, which a terminal of an 8-bit set may act on), or in more than
// kGlyphBytesMax bytes, becomes "?". A locale that is not installed counts
// by its name: UTF-8 when its character set part says so, else ASCII.
void Cp437GlyphsForLocale(const char* locale_name, GlyphTable* table);

// The name of the LC_CTYPE locale that the environment gives, as setlocale
// reads it: LC_ALL, else LC_CTYPE, else LANG, the first that is set and not
// empty; "C" when none is.
const char* CtypeLocaleOfEnvironment();

#endif  // QFIX_PLATFORM_POSIX_CP437_H_
