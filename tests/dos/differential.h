// The two builds on the same drive: drives written on the host, the host
// build's run, and the pieces of a console log compared between them.
// Shared by the DOS tiers, whatever runs QFIX.COM.
#ifndef QFIX_TESTS_DOS_DIFFERENTIAL_H_
#define QFIX_TESTS_DOS_DIFFERENTIAL_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/run_program.h"
#include "tests/temp_drive.h"

// A drive's contents: files by path ('/' between components) and
// directories that must exist even when empty.
struct Drive {
  std::map<std::string, std::string> files;
  std::vector<std::string> dirs;
};

// The usual drive: the outbox and the temporary directory, with `files`
// in the outbox by name.
Drive Outbox(const std::map<std::string, std::string>& files);

// Dates the file at `path` long before any run, as a queued file that no
// writer is at work on any more.
void DateLongAgo(const std::string& path);

// Writes the drive's directories and files under `root`, each file dated
// long ago.
void WriteDrive(const std::string& root, const Drive& drive);
// Every file under `root`, by path relative to it.
std::map<std::string, std::string> ReadTree(const std::string& root);

// Runs build/qfix on `drive` (QFIX_DRIVE), COMSPEC unset; its standard
// error goes to the test's own.
Outcome RunHost(const std::string& drive);

// The outbox files of a drive after a run, by name.
std::map<std::string, std::string> OutboxFiles(const std::string& root);

// A console log cut into the lines of each recipient file, by the file's
// name echo; `names` are the names that may be echoed. "" holds what
// stands before the first echo, "~end" the final line.
std::map<std::string, std::string> LogByFile(
    const std::string& log, const std::vector<std::string>& names);

// The fatal error report with its location replaced by "SSSS:OOOO", when
// the location has the form of four and four uppercase hexadecimal digits.
std::string MaskAddress(const std::string& out);
// The offset of that location, or 0 when there is none.
uint32_t ReportOffset(const std::string& out);

// The symbols of a linker map file: the address and what stands behind it
// ("RunCommand(Text)", "__string_space_start = .").
struct MapSymbol {
  uint32_t address;
  std::string text;
};
std::vector<MapSymbol> MapSymbols(const std::string& map);

#endif  // QFIX_TESTS_DOS_DIFFERENTIAL_H_
