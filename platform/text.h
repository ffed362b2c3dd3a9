// The text type: 8-bit characters, one byte each, with the length carried
// beside them, so a NUL is an ordinary character. A text holds 0 to 32,767
// characters.
//
// New texts are made in the string space, a fixed budget of bytes that grows
// from the bottom like a stack. A Text is a view: slices share the bytes of
// the text they come from and cost nothing. The queue pass takes a mark after
// its lasting texts are made and gives everything above it back before each
// line, so the texts of one line live until the next line is read.
//
// Building a text longer than 32,767 characters ends the run with error 5
// ("Illegal function call"); running out of string space ends it with error
// 14 ("Out of string space"). Neither returns.
#ifndef QFIX_PLATFORM_TEXT_H_
#define QFIX_PLATFORM_TEXT_H_

#include <cstddef>
#include <cstdint>

constexpr uint16_t kTextMax = 32767;

struct Text {
  const char* data;
  uint16_t length;
};

// A text over a string literal; nothing is copied.
template <size_t N>
constexpr Text Literal(const char (&s)[N]) {
  static_assert(N - 1 <= kTextMax, "literal too long for a text");
  return Text{s, static_cast<uint16_t>(N - 1)};
}

// The `length` characters of `text` from `start` (counted from 0). The caller
// keeps start + length within the text. Shares the bytes; never fails.
Text TextSlice(Text text, uint16_t start, uint16_t length);

// A new text in the string space holding the `count` parts one after another.
Text TextConcat(const Text* parts, uint16_t count);

// The position of the string space's top, and the release of everything
// made above such a mark. Texts made after the mark must not be used again.
uint32_t StringSpaceMark();
void StringSpaceRelease(uint32_t mark);

// Empties the string space and asks for its storage again; for a platform
// that starts more than one run in one process.
void StringSpaceReset();

// The first `c` among the `length` bytes at `from`, or nullptr; the
// compiler's memchr, which each host's runtime provides.
inline const char* FindByte(const char* from, uint16_t length, char c) {
  return static_cast<const char*>(__builtin_memchr(from, c, length));
}

// The decimal digits of `value` into `out` (at least 10 bytes), no NUL;
// returns their number. Inline, so that the hosts' lines need no string
// space.
inline uint16_t FormatDecimal(uint32_t value, char* out) {
  char digits[10];
  uint16_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint16_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// Grows one new text at the top of the string space, for writers that do
// not know the length beforehand. No other text may be made while a builder
// is open. `limit` is the longest text the builder accepts: one more
// character ends the run with error 5. A run of characters fails where its
// first character that does not fit would have, one at a time: error 5 at
// the limit, error 14 where the string space ends before it.
class TextBuilder {
 public:
  TextBuilder(uint16_t limit, const void* site);
  void Append(char c) { AppendRun(&c, 1); }
  void AppendRun(const char* bytes, uint16_t length);
  void AppendRun(Text text) { AppendRun(text.data, text.length); }
  Text Finish() const;

 private:
  char* start_;
  uint16_t length_;
  uint16_t limit_;
  const void* site_;
};

// The variants that take the call site of the operation that failed, for the
// fatal error report, when the platform makes texts on a caller's behalf.
Text TextConcatAt(const Text* parts, uint16_t count, const void* site);

#endif  // QFIX_PLATFORM_TEXT_H_
