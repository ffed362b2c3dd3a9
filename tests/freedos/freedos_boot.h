// QFIX.COM on FreeDOS in QEMU, headless: one boot runs several cases, each
// on a drive of its own (B: the second floppy, C: to F: IDE disks), from an
// AUTOEXEC.BAT on a copy of the boot floppy, which then powers the machine
// off; the results are read back from the images with mtools.
#ifndef QFIX_TESTS_FREEDOS_FREEDOS_BOOT_H_
#define QFIX_TESTS_FREEDOS_FREEDOS_BOOT_H_

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/dos/differential.h"
#include "tests/dos/fixtures.h"
#include "tests/freedos/floppy.h"
#include "tests/run_program.h"

// One run of a program on its own drive, which is the current drive.
struct BootCase {
  std::string label;
  Drive drive;
  // After the drive: outbox files put (with bytes) or deleted (without),
  // and directories made (a name ending in '/'), in this order, so that the
  // directory slots are as a DOS machine's would be after such a history.
  std::vector<std::pair<std::string, std::optional<std::string>>> steps;
  // mattrib changes of outbox files ("+r", "+h", "+s"), after the steps.
  std::vector<std::pair<std::string, std::string>> attributes;
  // Batch lines before and after the command, on the case's drive.
  std::vector<std::string> before;
  std::vector<std::string> after;
  // The command; its standard output goes to A:\OUTn.TXT unless
  // `on_console`.
  std::string command = "A:\\QFIX.COM";
  bool on_console = false;
  // The drive is write-protected (QEMU's readonly=on; the second floppy).
  bool write_protected = false;
  // The status tells every errorlevel of the table apart (64, 66, 74,
  // 75); without it, those above 2 are "3+".
  bool exact_status = false;
};

// What one case left.
struct CaseResult {
  std::string out;  // its standard output
  // The errorlevel: "0", "1", "2", and with `exact_status` "64", "66",
  // "74" and "75"; "3+" and the like for the levels not told apart, ""
  // when the run left none.
  std::string status;
  // The outbox's entries in slot order before the run, and its files and
  // the temporary directory's after.
  std::vector<std::string> slots;
  Files outbox;
  Files temp;
  DiskImage image;
};

struct BootResult {
  // QEMU's exit status: 1 after the power-off, 124 when the timeout ended
  // it (the machine hung), -1 when a signal ended it.
  int qemu_status = -1;
  std::string console;  // what the batch wrote on the console (COM1)
  std::vector<CaseResult> cases;
};

// QEMU's monitor of a running boot (a socket of its own).
class Monitor {
 public:
  Monitor(const std::string& socket_path, RunningProgram* qemu);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  // The 25 rows of the 80-column text screen, read from video memory,
  // without their trailing spaces; empty when it cannot be read.
  std::vector<std::string> Screen();
  // Types a key through the emulated keyboard (QEMU's names: "spc", "ret").
  void SendKey(const std::string& key);
  // Whether QEMU still runs.
  bool Running() { return qemu_->Running(); }

 private:
  std::string Command(const std::string& line);
  int fd_ = -1;
  RunningProgram* qemu_;
  std::string dump_path_;
};

struct BootOptions {
  std::vector<std::string> config;  // lines added to CONFIG.SYS
  int timeout_seconds = 40;
  // The console is the screen and the keyboard (no CTTY COM1): the machine
  // gets a VGA card and a monitor, and `while_running` is called with it
  // once QEMU has started; the boot then waits for QEMU's end.
  std::function<void(Monitor&)> while_running;
};

// Boots the cases (at most five, at most one write-protected) in `scratch`.
BootResult Boot(const std::vector<BootCase>& cases, const std::string& scratch,
                const BootOptions& options = {});

// The outbox case's drive on the host, after its steps, with a read-only
// (+r) file without write bits; hidden and system files are left out, as
// the host build has no such attributes for a DOS name.
void WriteHostDrive(const BootCase& c, const std::string& root);

// The names echoed in `log`, in order; `names` are those that may be.
std::vector<std::string> EchoOrder(const std::string& log,
                                   const std::vector<std::string>& names);

// The recipient files (*.TO, plain files) of a slot listing, in order,
// without those `c` hides (+h, +s).
std::vector<std::string> ListedInOrder(const BootCase& c,
                                       const std::vector<std::string>& slots);

#endif  // QFIX_TESTS_FREEDOS_FREEDOS_BOOT_H_
