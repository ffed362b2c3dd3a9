/*
 * Turns 8.3 names and wildcard patterns into fixed 11-byte fields that can be compared position by
 * position. ShortName validates a name and upper-cases it; FcbName then spreads that result over
 * the fields without checking it again. FcbPattern validates and lays out a pattern the same way,
 * so FcbMatches needs no parsing. No state is kept between calls.
 */
#include "platform/posix/dos_name.h"

#include <cstring>

namespace {

constexpr size_t kBaseMax = 8;
constexpr size_t kExtensionMax = 3;

// The characters a DOS name may hold besides letters and digits.
bool IsNameChar(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  if (c >= '0' && c <= '9') return true;
  for (const char* p = "!#$%&'()-@^_`{}~"; *p != '\0'; ++p) {
    if (c == static_cast<unsigned char>(*p)) return true;
  }
  return false;
}

}  // namespace

bool ShortName(const char* name, size_t length, char out[kShortNameSize]) {
  size_t base = 0;
  while (base < length && name[base] != '.') ++base;
  if (base == 0 || base > kBaseMax) return false;
  size_t extension = base < length ? length - base - 1 : 0;
  // A dot must be followed by something, so "NAME." is refused while "NAME" passes.
  if (base < length && (extension == 0 || extension > kExtensionMax)) {
    return false;
  }
  size_t at = 0;
  for (size_t i = 0; i < length; ++i) {
    // Only the first dot is exempt. "A.B.C" passes the length test with "B.C" as its extension,
    // and its second dot fails here.
    if (i != base && !IsNameChar(static_cast<unsigned char>(name[i]))) {
      return false;
    }
    out[at++] = UpperAscii(name[i]);
  }
  out[at] = '\0';
  return true;
}

bool SameDosText(const char* a, size_t a_length, const char* b,
                 size_t b_length) {
  if (a_length != b_length) return false;
  for (size_t i = 0; i < a_length; ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool PreferredHostName(const char* a, const char* b) {
  return std::strcmp(a, b) < 0;
}

void FcbName(const char* short_name, char out[kFcbNameSize]) {
  for (size_t i = 0; i < kFcbNameSize; ++i) out[i] = ' ';
  size_t i = 0;
  // "." and ".." are the directory's own entries: the dots are their base.
  if (short_name[0] == '.') {
    for (; short_name[i] == '.' && i < kBaseMax; ++i) out[i] = '.';
    return;
  }
  size_t at = 0;
  for (; short_name[i] != '\0' && short_name[i] != '.'; ++i) {
    if (at < kBaseMax) out[at++] = short_name[i];
  }
  if (short_name[i] == '.') ++i;
  at = kBaseMax;
  for (; short_name[i] != '\0'; ++i) {
    if (at < kFcbNameSize) out[at++] = short_name[i];
  }
}

bool FcbPattern(const char* pattern, size_t length, char out[kFcbNameSize]) {
  for (size_t i = 0; i < kFcbNameSize; ++i) out[i] = ' ';
  size_t part_start = 0;
  size_t part_end = kBaseMax;
  size_t at = 0;
  bool star = false;  // a "*" has filled the part: the rest of it is dropped
  bool in_extension = false;
  for (size_t i = 0; i < length; ++i) {
    char c = pattern[i];
    if (c == '.') {
      if (in_extension) return false;
      in_extension = true;
      part_start = kBaseMax;
      part_end = kFcbNameSize;
      at = part_start;
      star = false;
      continue;
    }
    if (c == '*') {
      for (; at < part_end; ++at) out[at] = '?';
      star = true;
      continue;
    }
    // Characters that will be dropped, after a "*" or past the part's end, are still checked.
    if (c != '?' && !IsNameChar(static_cast<unsigned char>(c))) return false;
    if (!star && at < part_end) out[at++] = UpperAscii(c);
  }
  return true;
}

bool FcbMatches(const char pattern[kFcbNameSize],
                const char name[kFcbNameSize]) {
  for (size_t i = 0; i < kFcbNameSize; ++i) {
    // A space in the pattern matches only padding: "A?" matches "A" and "AB", but "A" does not
    // match "AB".
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}
