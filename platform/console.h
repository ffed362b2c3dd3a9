// The console: standard output.
#ifndef QFIX_PLATFORM_CONSOLE_H_
#define QFIX_PLATFORM_CONSOLE_H_

#include "platform/text.h"

// Prints the text and a line end. When standard output is redirected it
// receives the text with each NUL left out and each CR or LF as CR LF, then
// CR LF. When it is the console the text is shown at the cursor. Never fails:
// a write that standard output refuses is ignored.
void PrintLine(Text text);

#endif  // QFIX_PLATFORM_CONSOLE_H_
