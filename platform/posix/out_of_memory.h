// A failed allocation ends the run with the report for "Out of memory".
#ifndef QFIX_PLATFORM_POSIX_OUT_OF_MEMORY_H_
#define QFIX_PLATFORM_POSIX_OUT_OF_MEMORY_H_

// From now on, an allocation through operator new that the host refuses
// ends the run through FatalError with error 7 and its line on standard
// error, instead of throwing: nothing in the run catches an exception, and
// an uncaught one would abort the process without a report. Called once at
// start.
void EndRunWhenMemoryRunsOut();

#endif  // QFIX_PLATFORM_POSIX_OUT_OF_MEMORY_H_
