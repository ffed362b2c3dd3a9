// Runs the real program for the end-to-end tests, through the tests'
// launcher: its own command line, environment and limits, standard output
// and standard error caught.
#ifndef QFIX_TESTS_E2E_RUN_QFIX_H_
#define QFIX_TESTS_E2E_RUN_QFIX_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/run_program.h"
#include "tests/temp_drive.h"

struct Options {
  const char* binary = QFIX_BINARY;
  // The arguments after the program name.
  std::vector<std::string> args;
  const char* drive = nullptr;    // QFIX_DRIVE, unset when null
  const char* comspec = nullptr;  // COMSPEC, unset when null
  // JOURNAL_STREAM: with `journal`, the device and inode of the program's
  // standard output, as systemd sets it for the journal's stream; else
  // `journal_stream`, unset when null.
  bool journal = false;
  const char* journal_stream = nullptr;
  const char* stdout_path = nullptr;  // a file for standard output in place
                                      // of the pipe (out is then "")
  rlim_t max_files = 0;               // the limit of open files, 0: unchanged
  rlim_t max_memory = 0;  // the limit of address space in bytes, 0: unchanged
  int umask = -1;         // the process's umask, -1: unchanged
  bool unprivileged = false;    // run as kNobody when the test is root
  bool one_stream = false;      // standard error into standard output's pipe
  unsigned closed_handles = 0;  // bit n set: descriptor n (0 to 2) closed
                                // when the program starts
};

// The user and group an unprivileged run takes when the tests run as root.
constexpr uid_t kNobody = 65534;

// Makes the directories a run works in, spelt as DOS spells them:
// VELDRANE, its OUTBOX and its TEMP.
void MakeQueueDirectories(const TempDrive& drive);

// Gives the whole drive to kNobody, for a run that gives up root.
void GiveToNobody(const TempDrive& drive);

// Runs the program as `o` says and waits for it.
Outcome RunQfix(const Options& o);

// Runs the program on `drive` (o.drive is replaced by its root).
Outcome RunQfix(const TempDrive& drive, Options o = Options());

#endif  // QFIX_TESTS_E2E_RUN_QFIX_H_
