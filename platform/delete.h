// Deleting files.
#ifndef QFIX_PLATFORM_DELETE_H_
#define QFIX_PLATFORM_DELETE_H_

#include "platform/text.h"

// Deletes every ordinary file that matches `pattern`, a path whose last
// component may hold * and ?. Error 53 when none matches or the delete fails
// for another reason than a refusal, error 75 when it is refused.
void DeleteFiles(Text pattern);

#endif  // QFIX_PLATFORM_DELETE_H_
