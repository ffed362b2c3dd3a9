// The preview (`qfix --dry-run`): the pass runs as it would, reading every
// recipient file and printing the same log, but nothing on the drive is
// written, created or deleted. The temporary file's opens get an anonymous
// file in memory in its place, the copy back is not run and the delete is
// not made; no hold is taken, so a preview may run beside a real run.
#ifndef QFIX_PLATFORM_POSIX_PREVIEW_H_
#define QFIX_PLATFORM_POSIX_PREVIEW_H_

// Makes this run a preview; called at start, before the pass.
void StartPreview();

// True when this run is a preview.
bool Previewing();

// A descriptor of a new, empty anonymous file that takes the writes meant
// for a file on the drive; -1 with errno set when none can be had.
int OpenPreviewFile();

#endif  // QFIX_PLATFORM_POSIX_PREVIEW_H_
