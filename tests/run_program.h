// The tests' one launcher of other programs. A program runs with the
// command line and environment it is given, standard input on /dev/null and
// none of the test's descriptors but standard output and standard error;
// those are caught on pipes, read as they come so that neither fills while
// the other is waited on, unless the program sends them elsewhere.
#ifndef QFIX_TESTS_RUN_PROGRAM_H_
#define QFIX_TESTS_RUN_PROGRAM_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

// This process's environment, without the variables named.
std::vector<std::string> EnvWithout(const std::vector<std::string>& names);
inline std::vector<std::string> Environment() { return EnvWithout({}); }

// Where standard error goes.
enum class Errors {
  kCaught,      // a pipe of its own: Outcome::err
  kWithOutput,  // where standard output goes, in one stream with it
  kTestsOwn,    // the test's own standard error
};

struct Program {
  // The program and its arguments; a name without '/' is looked up on the
  // test's PATH.
  std::vector<std::string> argv;
  // The whole environment, "NAME=value" each.
  std::vector<std::string> env = Environment();
  // Standard output to this file, made or emptied, in place of the pipe.
  std::string stdout_path;
  Errors errors = Errors::kCaught;
  // Bit n set: descriptor n (0 to 2) closed when the program starts.
  unsigned closed = 0;
  // JOURNAL_STREAM set to the device and inode of standard output, as the
  // service manager sets it for a stream to the journal.
  bool journal_stream = false;
  rlim_t max_files = 0;   // the limit of open files, 0: unchanged
  rlim_t max_memory = 0;  // the limit of address space in bytes, 0: unchanged
  int umask = -1;         // the process's umask, -1: unchanged
  // Runs as this user and the group of the same number, with no
  // supplementary groups (the test must be root); -1: as the test.
  int user = -1;
};

struct Outcome {
  std::string out;  // standard output, byte for byte, when caught
  std::string err;  // standard error, when caught; why it did not start
  int status = -1;  // the exit status; -1 when it did not start or exit
};

// A program started and not yet waited for. Its pipes are read only by
// Wait, so a program that writes more than a pipe holds (64 KiB) waits
// until then.
class RunningProgram {
 public:
  explicit RunningProgram(const Program& program);
  ~RunningProgram();  // waits, when Wait was not called
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Whether it still runs, without waiting for it.
  bool Running();
  // Reads its pipes to their end and waits for it to end.
  Outcome Wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;  // the read ends of the pipes, -1 when none
  int err_ = -1;
  bool waited_ = false;
  Outcome outcome_;
};

// Runs `program` and waits for it.
inline Outcome RunProgram(const Program& program) {
  return RunningProgram(program).Wait();
}

#endif  // QFIX_TESTS_RUN_PROGRAM_H_
