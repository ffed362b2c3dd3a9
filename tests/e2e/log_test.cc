// The log on standard output that could not be written whole: a full
// device, a pipe whose reader has gone (`qfix | head -1`). The pass never
// stops for its log: every recipient file is rewritten as ever; the run
// then says on standard error how many lines of the log were lost and why,
// and ends with status 74, unless a report or a missing outbox has a status
// of its own.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tests/e2e/run_qfix.h"
#include "tests/temp_drive.h"
#include "tests/test_util.h"

namespace {

// Runs `pipeline` under bash with $Q the program and QFIX_DRIVE the drive;
// its standard error is the program's.
Outcome RunPipeline(const TempDrive& drive, const std::string& pipeline) {
  Program p;
  p.argv = {"bash", "-c", pipeline, "pipeline", QFIX_BINARY};
  p.env = EnvWithout({"QFIX_DRIVE", "COMSPEC", "JOURNAL_STREAM"});
  p.env.push_back("QFIX_DRIVE=" + drive.root());
  return RunProgram(p);
}

// A queue of `files` recipient files of `lines` lines each, the log of
// which is 2 + 44 * lines bytes a file.
void Queue(const TempDrive& drive, int files, int lines) {
  MakeQueueDirectories(drive);
  std::string bytes;
  for (int i = 0; i < lines; ++i) bytes += "a (comment)\r\n";
  for (int f = 0; f < files; ++f) {
    drive.File("VELDRANE/OUTBOX/F" + std::to_string(f) + ".TO", bytes);
  }
}

bool AllRewritten(const TempDrive& drive, int files, int lines) {
  std::string want;
  for (int i = 0; i < lines; ++i) want += "a\r\n";
  for (int f = 0; f < files; ++f) {
    if (drive.Read("VELDRANE/OUTBOX/F" + std::to_string(f) + ".TO") != want) {
      return false;
    }
  }
  return !drive.Exists("VELDRANE/TEMP/TEMPXR.TO");
}

TEST(LogNotWrittenWhole, EveryFileIsProcessedAndTheRunSaysSo) {
  const struct {
    const char* label;
    int files, lines;
    const char* pipeline;  // with $1 the program
    const char* err;       // what standard error holds
    int status;
  } kCases[] = {
      // Each file gives its echo, its lines; the run its last line.
      {"a full device", 3, 2, "exec \"$1\" >/dev/full",
       "qfix: standard output: No space left on device: 10 of 10 lines of the "
       "log not written\n",
       74},
      // 40 files of 100 lines: 176 KB of log, more than the pipe holds when
      // head has gone; head itself takes the first line.
      {"a pipe whose reader has gone", 40, 100,
       "\"$1\" | head -1 >/dev/null; exit ${PIPESTATUS[0]}",
       "qfix: standard output: Broken pipe: ", 74},
      {"a log written whole", 3, 2, "exec \"$1\" >/dev/null", "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDrive drive;
    Queue(drive, c.files, c.lines);
    const Outcome r = RunPipeline(drive, c.pipeline);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.compare(0, strlen(c.err), c.err), 0) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find(" lines of the log not written\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    EXPECT_TRUE(AllRewritten(drive, c.files, c.lines));
  }
}

// The log's status takes the place of a file left as it was (2), whose own
// line still names it; a missing outbox (66) and a report (1) keep theirs,
// with the log's line after their own.
TEST(LogNotWrittenWhole, OtherStatusesBesideIt) {
  TempDrive left;
  Queue(left, 2, 1);
  left.File("VELDRANE/OUTBOX/R.TO", "r (x)\r\n", 0444);
  Outcome r = RunPipeline(left, "exec \"$1\" >/dev/full");
  EXPECT_EQ(r.status, 74);
  EXPECT_NE(r.err.find("R.TO: not rewritten"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("qfix: standard output: No space left on device: 7 of "
                       "7 lines of the log not written\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(left.Read("VELDRANE/OUTBOX/R.TO"), "r (x)\r\n");

  TempDrive no_outbox;
  no_outbox.Dir("VELDRANE");
  r = RunPipeline(no_outbox, "exec \"$1\" >/dev/full");
  EXPECT_EQ(r.status, 66);
  EXPECT_NE(r.err.find("no outbox to look at"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 of 1 line of the log not written\n"),
            std::string::npos)
      << r.err;

  // The directory X.TO: its echo, then the report.
  TempDrive directory;
  MakeQueueDirectories(directory);
  directory.Dir("VELDRANE/OUTBOX/X.TO");
  r = RunPipeline(directory, "exec \"$1\" >/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("X.TO"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("qfix: standard output: No space left on device: 1 of "
                       "1 line of the log not written\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
