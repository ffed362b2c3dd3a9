// The lines on standard error of what the pass passed over or left, in host
// terms: the DOS path, the host path, and what became of the file.
#include "platform/queue_notes.h"

#include <string>

#include "platform/posix/failure_note.h"
#include "platform/posix/run_status.h"

void TellGone(Text path) {
  int missing = 0;
  const std::string host =
      HostPathAsFarAsItGoes(path.data, path.length, &missing);
  WriteNote({std::string(path.data, path.length), host,
             "gone before its turn (sent meanwhile): passed over"});
}

void TellFilesLeft(uint32_t left, uint32_t taken, LeftBecause why) {
  NoteFilesLeft();
  const std::string& spec = LastSearchSpec();
  int missing = 0;
  const std::string host =
      HostPathAsFarAsItGoes(spec.data(), spec.size(), &missing);
  const std::string files =
      std::to_string(left) + (left == 1 ? " queued file" : " queued files");
  if (why == LeftBecause::kFirstCount) {
    WriteNote({spec, host,
               files + " left for the next run: this run took " +
                   std::to_string(taken) +
                   ", as many as were queued at its start"});
  } else {
    WriteNote({spec, host,
               files + " left out: no memory for more names after " +
                   std::to_string(taken)});
  }
}
