// The command-interpreter call.
#ifndef QFIX_PLATFORM_COMMAND_H_
#define QFIX_PLATFORM_COMMAND_H_

#include "platform/text.h"

// Runs `command` through the command interpreter named by COMSPEC (else
// \COMMAND.COM) with the tail "/C", a space and the command, and waits until
// it has ended; its outcome is not looked at. Error 7 when there is too
// little memory to start it, error 5 when it cannot be started for any other
// reason or the command is longer than 124 characters.
void RunCommand(Text command);

#endif  // QFIX_PLATFORM_COMMAND_H_
