// The command line of build/qfix: --help and --version answer before the
// drive is opened; every argument qfix does not take is a usage error that
// touches nothing. And the line on standard error that follows "Invalid
// drive specification".
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/run_qfix.h"
#include "tests/temp_drive.h"
#include "tests/test_util.h"

namespace {

// Runs qfix with `args` after the program name and QFIX_DRIVE set to
// `drive` (unset when null); `stdout_path` sends standard output to that
// file instead of a pipe.
Outcome RunWith(const std::vector<std::string>& args, const char* drive,
                const char* stdout_path = nullptr) {
  Options o;
  o.args = args;
  o.drive = drive;
  o.stdout_path = stdout_path;
  return RunQfix(o);
}

const std::string kVersion = std::string("qfix ") + QFIX_PROJECT_VERSION + "\n";
const std::string kUsageHead = "Usage: qfix [-n | --dry-run] [--unguarded]\n";

constexpr char kRecipients[] = "addr (Full Name)\r\n";
constexpr char kPassLog[] =
    "A.TO        \r\n"
    "Old RCPT-TO: addr (Full Name) New RCPT-TO: addr\r\n"
    "Message processing completed\r\n";

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(drive_.root().empty());
    MakeQueueDirectories(drive_);
    drive_.File("VELDRANE/OUTBOX/A.TO", kRecipients);
  }
  TempDrive drive_;
};

// --help and --version, long or short, among the options: the answer on
// standard output, nothing on standard error, exit 0, and the drive as it
// was (no rewrite, no temporary file). The first of the two wins.
TEST_F(CommandLineTest, HelpAndVersionAnswerAndTouchNothing) {
  const struct {
    std::vector<std::string> args;
    bool help;  // the usage, else the version
  } kCases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--version"}, false},
      {{"-V"}, false},
      {{"--help", "--version"}, true},
      {{"--version", "--help"}, false},
      {{"-n", "--help"}, true},
      {{"--dry-run", "-V", "-h"}, false},
  };
  for (const auto& c : kCases) {
    const Outcome r = RunWith(c.args, drive_.root().c_str());
    const std::string what = c.args[0] + (c.args.size() > 1 ? " ..." : "");
    if (c.help) {
      EXPECT_EQ(r.out.compare(0, kUsageHead.size(), kUsageHead), 0)
          << what << ": " << Visible(r.out);
      EXPECT_NE(r.out.find("--version"), std::string::npos) << what;
      EXPECT_EQ(r.out.find('\r'), std::string::npos) << what;
      EXPECT_EQ(r.out.back(), '\n') << what;
    } else {
      EXPECT_EQ(Visible(r.out), Visible(kVersion)) << what;
    }
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(drive_.Read("VELDRANE/OUTBOX/A.TO"), kRecipients) << what;
    EXPECT_FALSE(drive_.Exists("VELDRANE/TEMP/TEMPXR.TO")) << what;
  }
}

// The drive is not even opened: a QFIX_DRIVE that names nothing, or none at
// all (the drive would be "/"), does not stop the answer.
TEST(CommandLine, HelpAndVersionDoNotOpenTheDrive) {
  TempDrive scratch;
  const std::string missing = scratch.Path("missing");
  for (const char* drive :
       {missing.c_str(), static_cast<const char*>(nullptr)}) {
    const Outcome version = RunWith({"--version"}, drive);
    EXPECT_EQ(Visible(version.out), Visible(kVersion));
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);
    const Outcome help = RunWith({"--help"}, drive);
    EXPECT_EQ(help.out.compare(0, kUsageHead.size(), kUsageHead), 0)
        << Visible(help.out);
    EXPECT_EQ(help.status, 0);
  }
}

// No argument, "--" alone, or --unguarded (which changes nothing for a
// file of this user's own, which the lease guards), runs the pass.
TEST_F(CommandLineTest, NoArgumentRunsThePass) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--"},
        std::vector<std::string>{"--unguarded"},
        std::vector<std::string>{"--unguarded", "--"}}) {
    drive_.File("VELDRANE/OUTBOX/A.TO", kRecipients);
    const Outcome r = RunWith(args, drive_.root().c_str());
    EXPECT_EQ(Visible(r.out), Visible(kPassLog)) << args.size();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Visible(drive_.Read("VELDRANE/OUTBOX/A.TO")),
              Visible("addr\r\n"));
  }
}

// Every other command line is a usage error: the argument named (escaped as
// in every line there) and the short usage on standard error, nothing on
// standard output, exit status 64, and the drive as it was, even when the
// rest of the line would be taken. The drive is not opened first.
TEST_F(CommandLineTest, OtherArgumentsAreUsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string named;  // the argument as standard error names it
  } kCases[] = {
      {{"ignored", "arguments"}, "ignored"},
      {{"--dry-run", "x"}, "x"},
      {{"--help", "/srv/gw"}, "/srv/gw"},
      {{"", "--version"}, ""},
      {{"--HELP"}, "--HELP"},
      {{"--helpx"}, "--helpx"},
      {{"--dry-run=yes"}, "--dry-run=yes"},
      {{"--unguarded", "x"}, "x"},
      {{"--unguarded=yes"}, "--unguarded=yes"},
      {{"--", "--unguarded"}, "--unguarded"},
      {{"-nV"}, "-nV"},
      {{"-v"}, "-v"},
      {{"-"}, "-"},
      {{"--", "-n"}, "-n"},  // an operand after "--"
      {{"/?"}, "/?"},
      {{"\x1b[2J"}, "\\x1B[2J"},
  };
  TempDrive scratch;
  const std::string missing = scratch.Path("missing");
  for (const auto& c : kCases) {
    std::string what;
    for (const std::string& a : c.args) what += "[" + a + "]";
    for (const char* drive : {drive_.root().c_str(), missing.c_str()}) {
      const Outcome r = RunWith(c.args, drive);
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(
          Visible(r.err),
          Visible("qfix: not an argument qfix takes: '" + c.named + "'\n" +
                  kUsageHead + "       qfix -h | --help | -V | --version\n"))
          << what;
      EXPECT_EQ(r.status, 64) << what;
    }
    EXPECT_EQ(drive_.Read("VELDRANE/OUTBOX/A.TO"), kRecipients) << what;
    EXPECT_FALSE(drive_.Exists("VELDRANE/TEMP/TEMPXR.TO")) << what;
  }
}

// An answer that cannot be written is a failure.
TEST(CommandLine, UnwritableAnswerFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (const char* option : {"--help", "--version"}) {
    const Outcome r = RunWith({option}, nullptr, "/dev/full");
    EXPECT_EQ(r.status, 1) << option;
  }
}

// "Invalid drive specification" on standard output, as before, and one line
// on standard error: the variable's value (every byte outside printable
// ASCII as \xNN, as in every line there) and the host's error text.
TEST(CommandLine, InvalidDriveNamesTheVariableAndTheHostError) {
  TempDrive scratch;
  scratch.File("plain", "");
  const struct {
    std::string drive;
    std::string err;
  } kCases[] = {
      {scratch.Path("missing"), "qfix: QFIX_DRIVE=" + scratch.Path("missing") +
                                    ": No such file or directory\n"},
      {scratch.Path("plain"),
       "qfix: QFIX_DRIVE=" + scratch.Path("plain") + ": Not a directory\n"},
      {scratch.Path("plain") + "/",
       "qfix: QFIX_DRIVE=" + scratch.Path("plain") + "/: Not a directory\n"},
      {scratch.Path("a\tb\n\xe9 c"),
       "qfix: QFIX_DRIVE=" + scratch.root() +
           "/a\\x09b\\x0A\\xE9 c: No such file or directory\n"},
  };
  for (const auto& c : kCases) {
    const Outcome r = RunWith({}, c.drive.c_str());
    EXPECT_EQ(Visible(r.out), Visible("\r\nInvalid drive specification\r\n"))
        << Visible(c.drive);
    EXPECT_EQ(Visible(r.err), Visible(c.err));
    EXPECT_EQ(r.status, 1) << Visible(c.drive);
  }
}

}  // namespace
