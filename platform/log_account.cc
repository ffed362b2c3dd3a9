/*
 * Keeps two running counts of log lines, from which the exit status and the closing note are
 * derived; both are final only once the last line is counted.
 */
#include "platform/log_account.h"

#include "platform/text.h"

namespace {

uint32_t lines_printed = 0;
uint32_t lines_short = 0;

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
  // With one short line, 0 becomes 74 but 1 stays 1.
  if (LogShort() && (status == 0 || status == 2)) return kStatusLogShort;
  return status;
}

void FormatLogNote(char* out) {
  out += FormatDecimal(lines_short, out);
  out = PutText(" of ", out);
  out += FormatDecimal(lines_printed, out);
  out = PutText(lines_printed == 1 ? " line of the log not written"
                                   : " lines of the log not written",
                out);
  *out = '\0';
}
