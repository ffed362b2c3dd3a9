// The names the queue pass has taken this run, so that a later listing of
// the outbox in the same run passes them over.
#ifndef QFIX_PLATFORM_TAKEN_NAMES_H_
#define QFIX_PLATFORM_TAKEN_NAMES_H_

#include "platform/text.h"

// Remembers the name of the 13-character name field `field` (the name up to
// its NUL, at most 12 characters); the bytes are copied. False when the
// memory for names is full and the name is not remembered: a host bounds
// it where memory is short.
bool RememberName(Text field);

// Whether the name of the name field `field` is remembered.
bool NameTaken(Text field);

#endif  // QFIX_PLATFORM_TAKEN_NAMES_H_
