// The standard handles at start: descriptors 0, 1 and 2 are always open
// before the run opens anything of its own.
#ifndef QFIX_PLATFORM_POSIX_STANDARD_HANDLES_H_
#define QFIX_PLATFORM_POSIX_STANDARD_HANDLES_H_

// Opens every one of descriptors 0, 1 and 2 that is closed on /dev/null
// (read and write), so that no file of the run is given one of their
// numbers and the console log or a report written to it. What is written to
// such a handle goes nowhere, as a write to a closed handle would. Where
// /dev/null cannot be opened, the descriptor is held by a path-only
// descriptor of "/", which refuses every read and write. Must be called
// before anything else opens a file.
void OpenClosedStandardHandles();

#endif  // QFIX_PLATFORM_POSIX_STANDARD_HANDLES_H_
