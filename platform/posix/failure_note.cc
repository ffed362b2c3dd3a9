/*
 * Builds the run's lines for standard error and keeps one failure line back until the fatal report
 * is out. NoteFailure sets that line, NoteOpenFileFailure fills it only if it is still empty, and
 * WriteFailureNote prints and clears it. WriteNote bypasses it and prints at once; both kinds get
 * their form from NoteLine.
 */
#include "platform/posix/failure_note.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "platform/log_account.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/owned_fd.h"
#include "platform/posix/standard_handles.h"

namespace {

// The line of the failure noted last, empty when none is.
std::string noted;

}  // namespace

std::string NoteLine(std::initializer_list<std::string> fields) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string line = "qfix";
  for (const std::string& field : fields) {
    line += ": ";
    for (const char c : field) {
      // Plain char may be signed: without the cast, byte 0xE9 would be negative and its shifted
      // value would index outside kHex. Here it becomes \xE9.
      const unsigned char b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b < 0x7F) {
        line += c;
      } else {
        line += "\\x";
        line += kHex[b >> 4];
        line += kHex[b & 0xF];
      }
    }
  }
  line += '\n';
  return line;
}

void WriteNote(std::initializer_list<std::string> fields) {
  const std::string line = NoteLine(fields);
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

std::string HostPathAsFarAsItGoes(const char* path, size_t length, int* error) {
  HostPath where;
  const PathStatus status = ResolveDosPath(path, length, &where);
  // The look-up leaves its directory descriptor to the caller, and only the path text is wanted
  // here.
  if (where.dir_fd >= 0) close(where.dir_fd);
  return HostPathAsFarAsItGoes(where, status, error);
}

std::string HostErrorText(int error) {
  if (error == ELOOP) return "a symbolic link, which is not followed";
  return strerror(error);
}

void NoteFailure(const char* dos_path, size_t length,
                 const std::string& host_path, int error, const char* reason) {
  const std::string why = error != 0          ? HostErrorText(error)
                          : reason != nullptr ? reason
                                              : "failed";
  noted = NoteLine({std::string(dos_path, length), host_path, why});
}

void NoteOpenFileFailure(const char* reason) {
  // FatalError calls this for every failure, so the more exact note of a host step must stay.
  if (!noted.empty()) return;
  std::string dos;
  std::string host;
  noted = FirstOpenFile(&dos, &host) ? NoteLine({dos, host, reason})
                                     : NoteLine({reason});
}

void WriteFailureNote() {
  if (noted.empty()) return;
  WriteAll(STDERR_FILENO, noted.data(), noted.size());
  noted.clear();
}

void WriteLogShortNote() {
  if (!LogShort()) return;
  char counts[kLogNoteSize];
  FormatLogNote(counts);
  WriteNote({"standard output", strerror(StdoutError()), counts});
}
