#include "platform/posix/run_status.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "dir/dir.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/find_service.h"

namespace {

bool files_left = false;
bool held_elsewhere = false;

// The last search: its pattern, and whether its directory was missing.
std::string search_spec;
bool search_directory_missing = false;

// The directory part of a DOS path: everything up to its last backslash.
std::string DirectoryOf(const std::string& path) {
  const size_t last = path.find_last_of('\\');
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

}  // namespace

void NoteWriteBackFailed() { files_left = true; }

void NoteNamePassedOver() { files_left = true; }

void NoteSearchFound(const char* spec, size_t length) {
  search_spec.assign(spec, length);
  search_directory_missing = false;
}

void NoteSearchDirectoryMissing(const char* spec, size_t length) {
  search_spec.assign(spec, length);
  search_directory_missing = true;
}

void NoteHeldElsewhere() { held_elsewhere = true; }

int ReportStatus() { return held_elsewhere ? kStatusHeld : kStatusReport; }

int CompletedRunStatus() {
  if (search_directory_missing) {
    const std::string dir = DirectoryOf(search_spec);
    int missing = 0;
    const std::string host =
        HostPathAsFarAsItGoes(dir.data(), dir.size(), &missing);
    WriteNote({dir, host, strerror(missing != 0 ? missing : ENOENT),
               "no outbox to look at", DriveOrigin()});
    return kStatusNoOutbox;
  }
  const uint32_t left = FilesLeftBySearch();
  if (left > 0) {
    int missing = 0;
    const std::string dir = DirectoryOf(search_spec);
    WriteNote(
        {search_spec, HostPathAsFarAsItGoes(dir.data(), dir.size(), &missing),
         std::to_string(left) + (left == 1 ? " queued file" : " queued files") +
             " left out: a run takes at most " +
             std::to_string(kNameTableSize)});
    return kStatusFilesLeft;
  }
  return files_left ? kStatusFilesLeft : kStatusCompleted;
}

std::string DriveOrigin() {
  const char* value = getenv("QFIX_DRIVE");
  if (value == nullptr) return "QFIX_DRIVE is unset, so the drive is /";
  if (value[0] == '\0') return "QFIX_DRIVE is empty, so the drive is /";
  return std::string("QFIX_DRIVE=") + value;
}
