// Helpers shared by the unit tests.
#ifndef QFIX_TESTS_TEST_UTIL_H_
#define QFIX_TESTS_TEST_UTIL_H_

#include <string>

#include "platform/text.h"

// The bytes of `s` with control characters and bytes above 7Eh as escapes,
// so that failures show what the bytes are.
inline std::string Visible(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// How often `piece` stands in `text`, overlaps counted.
inline size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

inline std::string Str(Text t) { return std::string(t.data, t.length); }

inline Text TextOf(const std::string& s) {
  return Text{s.data(), static_cast<uint16_t>(s.size())};
}

#endif  // QFIX_TESTS_TEST_UTIL_H_
