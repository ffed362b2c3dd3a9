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

// A line holding at least one "(" and at least one ")", in whichever order,
// is cut to the text before its first "(" followed by the text after its
// first ")", each with the spaces at its two ends removed; any other line
// passes unchanged. Returns only when both results are complete: a line
// whose log line would exceed 32,767 characters ends the run with error 5,
// one that does not fit in the string space with error 14.
Rewritten RewriteRecipient(const Text& line);

#endif  // QFIX_QUEUE_REWRITE_H_
