#include "queue/rewrite.h"

namespace {

// `text` without the spaces at its start and end. Only the space goes: a
// tab or any other byte at either end stays.
Text TrimSpaces(Text text) {
  uint16_t start = 0;
  uint16_t end = text.length;
  while (start < end && text.data[start] == ' ') ++start;
  while (end > start && text.data[end - 1] == ' ') --end;
  return TextSlice(text, start, static_cast<uint16_t>(end - start));
}

// The two parts a piece is cut to: the text before its first "(" and the
// text behind the first ")" that follows that "(", each trimmed. False when
// the piece has no ")" behind its first "(", or no "(".
bool CutPiece(Text piece, Text* left, Text* right) {
  const char* open = FindByte(piece.data, piece.length, '(');
  if (open == nullptr) return false;
  const uint16_t p = static_cast<uint16_t>(open - piece.data);
  const uint16_t after = static_cast<uint16_t>(p + 1);
  const char* close = FindByte(open + 1, piece.length - after, ')');
  if (close == nullptr) return false;
  const uint16_t q = static_cast<uint16_t>(close - piece.data + 1);
  *left = TrimSpaces(TextSlice(piece, 0, p));
  *right = TrimSpaces(TextSlice(piece, q, piece.length - q));
  return true;
}

}  // namespace

__attribute__((noinline)) Rewritten RewriteRecipient(const Text& line) {
  const void* site = __builtin_return_address(0);
  // The new line is made only from the first piece that is cut: up to
  // there it is the line itself.
  TextBuilder out(kTextMax, site);
  bool cut = false;
  uint16_t start = 0;
  for (;;) {
    const char* lf = FindByte(line.data + start, line.length - start, '\n');
    const uint16_t end =
        lf ? static_cast<uint16_t>(lf - line.data) : line.length;
    const Text piece = TextSlice(line, start, end - start);
    Text left;
    Text right;
    if (CutPiece(piece, &left, &right)) {
      if (!cut) out.AppendRun(line.data, start);
      cut = true;
      out.AppendRun(left);
      out.AppendRun(right);
    } else if (cut) {
      out.AppendRun(piece);
    }
    if (lf == nullptr) break;
    if (cut) out.Append('\n');
    start = static_cast<uint16_t>(end + 1);
  }
  Rewritten result;
  if (cut) {
    result.outLine = out.Finish();
    const Text log_parts[] = {Literal("Old RCPT-TO: "), line,
                              Literal(" New RCPT-TO: "), result.outLine};
    result.logLine = TextConcatAt(log_parts, 4, site);
  } else {
    result.outLine = line;
    const Text log_parts[] = {Literal("Old RCPT-TO: "), line,
                              Literal(" unchanged")};
    result.logLine = TextConcatAt(log_parts, 3, site);
  }
  return result;
}
