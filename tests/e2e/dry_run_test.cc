// `qfix --dry-run`: the log of the run, byte for byte, for the files as they
// stand, and the drive left exactly as it was; no hold, so it runs beside a
// run that holds the drive. It ends with the run's status where it can
// meet what the run meets, and the table shows where it cannot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tests/e2e/run_qfix.h"
#include "tests/temp_drive.h"
#include "tests/test_util.h"

namespace {

// Everything a run could change on the drive: each entry's kind, mode,
// size, modification time (to the nanosecond) and a file's bytes.
std::map<std::string, std::string> Snapshot(const TempDrive& drive) {
  std::map<std::string, std::string> seen;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(drive.root())) {
    struct stat st;
    const std::string path = e.path().string();
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + " " +
                       std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) what += " " + ReadFileBytes(path);
    seen[path.substr(drive.root().size())] = what;
  }
  return seen;
}

Outcome Preview(const TempDrive& drive, const char* option = "--dry-run") {
  Options o;
  o.args = {option};
  return RunQfix(drive, o);
}

class DryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(drive_.root().empty());
    MakeQueueDirectories(drive_);
  }
  TempDrive drive_;
};

// Files of every kind of line: the preview prints what the run then
// prints, and the drive (a stale temporary file from a failed run
// included) is as it was, with nothing made beside it.
TEST_F(DryRunTest, PrintsTheRunsLogAndChangesNothing) {
  drive_.File("VELDRANE/OUTBOX/A.TO", "addr (Full Name)\r\nplain\r\n");
  drive_.File("VELDRANE/OUTBOX/B.TO",
              std::string("x\ny (z)\r\n\0w (v)\r\n\x1a tail", 22));
  drive_.File("VELDRANE/OUTBOX/C.TO", "");
  drive_.File("VELDRANE/TEMP/TEMPXR.TO", "left by a failed run\r\n");
  const auto before = Snapshot(drive_);
  // B.TO's tail behind its Ctrl-Z is kept, and the preview says so as the
  // run does.
  const std::string kept =
      "qfix: \\VELDRANE\\OUTBOX\\B.TO: " + drive_.Path("VELDRANE/OUTBOX/B.TO") +
      ": text behind an end-of-file mark (Ctrl-Z) kept "
      "as it was, not cleaned\n";
  for (const char* option : {"--dry-run", "-n"}) {
    const Outcome preview = Preview(drive_, option);
    EXPECT_EQ(preview.status, 0) << option;
    EXPECT_EQ(preview.err, kept) << option;
    EXPECT_EQ(Snapshot(drive_), before) << option;
    EXPECT_NE(preview.out.find("Old RCPT-TO: addr (Full Name) New RCPT-TO: "
                               "addr\r\n"),
              std::string::npos)
        << Visible(preview.out);
  }
  const Outcome preview = Preview(drive_);
  const Outcome run = RunQfix(drive_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Visible(preview.out), Visible(run.out));
  EXPECT_EQ(preview.err, run.err);
  EXPECT_NE(Snapshot(drive_), before);  // the run did change it
}

// A run that holds the drive does not stop a preview, nor does the preview
// keep a run out.
TEST_F(DryRunTest, NeedsNoHold) {
  drive_.File("VELDRANE/OUTBOX/A.TO", "a (b)\r\n");
  const int held =
      open(drive_.Path("VELDRANE/TEMP").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const Outcome preview = Preview(drive_);
  EXPECT_EQ(Visible(preview.out),
            Visible("A.TO        \r\nOld RCPT-TO: a (b) New RCPT-TO: a\r\n"
                    "Message processing completed\r\n"));
  EXPECT_EQ(preview.status, 0);
  EXPECT_EQ(RunQfix(drive_).status, 75);
  close(held);
  EXPECT_EQ(drive_.Read("VELDRANE/OUTBOX/A.TO"), "a (b)\r\n");
}

// What the preview meets as the run does (same log or report, same lines
// on standard error, same status), and the reports of writing that it
// cannot meet: there it goes through to the end.
TEST_F(DryRunTest, EndsAsTheRunWhereItCanTell) {
  const struct {
    const char* what;
    std::function<void(const TempDrive&)> make;
    int preview_status;
    int run_status;  // the same log and lines on standard error when equal
  } kCases[] = {
      {"no outbox",
       [](const TempDrive& d) { rmdir(d.Path("VELDRANE/OUTBOX").c_str()); }, 66,
       66},
      {"more files than a table holds, taken in batches",
       [](const TempDrive& d) {
         for (int i = 0; i < 257; ++i) {
           d.File("VELDRANE/OUTBOX/F" + std::to_string(i) + ".TO", "a (b)\r\n");
         }
       },
       0, 0},
      {"a name passed over",
       [](const TempDrive& d) {
         d.File("VELDRANE/OUTBOX/A.TO", "a (b)\r\n");
         d.File("VELDRANE/OUTBOX/recipients.to", "a (b)\r\n");
       },
       2, 2},
      {"a line too long",
       [](const TempDrive& d) {
         d.File("VELDRANE/OUTBOX/A.TO", std::string(32767, 'x') + "\r\n");
       },
       1, 1},
      {"no temporary directory",
       [](const TempDrive& d) {
         rmdir(d.Path("VELDRANE/TEMP").c_str());
         d.File("VELDRANE/OUTBOX/A.TO", "a (b)\r\n");
       },
       1, 1},
      {"a subdirectory queued",
       [](const TempDrive& d) { d.Dir("VELDRANE/OUTBOX/X.TO"); }, 1, 1},
      // Reports of writing, and a failed copy: the preview cannot tell.
      {"a read-only temporary file",
       [](const TempDrive& d) {
         d.File("VELDRANE/OUTBOX/A.TO", "a (b)\r\n");
         d.File("VELDRANE/TEMP/TEMPXR.TO", "", 0444);
       },
       0, 1},
      {"a read-only recipient file",
       [](const TempDrive& d) {
         d.File("VELDRANE/OUTBOX/A.TO", "a (b)\r\n", 0444);
       },
       0, 2},
  };
  for (const auto& c : kCases) {
    TempDrive drive;
    MakeQueueDirectories(drive);
    c.make(drive);
    const auto before = Snapshot(drive);
    const Outcome preview = Preview(drive);
    EXPECT_EQ(preview.status, c.preview_status) << c.what;
    EXPECT_EQ(Snapshot(drive), before) << c.what;
    const Outcome run = RunQfix(drive);
    EXPECT_EQ(run.status, c.run_status) << c.what;
    if (c.preview_status == c.run_status) {
      EXPECT_EQ(Visible(preview.out), Visible(run.out)) << c.what;
      EXPECT_EQ(preview.err, run.err) << c.what;
    } else {
      EXPECT_EQ(preview.err, "") << c.what;
      EXPECT_NE(preview.out.find("Message processing completed\r\n"),
                std::string::npos)
          << c.what;
    }
  }
}

}  // namespace
