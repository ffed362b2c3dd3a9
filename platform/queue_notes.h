// The lines on standard error (handle 2 on DOS) of what the pass passed
// over or left; the console log on standard output shows none of them.
#ifndef QFIX_PLATFORM_QUEUE_NOTES_H_
#define QFIX_PLATFORM_QUEUE_NOTES_H_

#include <cstdint>

#include "platform/text.h"

// The recipient file at the DOS path `path` was listed but was gone when
// its turn came: it has been sent, nothing is left to clean. Changes no
// status.
void TellGone(Text path);

// Why a run left queued files untaken.
enum class LeftBecause : uint8_t {
  kBound,      // the host's memory for the names taken is full
  kFirstCount  // the run took as many names as its first listing counted
};

// `left` queued files were left untaken after the run took `taken` names:
// the line says so, and the run's end gives the status of files left.
void TellFilesLeft(uint32_t left, uint32_t taken, LeftBecause why);

#endif  // QFIX_PLATFORM_QUEUE_NOTES_H_
