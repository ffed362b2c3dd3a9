#include "platform/log_account.h"

namespace {

uint32_t lines_printed = 0;
uint32_t lines_short = 0;

char* PutNumber(uint32_t value, char* out) {
  char digits[10];
  uint16_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* PutText(const char* text, char* out) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

}  // namespace

void CountLogLine(bool whole) {
  ++lines_printed;
  if (!whole) ++lines_short;
}

bool LogShort() { return lines_short != 0; }

uint8_t StatusWithLog(uint8_t status) {
  if (LogShort() && (status == 0 || status == 2)) return kStatusLogShort;
  return status;
}

void FormatLogNote(char* out) {
  out = PutNumber(lines_short, out);
  out = PutText(" of ", out);
  out = PutNumber(lines_printed, out);
  out = PutText(lines_printed == 1 ? " line of the log not written"
                                   : " lines of the log not written",
                out);
  *out = '\0';
}
