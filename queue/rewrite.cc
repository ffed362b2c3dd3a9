#include "queue/rewrite.h"

namespace {

// The position of the first `c` in `text`, counted from 1; 0 when absent.
uint16_t Find(const Text& text, char c) {
  for (uint16_t i = 0; i < text.length; ++i) {
    if (text.data[i] == c) return static_cast<uint16_t>(i + 1);
  }
  return 0;
}

// `text` without the spaces at its start and end. Only the space goes: a
// tab or any other byte at either end stays.
Text TrimSpaces(Text text) {
  uint16_t start = 0;
  uint16_t end = text.length;
  while (start < end && text.data[start] == ' ') ++start;
  while (end > start && text.data[end - 1] == ' ') --end;
  return TextSlice(text, start, static_cast<uint16_t>(end - start));
}

}  // namespace

Rewritten RewriteRecipient(const Text& line) {
  const uint16_t p = Find(line, '(');
  const uint16_t q = Find(line, ')');
  Rewritten result;
  if (p != 0 && q != 0) {
    // The two searches are independent: when ")" comes first, the text
    // between the two stands in both parts.
    const Text left = TrimSpaces(TextSlice(line, 0, p - 1));
    const Text right =
        TrimSpaces(TextSlice(line, q, static_cast<uint16_t>(line.length - q)));
    const Text out_parts[] = {left, right};
    result.outLine = TextConcat(out_parts, 2);
    const Text log_parts[] = {Literal("Old RCPT-TO: "), line,
                              Literal(" New RCPT-TO: "), result.outLine};
    result.logLine = TextConcat(log_parts, 4);
  } else {
    result.outLine = line;
    const Text log_parts[] = {Literal("Old RCPT-TO: "), line,
                              Literal(" unchanged")};
    result.logLine = TextConcat(log_parts, 3);
  }
  return result;
}
