// The rewrite rule for one recipient line.
#ifndef QFIX_QUEUE_REWRITE_H_
#define QFIX_QUEUE_REWRITE_H_

#include "platform/text.h"

// The pair the rewrite returns. Its fields keep the names the system's
// documentation and its tests give the rule's two results, rather than a
// record's snake_case.
struct Rewritten {
  Text outLine;  // the line to write back in the place of the line read
  Text logLine;  // the console log line, without its line end
};

// The rule applies to each piece of the line between its LFs on its own,
// and the pieces are joined again by their LFs, so that no cut spans a LF.
// A piece with a ")" behind its first "(" is cut to the text before that
// "(" followed by the text behind the first such ")", each with the spaces
// at its two ends removed; any other piece passes unchanged. The log line
// is "Old RCPT-TO: " and the line, then " New RCPT-TO: " and the new line
// when any piece was cut, else " unchanged". Returns only when both results
// are complete: a line whose log line would exceed 32,767 characters ends
// the run with error 5, one that does not fit in the string space with
// error 14.
Rewritten RewriteRecipient(const Text& line);

#endif  // QFIX_QUEUE_REWRITE_H_
