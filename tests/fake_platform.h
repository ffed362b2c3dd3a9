// An in-memory platform for the unit tests: a drive of files and
// directories, a DOS directory search over it, a captured console, recorded
// commands and a fatal error that throws back to the test.
#ifndef QFIX_TESTS_FAKE_PLATFORM_H_
#define QFIX_TESTS_FAKE_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/fatal.h"
#include "platform/interrupt.h"
#include "tests/fatal_stand_in.h"

namespace fake {

// Thrown by EndRun; FatalError throws the stand-in's Fatal.
struct End {};

struct Entry {
  std::string name;  // as DOS returns it
  uint8_t attr;      // 10h directory, 02h hidden, 04h system, 01h read-only
};

struct State {
  // Files by DOS path in upper case, e.g. "\VELDRANE\OUTBOX\A.TO".
  std::map<std::string, std::string> files;
  std::set<std::string> read_only;
  std::set<std::string> changed_lately;  // files a writer may be at work on
  std::set<std::string> directories;     // e.g. "\VELDRANE\TEMP"
  // What the directory search yields for any pattern, in this order; a test
  // of the search sets it, else it is made from `files` of the outbox.
  std::vector<Entry> listing;
  bool use_listing = false;

  std::string console;                  // each printed text, then "\n"
  std::vector<std::string> commands;    // each command run
  std::vector<std::string> events;      // open/close/print/write/... in order
  std::vector<Registers> interrupts;    // registers given to each interrupt
  std::vector<std::string> find_specs;  // the ASCIIZ spec of each find-first
  uint32_t string_space = 256 * 1024;
  uint16_t open_limit = 8;  // host handles at once
  // The size no file may grow past: a write beyond it fails with Disk full,
  // as under a file-size limit.
  uint32_t file_size_limit = UINT32_MAX;

  // Run after each command, as another program working beside the run.
  std::function<void(State&)> after_command;
  std::set<std::string> taken;    // the names remembered
  size_t taken_bound = SIZE_MAX;  // how many names may be remembered
  std::vector<std::string> gone;  // TellGone's paths
  std::vector<std::string> left;  // TellFilesLeft: "left taken why"
};

// Empties everything and makes the directories of a standard drive.
State& Reset();
State& Get();

// Upper-cased DOS path; the fake ignores letter case as DOS does.
std::string Key(const std::string& dos_path);

// Runs the queue pass until it ends; returns the fatal error it ended with,
// if any (code 0 when it completed).
struct Outcome {
  bool completed;
  ErrorCode code;
  Module module;
};
Outcome RunPass();

}  // namespace fake

#endif  // QFIX_TESTS_FAKE_PLATFORM_H_
