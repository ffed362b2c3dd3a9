#include "platform/posix/stop_signals.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/posix/failure_note.h"
#include "platform/posix/run_hold.h"
#include "platform/posix/run_status.h"

namespace {

// The first stop signal received, 0 for none.
volatile sig_atomic_t stop_signal = 0;

void NoteStop(int signal) {
  if (stop_signal == 0) stop_signal = signal;
}

}  // namespace

void DeferStopSignals() {
  struct sigaction note = {};
  note.sa_handler = NoteStop;
  note.sa_flags = SA_RESTART;
  sigemptyset(&note.sa_mask);
  sigaction(SIGTERM, &note, nullptr);
  sigaction(SIGHUP, &note, nullptr);
}

void EndRunIfStopRequested() {
  const int signal = stop_signal;
  if (signal == 0) return;
  WriteNote({std::string("stopped by SIG") + sigabbrev_np(signal) +
                 " between two recipient files",
             "the ones not yet processed are left for the next run"});
  // A log cut short says so too, as at any end of the run; the status
  // stays the stop's.
  WriteLogShortNote();
  // No file of the pass is open between two recipient files.
  ReleaseRun();
  exit(kStatusStopped);
}
