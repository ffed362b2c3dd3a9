#include "platform/file_notes.h"

#include "platform/dos/dos_services.h"

namespace {

void Say(const char* text, uint16_t length) { DosWrite(2, text, length); }

}  // namespace

void SayTextKept(Text path) {
  static const char kHead[] = "qfix: ";
  static const char kKept[] =
      ": text behind an end-of-file mark (Ctrl-Z) kept as it was, not "
      "cleaned\r\n";
  Say(kHead, sizeof(kHead) - 1);
  Say(path.data, path.length);
  Say(kKept, sizeof(kKept) - 1);
}
