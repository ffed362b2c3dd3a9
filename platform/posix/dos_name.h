// DOS's 8.3 names and wildcard patterns, for the host's directory entries.
#ifndef QFIX_PLATFORM_POSIX_DOS_NAME_H_
#define QFIX_PLATFORM_POSIX_DOS_NAME_H_

#include <cstddef>

// The size of a short name with its NUL: NAME.EXT and one NUL.
constexpr size_t kShortNameSize = 13;
// The size of a name in the FCB form: 8 base and 3 extension characters,
// each part padded with spaces.
constexpr size_t kFcbNameSize = 11;

// The upper-case 8.3 form of the name (`length` bytes), NUL-terminated in
// `out`: a base of 1 to 8 and an optional extension of 1 to 3 characters
// from A-Z (either case), 0-9, ! # $ % & ' ( ) - @ ^ _ ` { } ~ and the bytes
// 80h to FFh. False, with `out` undefined, for any other name.
bool ShortName(const char* name, size_t length, char out[kShortNameSize]);

// `c` in upper case when it is an ASCII letter; any other byte as it is.
inline char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether two DOS names or paths of `a_length` and `b_length` bytes are one:
// equal regardless of ASCII letter case (bytes 80h to FFh compare as they
// are).
bool SameDosText(const char* a, size_t a_length, const char* b,
                 size_t b_length);

// The one rule for choosing among host names that are one DOS name: true
// when `a` is preferred over `b`, the smaller in byte order. Such names
// differ in letter case alone, so the upper-case spelling, DOS's own and
// the one new files get, wins whenever it is there. The directory walk
// chooses by it for the look-up of paths and the search alike.
bool PreferredHostName(const char* a, const char* b);

// The FCB form of a short name, or of "." or "..".
void FcbName(const char* short_name, char out[kFcbNameSize]);

// The FCB form of a search pattern (`length` bytes), as DOS builds it: upper
// case, a "*" fills the rest of its part with "?", characters beyond the 8
// of the base or the 3 of the extension are dropped. False when the pattern
// holds a character no name may hold (other than * and ?) or a second dot.
bool FcbPattern(const char* pattern, size_t length, char out[kFcbNameSize]);

// Whether a name in FCB form matches a pattern in FCB form: a "?" matches
// any character, the padding spaces included.
bool FcbMatches(const char pattern[kFcbNameSize],
                const char name[kFcbNameSize]);

#endif  // QFIX_PLATFORM_POSIX_DOS_NAME_H_
