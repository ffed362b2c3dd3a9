/*
 * Tells at once, on standard error, what was left undone in a recipient file, taking its host path
 * from the account of the last read open rather than a new look-up.
 */
#include "platform/file_notes.h"

#include <string>

#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/pass_account.h"

namespace {

// The host path of the recipient file last read, when `path` is that file.
std::string HostPathOf(Text path) {
  // For any other path the field is empty but still joined, giving "qfix: PATH: : text".
  const ReadFile* read = FindReadFile(path.data, path.length);
  return read ? HostPathText(read->dir_host.c_str(), read->name.c_str()) : "";
}

}  // namespace

void SayTextKept(Text path) {
  WriteNote({std::string(path.data, path.length), HostPathOf(path),
             "text behind an end-of-file mark (Ctrl-Z) kept as it was, not "
             "cleaned"});
}

void SayStillBeingWritten(Text path) {
  WriteNote({std::string(path.data, path.length), HostPathOf(path),
             "its last line, without its line end, is still being written; "
             "left for the next run"});
}
