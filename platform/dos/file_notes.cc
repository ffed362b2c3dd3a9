/*
 * Puts one-line notes about a file on standard error, each in three writes: head, path, reason.
 * The results of the writes are not looked at here.
 */
#include "platform/file_notes.h"

#include "platform/dos/dos_services.h"

namespace {

void Say(const char* text, uint16_t length) { DosWrite(2, text, length); }

// "qfix: ", the path, then `what` (`length` bytes, with its CR LF).
void SayOf(Text path, const char* what, uint16_t length) {
  static const char kHead[] = "qfix: ";
  // The - 1 leaves out the literal's closing NUL; the path brings its own length.
  Say(kHead, sizeof(kHead) - 1);
  Say(path.data, path.length);
  Say(what, length);
}

}  // namespace

void SayTextKept(Text path) {
  static const char kKept[] =
      ": text behind an end-of-file mark (Ctrl-Z) kept as it was, not "
      "cleaned\r\n";
  SayOf(path, kKept, sizeof(kKept) - 1);
}

void SayStillBeingWritten(Text path) {
  static const char kLeft[] =
      ": its last line, without its line end, is still being written; left "
      "for the next run\r\n";
  SayOf(path, kLeft, sizeof(kLeft) - 1);
}
