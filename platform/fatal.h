// The fatal error report and the end of the run.
//
// Every failure of an operation ends the run through FatalError, which writes
// the report to standard output, closes every open file, pauses when both
// standard input and standard output are the console, restores what the
// start took over and ends the process with exit status 1. The report:
//   CR LF, message, " in module ", 8-character module field,
//   " at address ", SSSS:OOOO (uppercase hexadecimal), CR LF.
#ifndef QFIX_PLATFORM_FATAL_H_
#define QFIX_PLATFORM_FATAL_H_

#include <cstdint>

// Error numbers; the first group has the numbers the system has always shown
// in its tables, the second are the critical errors DOS raises.
enum class ErrorCode : uint8_t {
  kIllegalFunctionCall = 5,
  kOutOfMemory = 7,
  kOutOfStringSpace = 14,
  kFileNotFound = 53,
  kDiskFull = 61,
  kTooManyFiles = 67,
  kPermissionDenied = 70,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
  // The processor's divide-error and overflow interrupts.
  kOverflow = 6,
  kDivisionByZero = 11,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kOutOfPaper = 27,
  kDeviceIoError = 57,
  kDeviceUnavailable = 68,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
};

// The message text of an error, NUL-terminated.
const char* ErrorMessage(ErrorCode code);

// The modules a failing operation can stand in.
enum class Module : uint8_t { kQfix = 0, kDir = 1 };

// The 8-character module field of the report, padded with spaces.
const char* ModuleField(Module module);

// The module that owns the code now running. A module's entry point holds a
// ModuleScope for as long as it runs; the report names that module.
Module CurrentModule();
class ModuleScope {
 public:
  explicit ModuleScope(Module module);
  ~ModuleScope();
  ModuleScope(const ModuleScope&) = delete;
  ModuleScope& operator=(const ModuleScope&) = delete;

 private:
  Module saved_;
};

// Writes the bytes of the report for `code` with the address split into
// segment and offset into `out` (at least 80 bytes); returns their number.
uint16_t FormatReport(ErrorCode code, Module module, uint16_t segment,
                      uint16_t offset, char* out);

// Ends the run with the report for `code`. `site` is the return address of
// the platform operation that failed: the call site in the caller's module.
[[noreturn]] void FatalError(ErrorCode code, const void* site);

// The normal end: closes every open file, restores what the start took over
// and ends the process with exit status 0. Prints nothing.
[[noreturn]] void EndRun();

#endif  // QFIX_PLATFORM_FATAL_H_
