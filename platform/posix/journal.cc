#include "platform/posix/journal.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool stdout_is_journal = false;

// Reads a decimal number from `*at` up to the first non-digit; false when
// there is no digit or it overflows.
bool ReadNumber(const char** at, unsigned long long* out) {
  const char* p = *at;
  unsigned long long n = 0;
  if (*p < '0' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (n > (~0ULL - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *out = n;
  *at = p;
  return true;
}

// Whether the value of JOURNAL_STREAM names the file of device `device`
// and inode `inode`: two decimal numbers joined by ':', nothing else.
bool JournalStreamNames(const char* value, unsigned long long device,
                        unsigned long long inode) {
  if (value == nullptr) return false;
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  const char* p = value;
  if (!ReadNumber(&p, &dev) || *p++ != ':' || !ReadNumber(&p, &ino) ||
      *p != '\0') {
    return false;
  }
  return dev == device && ino == inode;
}

}  // namespace

void NoteJournalStream() {
  const char* value = getenv("JOURNAL_STREAM");
  struct stat st;
  stdout_is_journal =
      value != nullptr && fstat(STDOUT_FILENO, &st) == 0 &&
      JournalStreamNames(value, static_cast<unsigned long long>(st.st_dev),
                         static_cast<unsigned long long>(st.st_ino));
}

bool StdoutIsJournal() { return stdout_is_journal; }
