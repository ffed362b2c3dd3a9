// The tests' launcher: what a program gets (its environment, descriptors,
// limits), what comes back (both streams in full, the exit status) and
// what a start that fails says.
#include "tests/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/temp_drive.h"
#include "tests/test_util.h"

namespace {

Program Command(const std::vector<std::string>& argv) {
  Program p;
  p.argv = argv;
  return p;
}

Program Shell(const std::string& script) {
  return Command({"sh", "-c", script});
}

// Both streams far past what a pipe holds, written one after the other:
// the launcher reads them as they come, or the program would wait on the
// second while the first is read.
TEST(RunProgram, CatchesBothStreamsInFullAndTheStatus) {
  const Outcome r = RunProgram(
      Shell("head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; "
            "echo x; exit 7"));
  EXPECT_EQ(r.out, std::string(300000, '\0') + "x\n");
  EXPECT_EQ(r.err, std::string(200000, '\0'));
  EXPECT_EQ(r.status, 7);
}

TEST(RunProgram, SendsTheStreamsWhereItIsTold) {
  TempDrive scratch;
  Program p = Shell("echo out; echo err >&2");
  p.stdout_path = scratch.Path("log");
  p.errors = Errors::kWithOutput;
  const Outcome r = RunProgram(p);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(scratch.Read("log"), "out\nerr\n");

  Program one = Shell("echo a; echo b >&2; echo c");
  one.errors = Errors::kWithOutput;
  EXPECT_EQ(RunProgram(one).out, "a\nb\nc\n");
}

// Only what the program is given: its environment as it stands, standard
// input empty, no descriptor of the test's above 2, the handles asked
// closed, the limits and umask asked, and (as root) the user asked.
TEST(RunProgram, TheProgramGetsWhatItIsGivenAndNothingElse) {
  const int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 3);
  const std::string fd = std::to_string(leaked);
  setenv("QFIX_PROBE", "the test's", 1);
  const struct {
    const char* label;
    Program program;
    const char* out;
  } kCases[] = {
      {"environment",
       [] {
         Program p = Shell("echo \"$A|${QFIX_PROBE-unset}\"");
         p.env = {"A=1", "PATH=/usr/bin:/bin"};
         return p;
       }(),
       "1|unset\n"},
      {"standard input", Shell("wc -c"), "0\n"},
      {"test's descriptor", Shell("test -e /dev/fd/" + fd + " || echo closed"),
       "closed\n"},
      {"closed standard input",
       [] {
         Program p = Shell("test -e /dev/fd/0 || echo closed");
         p.closed = 1;
         return p;
       }(),
       "closed\n"},
      {"limits",
       [] {
         Program p = Shell("ulimit -n; ulimit -v; umask");
         p.max_files = 37;
         p.max_memory = 512ull << 20;
         p.umask = 027;
         return p;
       }(),
       "37\n524288\n0027\n"},
      {"journal stream",
       [] {
         Program p = Shell(
             "exec 3>&1; [ \"$JOURNAL_STREAM\" = "
             "\"$(stat -L -c %d:%i /dev/fd/3)\" ] && echo same");
         p.journal_stream = true;
         return p;
       }(),
       "same\n"},
  };
  for (const auto& c : kCases) {
    const Outcome r = RunProgram(c.program);
    EXPECT_EQ(Visible(r.out), Visible(c.out)) << c.label << ": " << r.err;
    EXPECT_EQ(r.status, 0) << c.label;
  }
  unsetenv("QFIX_PROBE");
  close(leaked);
  if (geteuid() == 0) {
    Program p = Shell("id -u; id -g; id -G");
    p.user = 65534;
    EXPECT_EQ(RunProgram(p).out, "65534\n65534\n65534\n");
  }
}

TEST(RunProgram, AStartThatFailsSaysWhy) {
  TempDrive scratch;
  scratch.File("plain", "not a program", 0644);
  const struct {
    Program program;
    const char* said;
  } kCases[] = {
      {Command({"no-such-program-here"}), "not found"},
      {Command({scratch.Path("plain")}), "exec: Permission denied"},
      {Command({}), "not found"},
  };
  for (const auto& c : kCases) {
    const Outcome r = RunProgram(c.program);
    EXPECT_EQ(r.status, -1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A program started and watched: Running tells while it runs and when it
// has ended, and Wait then gives the status it ended with.
TEST(RunProgram, RunningTellsWhenItEnds) {
  RunningProgram slow(Shell("sleep 1; exit 3"));
  EXPECT_TRUE(slow.Running());
  while (slow.Running()) usleep(10000);
  EXPECT_EQ(slow.Wait().status, 3);
}

}  // namespace
