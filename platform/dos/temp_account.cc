#include "platform/dos/temp_account.h"

namespace {

struct {
  bool begun;  // an emptying began the account
  bool open;   // `handle` is the temporary file's, open
  uint16_t handle;
  ByteAccount bytes;
} account;

}  // namespace

void AccountOpen(uint16_t handle, OpenPurpose purpose) {
  if (purpose == OpenPurpose::kCreate) {
    account.begun = true;
    StartAccount(&account.bytes);
  } else if (purpose == OpenPurpose::kRead || !account.begun) {
    return;
  }
  account.open = true;
  account.handle = handle;
}

void AccountWrite(uint16_t handle, const char* bytes, uint16_t length) {
  if (account.open && handle == account.handle) {
    AccountBytes(&account.bytes, bytes, length);
  }
}

void AccountClose(uint16_t handle) {
  // DOS gives the number to the next open: it names this file no more.
  if (handle == account.handle) account.open = false;
}

const ByteAccount* TemporaryFileAccount() {
  return account.begun ? &account.bytes : nullptr;
}
