// Standard output to the journal: when JOURNAL_STREAM names standard
// output's device and inode, every line there ends with LF alone, the
// report's too; any other value, or none, keeps the CR LF bytes.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/run_qfix.h"
#include "tests/temp_drive.h"
#include "tests/test_util.h"

namespace {

// The bytes with every CR LF as LF.
std::string LfOnly(std::string bytes) {
  for (size_t at; (at = bytes.find("\r\n")) != std::string::npos;) {
    bytes.erase(at, 1);
  }
  return bytes;
}

TEST(Journal, LinesEndWithLfWhereTheStreamIsStandardOutput) {
  TempDrive drive;
  MakeQueueDirectories(drive);
  // A CR and a LF inside a line, as every log line shows them.
  const std::string recipients = "a (b)\r\nc\nd\r\n";
  const struct {
    bool journal;
    const char* value;  // JOURNAL_STREAM otherwise
    bool lf;
  } kCases[] = {
      {true, nullptr, true},          {false, nullptr, false},
      {false, "0:0", false},          {false, "", false},
      {false, "not a stream", false},
  };
  std::string crlf_log;
  for (const auto& c : kCases) {
    drive.File("VELDRANE/OUTBOX/A.TO", recipients);
    Options o;
    o.journal = c.journal;
    o.journal_stream = c.value;
    const Outcome r = RunQfix(drive, o);
    const std::string what = c.journal ? "standard output"
                             : c.value ? c.value
                                       : "unset";
    EXPECT_EQ(r.status, 0) << what;
    const std::string want =
        "A.TO        \r\n"
        "Old RCPT-TO: a (b) New RCPT-TO: a\r\n"
        "Old RCPT-TO: c\r\nd unchanged\r\n"
        "Message processing completed\r\n";
    EXPECT_EQ(Visible(r.out), Visible(c.lf ? LfOnly(want) : want)) << what;
  }
}

TEST(Journal, TheReportEndsItsLinesWithLfToo) {
  TempDrive drive;
  MakeQueueDirectories(drive);
  drive.File("VELDRANE/OUTBOX/A.TO", std::string(32767, 'x') + "\r\n");
  const Outcome plain = RunQfix(drive);
  Options o;
  o.journal = true;
  const Outcome journal = RunQfix(drive, o);
  EXPECT_NE(plain.out.find("\r\nIllegal function call in module"),
            std::string::npos);
  EXPECT_EQ(Visible(journal.out), Visible(LfOnly(plain.out)));
  EXPECT_EQ(journal.err, plain.err);
  EXPECT_EQ(journal.status, 1);
}

}  // namespace
