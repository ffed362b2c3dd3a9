// Running QFIX.COM under DOSBox, headless.
#ifndef QFIX_TESTS_DOS_DOSBOX_H_
#define QFIX_TESTS_DOS_DOSBOX_H_

#include <string>
#include <vector>

#include "tests/dos/differential.h"

// One run of a DOS program in a DOSBox session. The host directory `drive`
// is C: and the current drive; the build directory is D:. `command` is a
// line of the autoexec, such as "D:\QFIX.COM > C:\OUT.TXT"; `before` and
// `after` are autoexec lines around it. The exit status goes to files on
// C:, which DosStatus reads.
struct DosRun {
  std::string drive;
  std::string command = "D:\\QFIX.COM > C:\\OUT.TXT";
  std::vector<std::string> before;
  std::vector<std::string> after;
  // Errorlevel 2 or more is told apart from 1 (a line more of the
  // autoexec, whose length DOSBox limits).
  bool tell_two = false;
};

// "0", "1", "2" (errorlevel 2 or more, for a run that tells it apart), or
// "" when the run left no status.
std::string DosStatus(const std::string& drive);

// Runs all `runs` in one DOSBox start, one after another. Returns false
// when DOSBox did not end in time.
bool RunDosBox(const std::vector<DosRun>& runs, const std::string& scratch);

#endif  // QFIX_TESTS_DOS_DOSBOX_H_
