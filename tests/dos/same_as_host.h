// The comparison of a DOS run with the host build's run of the same drive,
// file by file, since the two may list the outbox in different orders.
#ifndef QFIX_TESTS_DOS_SAME_AS_HOST_H_
#define QFIX_TESTS_DOS_SAME_AS_HOST_H_

#include <string>
#include <vector>

#include "tests/dos/fixtures.h"

// Expects, for every recipient file, the same block of the console log
// (its name echo and its lines) and the same bytes afterwards, and the same
// outbox. `names` are the names of the outbox's files before the run.
void ExpectSameAsHost(const std::string& dos_log, const Files& dos_files,
                      const std::string& host_log, const Files& host_files,
                      const std::vector<std::string>& names);

#endif  // QFIX_TESTS_DOS_SAME_AS_HOST_H_
