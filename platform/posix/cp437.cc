#include "platform/posix/cp437.h"

#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <wchar.h>

namespace {

// The Unicode code point of each byte's glyph on a DOS screen.
constexpr uint16_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08h
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18h
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20h
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28h
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30h
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38h
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40h
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48h
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50h
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58h
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60h
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68h
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70h
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78h
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

// Whether a locale's name says its character set is UTF-8: the part after
// the ".", up to a "@", is "UTF-8" or "utf8" in either letter case.
bool NameSaysUtf8(const char* name) {
  const char* dot = strchr(name, '.');
  if (dot == nullptr) return false;
  const char* set = dot + 1;
  const char* at = strchr(set, '@');
  const size_t length =
      at != nullptr ? static_cast<size_t>(at - set) : strlen(set);
  return (length == 5 && strncasecmp(set, "UTF-8", 5) == 0) ||
         (length == 4 && strncasecmp(set, "utf8", 4) == 0);
}

// Whether a terminal may be sent `bytes` as a printable character: no C0
// control, no DEL, no C1 control.
bool Printable(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = static_cast<uint8_t>(bytes[i]);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

void SetGlyph(GlyphTable* table, int byte, const char* bytes, size_t length) {
  table->length[byte] = static_cast<uint8_t>(length);
  memcpy(table->bytes[byte], bytes, length);
}

}  // namespace

uint8_t Cp437Glyph(uint8_t byte, char* out) {
  const uint16_t c = kGlyphs[byte];
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (c >> 12));
  out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (c & 0x3F));
  return 3;
}

void Cp437GlyphsForLocale(const char* locale_name, GlyphTable* table) {
  const locale_t locale = newlocale(LC_CTYPE_MASK, locale_name, locale_t{});
  const bool loaded = locale != locale_t{};
  const bool utf8 = loaded
                        ? strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0
                        : NameSaysUtf8(locale_name);
  // wcrtomb converts to the calling thread's locale: this one for the
  // moment, the program's own again afterwards, which qfix never sets.
  const locale_t previous = loaded && !utf8 ? uselocale(locale) : locale_t{};
  for (int b = 0; b < 256; ++b) {
    char glyph[MB_LEN_MAX];
    size_t length = static_cast<size_t>(-1);
    if (utf8) {
      length = Cp437Glyph(static_cast<uint8_t>(b), glyph);
    } else if (loaded) {
      mbstate_t state{};
      length = wcrtomb(glyph, static_cast<wchar_t>(kGlyphs[b]), &state);
    } else if (kGlyphs[b] < 0x80) {
      glyph[0] = static_cast<char>(kGlyphs[b]);
      length = 1;
    }
    // The UTF-8 glyphs are all printable; a converted one must be checked.
    if (length != static_cast<size_t>(-1) && length <= kGlyphBytesMax &&
        (utf8 || Printable(glyph, length))) {
      SetGlyph(table, b, glyph, length);
    } else {
      SetGlyph(table, b, "?", 1);
    }
  }
  if (previous != locale_t{}) uselocale(previous);
  if (loaded) freelocale(locale);
}

const char* CtypeLocaleOfEnvironment() {
  static const char* const kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* variable : kVariables) {
    const char* value = getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}
