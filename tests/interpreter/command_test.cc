#include "platform/command.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/dos_path.h"
#include "tests/interpreter/host_faults.h"
#include "tests/posix/open_temp_drive.h"
#include "tests/temp_drive.h"
#include "tests/test_util.h"

namespace {

// An interpreter program that records how it was started: its arguments
// (NUL-separated), the signals it ignores and one variable it inherited.
const char kRecorder[] =
    "#!/bin/sh\n"
    "out=\"$QFIX_TEST_LOG\"\n"
    "printf '%s\\0' \"$0\" \"$@\" > \"$out.args\"\n"
    "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > \"$out.sig\"\n"
    "printf '%s' \"$QFIX_TEST_MARK\" > \"$out.env\"\n"
    "exit 7\n";

class ComspecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder_ = scratch_.root() + "/interp.sh";
    log_ = scratch_.root() + "/log";
    WriteFileBytes(recorder_, kRecorder);
    chmod(recorder_.c_str(), 0755);
    setenv("QFIX_TEST_LOG", log_.c_str(), 1);
    setenv("QFIX_TEST_MARK", "inherited", 1);
  }
  void TearDown() override {
    unsetenv("COMSPEC");
    unsetenv("QFIX_TEST_LOG");
    unsetenv("QFIX_TEST_MARK");
  }

  // The arguments the recorder was started with.
  std::vector<std::string> Arguments() const {
    const std::string all = ReadFileBytes(log_ + ".args");
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\0') {
        args.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    }
    return args;
  }

  TempDrive scratch_;
  std::string recorder_;
  std::string log_;
};

TEST_F(ComspecTest, CommandArrivesAsOneArgumentAfterSlashC) {
  // Shell syntax in the command does nothing: the interpreter runs in the
  // scratch directory, where a shell would have made PWNED.
  char saved_dir[4096];
  ASSERT_NE(getcwd(saved_dir, sizeof saved_dir), nullptr);
  ASSERT_EQ(chdir(scratch_.root().c_str()), 0);
  const std::string pwned = scratch_.root() + "/PWNED";
  const std::string commands[] = {
      "copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\A.TO>nul",
      "",
      "  spaced   out  ",
      "echo $(touch PWNED) `touch PWNED`; touch PWNED && x | y > z < w \"q\" "
      "'r' \\ * ?",
      "\x01\x1b[2J\x7f\x80\xff\t\r\n",
      std::string(124, 'c'),
  };
  setenv("COMSPEC", recorder_.c_str(), 1);
  for (const std::string& command : commands) {
    unlink((log_ + ".args").c_str());
    RunCommand(TextOf(command));
    // RunCommand has waited: the recorder is done.
    const std::vector<std::string> args = Arguments();
    ASSERT_EQ(args.size(), 3u) << Visible(command);
    EXPECT_EQ(args[0], recorder_);
    EXPECT_EQ(args[1], "/C");
    EXPECT_EQ(Visible(args[2]), Visible(command));
  }
  ASSERT_EQ(chdir(saved_dir), 0);
  EXPECT_FALSE(FileExists(pwned));
  EXPECT_EQ(ReadFileBytes(log_ + ".env"), "inherited");
}

// The run ignores break and broken pipes; the interpreter gets them back.
TEST_F(ComspecTest, InterpreterGetsDefaultSignals) {
  void (*old_int)(int) = signal(SIGINT, SIG_IGN);
  void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
  setenv("COMSPEC", recorder_.c_str(), 1);
  RunCommand(Literal("copy \\A \\B>nul"));
  signal(SIGINT, old_int);
  signal(SIGPIPE, old_pipe);
  const unsigned long ignored =
      std::strtoul(ReadFileBytes(log_ + ".sig").c_str(), nullptr, 16);
  EXPECT_EQ(ignored & (1ul << (SIGINT - 1)), 0u) << std::hex << ignored;
  EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0u) << std::hex << ignored;
}

// Error 5 when the interpreter cannot be started or the command cannot be
// given to it; the death tests end with 100 plus the error number.
TEST_F(ComspecTest, CannotStart) {
  const std::string plain = scratch_.root() + "/plain";
  WriteFileBytes(plain, "not a program\n");
  chmod(plain.c_str(), 0644);
  const std::string no_interpreter_line = scratch_.root() + "/noline";
  WriteFileBytes(no_interpreter_line, "touch " + scratch_.root() + "/RAN\n");
  chmod(no_interpreter_line.c_str(), 0755);
  const std::string programs[] = {
      scratch_.root() + "/missing",
      scratch_.root(),      // a directory
      plain,                // not executable
      no_interpreter_line,  // no "#!": not run through a shell either
      "sh",                 // a bare name: no search of PATH
      "",
  };
  for (const std::string& program : programs) {
    setenv("COMSPEC", program.c_str(), 1);
    EXPECT_EXIT(RunCommand(Literal("copy \\A \\B>nul")),
                ::testing::ExitedWithCode(105), "")
        << Visible(program);
  }
  EXPECT_FALSE(FileExists(scratch_.root() + "/RAN"));
  EXPECT_FALSE(FileExists(log_ + ".args"));
}

// No memory or no process slot to start the interpreter program is error
// 7; any other failure to start it, error 5.
TEST_F(ComspecTest, StartFailures) {
  setenv("COMSPEC", recorder_.c_str(), 1);
  struct {
    int error;
    int status;
  } const cases[] = {{ENOMEM, 107}, {EAGAIN, 107}, {EACCES, 105}, {EIO, 105}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          spawn_error = c.error;
          RunCommand(Literal("copy \\A \\B>nul"));
        },
        ::testing::ExitedWithCode(c.status), "")
        << "COMSPEC, error " << c.error;
  }
  EXPECT_FALSE(FileExists(log_ + ".args"));
}

// A wait that fails does not let the pass run ahead of the interpreter.
TEST_F(ComspecTest, AFailedWaitIsTriedAgain) {
  const std::string slow = scratch_.root() + "/slow.sh";
  WriteFileBytes(slow, "#!/bin/sh\nsleep 0.3\n: > \"$QFIX_TEST_LOG.done\"\n");
  chmod(slow.c_str(), 0755);
  setenv("COMSPEC", slow.c_str(), 1);
  for (int error : {EIO, EINTR}) {
    unlink((log_ + ".done").c_str());
    wait_error = error;
    RunCommand(Literal("copy \\A \\B>nul"));
    EXPECT_EQ(wait_error, 0) << "the fault was not met";
    EXPECT_TRUE(FileExists(log_ + ".done")) << "error " << error;
  }
}

TEST_F(ComspecTest, RefusedCommands) {
  setenv("COMSPEC", recorder_.c_str(), 1);
  const std::string too_long(125, 'c');
  EXPECT_EXIT(RunCommand(TextOf(too_long)), ::testing::ExitedWithCode(105), "");
  const std::string with_nul("copy \\A\0 \\B>nul", 16);
  EXPECT_EXIT(RunCommand(TextOf(with_nul)), ::testing::ExitedWithCode(105), "");
  // Without COMSPEC as well.
  unsetenv("COMSPEC");
  EXPECT_EXIT(RunCommand(TextOf(too_long)), ::testing::ExitedWithCode(105), "");
  EXPECT_EXIT(RunCommand(TextOf(with_nul)), ::testing::ExitedWithCode(105), "");
  EXPECT_FALSE(FileExists(log_ + ".args"));
}

// ---------------------------------------------------------------------------
// The built-in interpreter (COMSPEC unset)

class BuiltInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("COMSPEC");
    const std::string root = scratch_.root();
    mkdir((root + "/veldrane").c_str(), 0755);
    mkdir((root + "/veldrane/temp").c_str(), 0755);
    mkdir((root + "/veldrane/outbox").c_str(), 0755);
    ASSERT_TRUE(OpenTempDrive(scratch_));
  }
  void TearDown() override { unsetenv("QFIX_DRIVE"); }

  std::string Host(const std::string& path) const {
    return scratch_.root() + "/" + path;
  }
  // Runs the command with standard output and standard error on pipes;
  // returns what the interpreter printed, and leaves in err_ what it wrote
  // to standard error.
  std::string Run(const std::string& command) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    fflush(stdout);
    const int saved_out = dup(STDOUT_FILENO);
    const int saved_err = dup(STDERR_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[1]);
    close(err[1]);
    RunCommand(TextOf(command));
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
    err_ = Drain(err[0]);
    return Drain(out[0]);
  }
  static std::string Drain(int fd) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      got.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return got;
  }

  TempDrive scratch_;
  std::string err_;
};

const char kWriteBack[] =
    "copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\A.TO>nul";

TEST_F(BuiltInTest, CopiesTheWriteBackCommand) {
  WriteFileBytes(Host("veldrane/temp/TEMPXR.TO"), "addr\r\n");
  WriteFileBytes(Host("veldrane/outbox/a.to"), "addr (Full Name)\r\n");
  EXPECT_EQ(Run(kWriteBack), "");
  EXPECT_EQ(err_, "");
  // The host entry is matched regardless of case and replaced in place.
  EXPECT_EQ(ReadFileBytes(Host("veldrane/outbox/a.to")), "addr\r\n");
  EXPECT_FALSE(FileExists(Host("veldrane/outbox/A.TO")));
  EXPECT_EQ(ReadFileBytes(Host("veldrane/temp/TEMPXR.TO")), "addr\r\n");

  // A destination that is missing is created with its DOS name.
  EXPECT_EQ(Run("copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\"
                "new.to>nul"),
            "");
  EXPECT_EQ(ReadFileBytes(Host("veldrane/outbox/NEW.TO")), "addr\r\n");
}

// The copy's look-ups are the run's own: a twin directory that the copy
// passed over is said once in the run, not again at the run's next look-up
// of that directory.
TEST_F(BuiltInTest, TheCopysLookUpsAreTheRuns) {
  mkdir(Host("veldrane/OUTBOX").c_str(), 0755);
  WriteFileBytes(Host("veldrane/temp/TEMPXR.TO"), "addr\r\n");
  WriteFileBytes(Host("veldrane/OUTBOX/A.TO"), "addr (Full Name)\r\n");
  const std::string passed_over =
      "qfix: \\VELDRANE\\OUTBOX\\A.TO: " + Host("veldrane/outbox") +
      ": passed over: the same DOS name as OUTBOX\n";
  EXPECT_EQ(Run(kWriteBack), "");
  EXPECT_EQ(Visible(err_), Visible(passed_over));
  EXPECT_EQ(ReadFileBytes(Host("veldrane/OUTBOX/A.TO")), "addr\r\n");

  ::testing::internal::CaptureStderr();
  const char kDest[] = "\\VELDRANE\\OUTBOX\\A.TO";
  HostPath where;
  EXPECT_EQ(ResolveDosPath(kDest, sizeof kDest - 1, &where),
            PathStatus::kFound);
  if (where.dir_fd >= 0) close(where.dir_fd);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Run(kWriteBack), "");
  EXPECT_EQ(err_, "");
}

// Anything but the write-back command is refused and changes nothing; so is
// a copy the host cannot make. Nothing goes to standard output; one line on
// standard error names the recipient file and why.
TEST_F(BuiltInTest, RefusesWithOneLineOnStandardError) {
  WriteFileBytes(Host("veldrane/temp/TEMPXR.TO"), "new\r\n");
  WriteFileBytes(Host("veldrane/outbox/A.TO"), "old\r\n");
  const std::string refused =
      "qfix: the built-in interpreter: refused the command: ";
  const std::string a =
      "qfix: \\VELDRANE\\OUTBOX\\A.TO: " + Host("veldrane/outbox/A.TO") +
      ": not rewritten: ";
  const struct {
    std::string command;
    std::string err;  // empty: the refusal of the command itself
  } cases[] = {
      {"copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\A.TO", ""},
      {"copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\A.TO >nul", ""},
      {"COPY \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\A.TO>nul", ""},
      {"copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\..\\A.TO>nul", ""},
      {"copy \\veldrane\\temp\\MISSING.to \\VELDRANE\\OUTBOX\\A.TO>nul",
       a + "the copy's source \\veldrane\\temp\\MISSING.to is not found\n"},
      {"copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\NOWHERE\\A.TO>nul",
       "qfix: \\VELDRANE\\NOWHERE\\A.TO: " + Host("veldrane") +
           "/NOWHERE: not rewritten: its directory is not found\n"},
      {"copy \\veldrane\\temp \\VELDRANE\\OUTBOX\\A.TO>nul",
       a + "the copy's source \\veldrane\\temp (" + Host("veldrane/temp") +
           "): the source is not a regular file\n"},
      {"del \\VELDRANE\\OUTBOX\\A.TO", ""},
      {"echo hello", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.command), "") << Visible(c.command);
    EXPECT_EQ(Visible(err_),
              Visible(c.err.empty() ? refused + c.command + "\n" : c.err));
    EXPECT_EQ(ReadFileBytes(Host("veldrane/outbox/A.TO")), "old\r\n")
        << Visible(c.command);
  }
  EXPECT_FALSE(FileExists(Host("veldrane/A.TO")));
  EXPECT_FALSE(FileExists(Host("veldrane/NOWHERE")));

  // A read-only recipient file keeps its content.
  chmod(Host("veldrane/outbox/A.TO").c_str(), 0444);
  EXPECT_EQ(Run(kWriteBack), "");
  EXPECT_EQ(err_, a + "read-only (its owner write bit is clear)\n");
  EXPECT_EQ(ReadFileBytes(Host("veldrane/outbox/A.TO")), "old\r\n");
}

// A copy whose directory cannot be synced after the rename holds the new
// bytes, but not for sure across a power cut: the line says so, and the
// copy counts as not made.
TEST_F(BuiltInTest, AnUnsyncedRenameIsSaid) {
  WriteFileBytes(Host("veldrane/temp/TEMPXR.TO"), "new\r\n");
  WriteFileBytes(Host("veldrane/outbox/A.TO"), "old\r\n");
  fail_dir_sync = true;
  EXPECT_EQ(Run(kWriteBack), "");
  EXPECT_FALSE(fail_dir_sync) << "the fault was not met";
  fail_dir_sync = false;
  EXPECT_EQ(Visible(err_),
            Visible("qfix: \\VELDRANE\\OUTBOX\\A.TO: " +
                    Host("veldrane/outbox/A.TO") +
                    ": rewritten, but not yet for sure: its directory cannot "
                    "be synced after the rename: Input/output error\n"));
  EXPECT_EQ(ReadFileBytes(Host("veldrane/outbox/A.TO")), "new\r\n");
}

// The copy resolves both paths as every open does: one host file for one
// DOS name, and no symbolic link followed on the way to the source or to
// the destination.
TEST_F(BuiltInTest, CopyTakesOneHostNameAndFollowsNoLink) {
  WriteFileBytes(Host("veldrane/temp/TEMPXR.TO"), "new\r\n");
  WriteFileBytes(Host("veldrane/outbox/A.TO"), "upper\r\n");
  WriteFileBytes(Host("veldrane/outbox/a.to"), "lower\r\n");
  EXPECT_EQ(
      Run("copy \\veldrane\\temp\\tempxr.to \\veldrane\\outbox\\a.to>nul"), "");
  EXPECT_EQ(ReadFileBytes(Host("veldrane/outbox/A.TO")), "new\r\n");
  EXPECT_EQ(ReadFileBytes(Host("veldrane/outbox/a.to")), "lower\r\n");

  TempDrive outside;
  mkdir((outside.root() + "/outbox").c_str(), 0755);
  mkdir((outside.root() + "/temp").c_str(), 0755);
  WriteFileBytes(outside.root() + "/outbox/A.TO", "outside\r\n");
  WriteFileBytes(outside.root() + "/temp/TEMPXR.TO", "outside\r\n");
  // The destination's directory swapped for a link: nothing is written
  // there, not even the copy's new file.
  ASSERT_EQ(
      rename(Host("veldrane/outbox").c_str(), Host("veldrane/old").c_str()), 0);
  ASSERT_EQ(symlink((outside.root() + "/outbox").c_str(),
                    Host("veldrane/outbox").c_str()),
            0);
  EXPECT_EQ(Run(kWriteBack), "");
  EXPECT_EQ(ReadFileBytes(outside.root() + "/outbox/A.TO"), "outside\r\n");
  std::vector<std::string> names;
  DIR* listing = opendir((outside.root() + "/outbox").c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* e = readdir(listing)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(listing);
  EXPECT_EQ(names, std::vector<std::string>{"A.TO"});
  // The source's directory swapped for a link: the copy does not read it.
  ASSERT_EQ(unlink(Host("veldrane/outbox").c_str()), 0);
  ASSERT_EQ(
      rename(Host("veldrane/old").c_str(), Host("veldrane/outbox").c_str()), 0);
  ASSERT_EQ(
      rename(Host("veldrane/temp").c_str(), Host("veldrane/oldtemp").c_str()),
      0);
  ASSERT_EQ(symlink((outside.root() + "/temp").c_str(),
                    Host("veldrane/temp").c_str()),
            0);
  EXPECT_EQ(Run(kWriteBack), "");
  EXPECT_EQ(ReadFileBytes(Host("veldrane/outbox/A.TO")), "new\r\n");
}

}  // namespace
