// What the find service (the host's answers to the DOS directory search)
// tells beyond the DOS services themselves.
#ifndef QFIX_PLATFORM_POSIX_FIND_SERVICE_H_
#define QFIX_PLATFORM_POSIX_FIND_SERVICE_H_

#include <cstdint>

// How many entries the most recent search left untaken: the one its last
// step put in the transfer area, if any (DIR's scan makes that step and
// leaves it unread once its table is full), and every entry the search
// would still give. Reads the rest of the directory; the search has ended
// then. 0 when the last step found nothing.
uint32_t FilesLeftBySearch();

#endif  // QFIX_PLATFORM_POSIX_FIND_SERVICE_H_
