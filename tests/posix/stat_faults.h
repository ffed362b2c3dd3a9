// A failure of fstatat on demand, for the directory walk's tests: the test
// binary's own fstatat stands in front of the C library's.
#ifndef QFIX_TESTS_POSIX_STAT_FAULTS_H_
#define QFIX_TESTS_POSIX_STAT_FAULTS_H_

#include <string>

// When `stat_error` is not 0, every fstatat of an entry named
// `stat_failing_name` fails with it.
extern int stat_error;
extern std::string stat_failing_name;

#endif  // QFIX_TESTS_POSIX_STAT_FAULTS_H_
