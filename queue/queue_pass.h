// The queue pass: the program's main routine.
#ifndef QFIX_QUEUE_QUEUE_PASS_H_
#define QFIX_QUEUE_QUEUE_PASS_H_

#include "platform/text.h"

// Lists the recipient files of the outbox and rewrites each of them in turn,
// then prints "Message processing completed" and ends the run. Never returns.
[[noreturn]] void QueuePass();

// The pass over one recipient file: `entry` is its 13-character name field.
void ProcessRecipientFile(const Text& entry);

#endif  // QFIX_QUEUE_QUEUE_PASS_H_
