// The checks around the copy back, "copy SOURCE DEST>nul", which the
// command interpreter makes and of which it tells nothing. SOURCE is the
// temporary file, of which the run keeps an account (temp_account.h):
//  - before the copy, a temporary file that does not hold exactly what the
//    run wrote to it is not copied, and the old bytes of DEST are kept in
//    a file beside it, DEST with a '~' behind its name;
//  - after the copy, DEST must hold exactly the bytes of the account;
//    where it does not, its old bytes are put back.
// Every recipient file that is not rewritten gets one line on standard
// error (handle 2, which a ">" on the command line does not take), and the
// run ends with errorlevel 2; the pass goes on.
#ifndef QFIX_PLATFORM_DOS_COPY_CHECK_H_
#define QFIX_PLATFORM_DOS_COPY_CHECK_H_

#include <cstdint>

#include "platform/dos/dos_logic.h"

constexpr uint16_t kCheckPathSize = 80;
struct CopyCheck {
  char source[kCheckPathSize];  // ASCIIZ
  char dest[kCheckPathSize];
  char aside[kCheckPathSize];  // where the old bytes of DEST are kept
  const char* dest_text;       // DEST as the command spells it
  uint16_t dest_length;
  ByteAccount old_bytes;  // of what DEST held before the copy
};

// False when `command` is no copy of two paths that fit: it runs
// unchecked.
bool PrepareCheck(const char* command, uint16_t length, CopyCheck* check);

// Before the interpreter runs. False when the copy must not run: the
// temporary file is not the run's own, or the old bytes could not be kept.
bool BeforeCopy(CopyCheck* check);

// The interpreter could not be started: the old bytes' file goes.
void CopyNotRun(const CopyCheck& check);

// After the interpreter has returned, before the temporary file is deleted.
void AfterCopy(const CopyCheck& check);

#endif  // QFIX_PLATFORM_DOS_COPY_CHECK_H_
