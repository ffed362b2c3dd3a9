// The extended attributes of a recipient file, carried to the file that
// replaces it: what other programs keep with the file (a gateway's own
// user.* attributes, a POSIX access control list, the DOS attributes a file
// server stores in user.DOSATTRIB) must outlive the copy.
#ifndef QFIX_PLATFORM_POSIX_EXTENDED_ATTRIBUTES_H_
#define QFIX_PLATFORM_POSIX_EXTENDED_ATTRIBUTES_H_

#include "platform/posix/copy.h"

// Gives the open file `to` every extended attribute that the process can
// list on the open file `from`, with its value, and removes from `to` the
// names it was given on creation that `from` lacks (an access control list
// inherited from the directory), but for the security namespace, whose
// labels the host gives every new file. A value `to` already holds is left
// as it is, so that a label the host gave the new file needs no right to
// set it. A file system without extended attributes has none to carry.
//
// False, with `why`, when one cannot be read, set or removed (a security
// label or a trusted.* attribute that only a privileged process may set,
// a value the file system refuses): the copy then leaves the old file as
// it is rather than lose the attribute for good.
bool CarryExtendedAttributes(int from, int to, CopyFailure* why);

#endif  // QFIX_PLATFORM_POSIX_EXTENDED_ATTRIBUTES_H_
