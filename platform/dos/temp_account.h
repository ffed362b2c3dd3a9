// The account QFIX.COM keeps of the temporary file, as the Linux build
// keeps one: what the run appended to it since it last emptied it. The
// pass empties the temporary file alone (an open to create) and appends
// to it alone; host.cc notes those opens, the writes through them and
// their closes. The copy back trusts the temporary file, and a recipient
// file after the copy, only where it holds exactly these bytes, so that a
// file another run emptied or wrote into is never taken for this run's.
#ifndef QFIX_PLATFORM_DOS_TEMP_ACCOUNT_H_
#define QFIX_PLATFORM_DOS_TEMP_ACCOUNT_H_

#include <cstdint>

#include "platform/dos/dos_logic.h"
#include "platform/host.h"

// An open of the file; an open to create begins the account anew.
void AccountOpen(uint16_t handle, OpenPurpose purpose);
// Bytes written through `handle`: counted when it is the temporary file's.
void AccountWrite(uint16_t handle, const char* bytes, uint16_t length);
void AccountClose(uint16_t handle);

// The account of the temporary file last emptied; nullptr before the
// first emptying.
const ByteAccount* TemporaryFileAccount();

#endif  // QFIX_PLATFORM_DOS_TEMP_ACCOUNT_H_
