/*
 * Gathers what decides the run's exit status: the Note functions set file-wide state during the
 * pass, and it is read when the run ends. A pass that completes gets its status from
 * CompletedRunStatus, a run that ends with a report from ReportStatus. Each search overwrites the
 * pattern and directory flag of the one before.
 */
#include "platform/posix/run_status.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>

#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"

namespace {

bool files_left = false;
bool held_elsewhere = false;
uint32_t unguarded_copies = 0;
std::string search_spec;  // the last search's pattern
bool search_directory_missing = false;

}  // namespace

void NoteFilesLeft() { files_left = true; }

void NoteSearchFound(const char* spec, size_t length) {
  search_spec.assign(spec, length);
  search_directory_missing = false;
}

void NoteSearchDirectoryMissing(const char* spec, size_t length) {
  search_spec.assign(spec, length);
  search_directory_missing = true;
}

void NoteUnguardedCopy() { ++unguarded_copies; }

// Must precede the fatal report, as in HoldDirectory, or ReportStatus still gives kStatusReport.
void NoteHeldElsewhere() { held_elsewhere = true; }

int ReportStatus() { return held_elsewhere ? kStatusHeld : kStatusReport; }

const std::string& LastSearchSpec() { return search_spec; }

int CompletedRunStatus() {
  if (unguarded_copies > 0) {
    WriteNote(
        {std::to_string(unguarded_copies) +
         (unguarded_copies == 1 ? " recipient file" : " recipient files") +
         " rewritten with --unguarded, under no lease that sees every "
         "writer: a program that kept one open may have lost lines"});
  }
  // A missing directory outranks files left; unguarded copies add a line above but never change
  // the status.
  if (!search_directory_missing) {
    return files_left ? kStatusFilesLeft : kStatusCompleted;
  }
  const std::string dir = search_spec.substr(
      0, LastComponentAt(search_spec.data(), search_spec.size()));
  int missing = 0;
  const std::string host =
      HostPathAsFarAsItGoes(dir.data(), dir.size(), &missing);
  // When the path look-up leaves `missing` at 0, ENOENT supplies the reason.
  WriteNote({dir, host, HostErrorText(missing != 0 ? missing : ENOENT),
             "no outbox to look at", DriveOrigin()});
  return kStatusNoOutbox;
}

std::string DriveOrigin() {
  const char* value = getenv("QFIX_DRIVE");
  if (value == nullptr) return "QFIX_DRIVE is unset, so the drive is /";
  if (value[0] == '\0') return "QFIX_DRIVE is empty, so the drive is /";
  return std::string("QFIX_DRIVE=") + value;
}
