// The screen glyphs of code page 437, the character set of the DOS screen.
#ifndef QFIX_PLATFORM_POSIX_CP437_H_
#define QFIX_PLATFORM_POSIX_CP437_H_

#include <cstdint>

// Writes the UTF-8 form of the glyph that a DOS screen shows for `byte` into
// `out` (room for 3 bytes) and returns its length. Every byte has a
// printable glyph: 01h to 1Fh and 7Fh the graphic symbols, 80h to FFh the
// upper half of the code page; NUL shows as a blank.
uint8_t Cp437Glyph(uint8_t byte, char* out);

#endif  // QFIX_PLATFORM_POSIX_CP437_H_
