// The account the host's file operations keep of the pass, for the
// built-in copy's checks.
#include "platform/posix/pass_account.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "tests/posix/open_temp_drive.h"
#include "tests/temp_drive.h"
#include "tests/test_util.h"

namespace {

// Not the pass's own names, which the interpreter's tests copy between.
constexpr char kTemp[] = "\\veldrane\\temp\\T.TMP";
constexpr char kHostTemp[] = "veldrane/temp/T.TMP";

// One step on the temporary file: the run's own, through the host's file
// operations as the pass makes them, or another program's.
struct Step {
  enum Kind {
    kEmpty,          // the run empties it
    kAppend,         // the run appends `bytes` behind its end
    kWriteAt,        // the run writes `bytes` at `at`
    kCutAt,          // the run cuts it at `at`
    kOtherAppends,   // another program appends `bytes`
    kOtherWritesAt,  // another program writes `bytes` at `at`
    kOtherReplaces,  // another file, holding the same bytes, takes its name
    kOtherRemoves,   // another program removes it
    kOtherLinks,     // a hard link to a file outside takes its name
  } kind;
  std::string bytes = "";
  uint32_t at = 0;
};

class PassAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenTempDrive(drive_));
    drive_.Sub("veldrane/temp");
    drive_.Sub("veldrane/outbox");
  }
  void TearDown() override { unsetenv("QFIX_DRIVE"); }

  HostHandle Open(OpenPurpose purpose) {
    return HostOpen(TextOf(kTemp), purpose, nullptr);
  }
  void Apply(const Step& s) {
    const std::string host = drive_.Path(kHostTemp);
    switch (s.kind) {
      case Step::kEmpty:
        HostClose(Open(OpenPurpose::kCreate), nullptr);
        break;
      case Step::kAppend: {
        const HostHandle h = Open(OpenPurpose::kAppend);
        HostSeek(h, HostSize(h, nullptr), nullptr);
        HostWrite(h, s.bytes.data(), static_cast<uint16_t>(s.bytes.size()),
                  nullptr);
        HostClose(h, nullptr);
        break;
      }
      case Step::kWriteAt:
      case Step::kCutAt: {
        const HostHandle h = Open(OpenPurpose::kAppend);
        HostSeek(h, s.at, nullptr);
        if (s.kind == Step::kCutAt) {
          HostTruncate(h, nullptr);
        } else {
          HostWrite(h, s.bytes.data(), static_cast<uint16_t>(s.bytes.size()),
                    nullptr);
        }
        HostClose(h, nullptr);
        break;
      }
      case Step::kOtherAppends: {
        const int fd = open(host.c_str(), O_WRONLY | O_APPEND);
        ASSERT_EQ(write(fd, s.bytes.data(), s.bytes.size()),
                  static_cast<ssize_t>(s.bytes.size()));
        close(fd);
        break;
      }
      case Step::kOtherWritesAt: {
        const int fd = open(host.c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, s.bytes.data(), s.bytes.size(), s.at),
                  static_cast<ssize_t>(s.bytes.size()));
        close(fd);
        break;
      }
      case Step::kOtherReplaces:
        WriteFileBytes(host + ".new", ReadFileBytes(host));
        ASSERT_EQ(rename((host + ".new").c_str(), host.c_str()), 0);
        break;
      case Step::kOtherRemoves:
        ASSERT_EQ(unlink(host.c_str()), 0);
        break;
      case Step::kOtherLinks:
        WriteFileBytes(outside_.Path("KEEP"), ReadFileBytes(host));
        ASSERT_EQ(unlink(host.c_str()), 0);
        ASSERT_EQ(link(outside_.Path("KEEP").c_str(), host.c_str()), 0);
        break;
    }
  }

  TempDrive drive_;
  TempDrive outside_;
};

// Whether the account, after the steps, still vouches for the temporary
// file as the run's own: the very file, holding the length and sum of what
// the run wrote there and nothing else. That is what the copy requires.
TEST_F(PassAccountTest, FollowsWhatTheRunWroteAndNothingElse) {
  using S = Step;
  const std::string line = "who@example.org\r\n";
  const std::string long_line(1000, 'x');
  const struct {
    const char* what;
    std::vector<Step> steps;
    bool own;  // vouched for
  } cases[] = {
      {"emptied only", {{S::kEmpty}}, true},
      {"lines appended",
       {{S::kEmpty}, {S::kAppend, line}, {S::kAppend, "a"}, {S::kAppend, line}},
       true},
      {"long and empty writes",
       {{S::kEmpty}, {S::kAppend, long_line}, {S::kAppend, ""}},
       true},
      {"cut at its end",
       {{S::kEmpty}, {S::kAppend, line}, {S::kCutAt, "", 17}},
       true},
      {"cut short",
       {{S::kEmpty}, {S::kAppend, line}, {S::kCutAt, "", 3}},
       false},
      {"a write before its end",
       {{S::kEmpty}, {S::kAppend, line}, {S::kWriteAt, "X", 2}},
       false},
      {"lengthened by another program",
       {{S::kEmpty}, {S::kAppend, line}, {S::kOtherAppends, "x"}},
       false},
      {"overwritten in place by another program",
       {{S::kEmpty}, {S::kAppend, line}, {S::kOtherWritesAt, "X", 2}},
       false},
      {"lengthened, then appended to by the run",
       {{S::kEmpty}, {S::kOtherAppends, "x"}, {S::kAppend, line}},
       false},
      {"another file under its name",
       {{S::kEmpty},
        {S::kAppend, line},
        {S::kOtherReplaces},
        {S::kAppend, "a"}},
       false},
      {"removed, and made anew by the next line",
       {{S::kEmpty}, {S::kAppend, line}, {S::kOtherRemoves}, {S::kAppend, "a"}},
       false},
      {"a hard link in its place",
       {{S::kEmpty}, {S::kAppend, line}, {S::kOtherLinks}, {S::kAppend, "a"}},
       false},
      {"emptied again after it was lost",
       {{S::kEmpty},
        {S::kOtherAppends, "x"},
        {S::kAppend, line},
        {S::kEmpty},
        {S::kAppend, line}},
       true},
  };
  for (const auto& c : cases) {
    for (const Step& s : c.steps) Apply(s);
    const WrittenFile* w = FindWrittenFile(kTemp, sizeof kTemp - 1);
    ASSERT_NE(w, nullptr) << c.what;
    const std::string bytes = ReadFileBytes(drive_.Path(kHostTemp));
    ByteSum sum;
    sum.Add(bytes.data(), bytes.size());
    struct stat st;
    ASSERT_EQ(stat(drive_.Path(kHostTemp).c_str(), &st), 0);
    EXPECT_EQ(w->own && w->ino == st.st_ino && w->length == bytes.size() &&
                  w->sum.Value() == sum.Value(),
              c.own)
        << c.what << ": own " << w->own << ", length " << w->length << " of "
        << bytes.size();
  }
  // The file outside the drive kept its bytes: the link was never written.
  EXPECT_EQ(ReadFileBytes(outside_.Path("KEEP")), line);
  // One DOS path in either case; another path has no account.
  for (const std::string other :
       {"\\VELDRANE\\TEMP\\t.tmp", "\\VELDRANE\\T.TMP"}) {
    EXPECT_EQ(FindWrittenFile(other.data(), other.size()) != nullptr,
              other.size() == 20)
        << other;
  }
}

// An append open's look at the last bytes of the temporary file (as far
// back as text_file.cc's look for a Ctrl-Z, and beyond it) gives the bytes
// the file holds, or the account no longer vouches for the file: the copy
// then leaves it. The run's own writes of every size, a Ctrl-Z among them
// as the text kept behind one is appended, are read back as they are.
TEST_F(PassAccountTest, AppendLookGivesTheFileBytesOrNoAccount) {
  using S = Step;
  const std::string line = "who@example.org\r\n";
  const std::string kept = std::string("\x1A") + "behind\x1A" + "end";
  const struct {
    const char* what;
    std::vector<Step> steps;
    bool own;
  } cases[] = {
      {"emptied only", {{S::kEmpty}}, true},
      {"one short line", {{S::kEmpty}, {S::kAppend, line}}, true},
      {"many short lines",
       {{S::kEmpty}, {S::kAppend, line}, {S::kAppend, "a\r\n"},
        {S::kAppend, std::string(100, 'b')}, {S::kAppend, line},
        {S::kAppend, std::string(127, 'c')}, {S::kAppend, "d"},
        {S::kAppend, line}, {S::kAppend, ""}, {S::kAppend, line}},
       true},
      {"long lines",
       {{S::kEmpty}, {S::kAppend, std::string(128, 'x')},
        {S::kAppend, std::string(3000, 'y')}, {S::kAppend, line}},
       true},
      {"text kept behind a Ctrl-Z",
       {{S::kEmpty}, {S::kAppend, line}, {S::kAppend, kept}},
       true},
      {"cut at its end",
       {{S::kEmpty}, {S::kAppend, line}, {S::kCutAt, "", 17}},
       true},
      {"cut short by the run",
       {{S::kEmpty}, {S::kAppend, line}, {S::kCutAt, "", 3}},
       false},
      {"lengthened by another program",
       {{S::kEmpty}, {S::kAppend, line}, {S::kOtherAppends, "\x1A"}},
       false},
      {"a Ctrl-Z written in place by another program",
       {{S::kEmpty}, {S::kAppend, line}, {S::kOtherWritesAt, "\x1A", 15}},
       false},
      {"another file under its name",
       {{S::kEmpty}, {S::kAppend, line}, {S::kOtherReplaces}},
       false},
      {"emptied again after it was lost",
       {{S::kEmpty}, {S::kOtherAppends, "x"}, {S::kEmpty},
        {S::kAppend, line}},
       true},
  };
  const std::string host = drive_.Path(kHostTemp);
  for (const auto& c : cases) {
    for (const Step& s : c.steps) Apply(s);
    const std::string bytes = ReadFileBytes(host);
    for (uint32_t back : {0u, 1u, 17u, 127u, 128u, 129u, 4000u}) {
      if (back > bytes.size()) continue;
      const HostHandle h = Open(OpenPurpose::kAppend);
      const uint32_t size = HostSize(h, nullptr);
      ASSERT_EQ(size, bytes.size()) << c.what;
      HostSeek(h, size - back, nullptr);
      char got[4096];
      const uint16_t n = HostRead(h, got, sizeof got, nullptr);
      HostClose(h, nullptr);
      const WrittenFile* w = FindWrittenFile(kTemp, sizeof kTemp - 1);
      ASSERT_NE(w, nullptr) << c.what;
      ByteSum sum;
      sum.Add(bytes.data(), bytes.size());
      const bool vouched = w->own && w->length == bytes.size() &&
                           w->sum.Value() == sum.Value();
      EXPECT_EQ(vouched, c.own) << c.what << ", " << back << " back";
      if (vouched) {
        EXPECT_EQ(std::string(got, n), bytes.substr(size - back))
            << c.what << ", " << back << " back";
      }
    }
  }
}

// The recipient file read: the host entry its open used, and its identity
// at that open, for the DOS path it was opened by.
TEST_F(PassAccountTest, KeepsTheFileReadAndItsIdentity) {
  drive_.File("veldrane/outbox/r.to", "a (b)\r\n");
  const std::string dos = "\\VELDRANE\\OUTBOX\\R.TO";
  const HostHandle h = HostOpen(TextOf(dos), OpenPurpose::kRead, nullptr);
  HostClose(h, nullptr);
  struct stat st;
  ASSERT_EQ(stat(drive_.Path("veldrane/outbox/r.to").c_str(), &st), 0);
  const ReadFile* read = FindReadFile("\\veldrane\\outbox\\r.to", 21);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->dir_host, "veldrane/outbox");
  EXPECT_EQ(read->name, "r.to");
  EXPECT_TRUE(SameFile(read->file, IdentityOf(st)));
  EXPECT_EQ(FindReadFile("\\VELDRANE\\OUTBOX\\B.TO", 21), nullptr);
  // Opening the temporary file leaves the record of the file read.
  HostClose(Open(OpenPurpose::kCreate), nullptr);
  EXPECT_NE(FindReadFile(dos.data(), dos.size()), nullptr);
}

// The sum does not depend on how the bytes are split, and tells runs of
// bytes apart that differ in one byte, in their order or by trailing NULs.
TEST(ByteSum, SameHoweverSplitAndTellsBytesApart) {
  std::string all;
  for (int i = 0; i < 40; ++i) all += static_cast<char>(i * 37);
  ByteSum whole;
  whole.Add(all.data(), all.size());
  for (size_t a = 0; a <= all.size(); ++a) {
    for (size_t b = a; b <= all.size(); b += 3) {
      ByteSum split;
      split.Add(all.data(), a);
      split.Add(all.data() + a, b - a);
      split.Add(all.data() + b, all.size() - b);
      ASSERT_EQ(split.Value(), whole.Value()) << a << " " << b;
    }
  }
  const auto sum = [](const std::string& s) {
    ByteSum sum;
    sum.Add(s.data(), s.size());
    return sum.Value();
  };
  const std::string differ[][2] = {
      {"ab", "ba"},
      {"", std::string(1, '\0')},
      {"abc", std::string("abc\0", 4)},
      {std::string(8, '\0'), std::string(9, '\0')},
      {"12345678abcdefgh", "abcdefgh12345678"},
      // The top bit of the last byte of two words.
      {"1234567A1234567A",
       "1234567\xC1"
       "1234567\xC1"},
  };
  for (const auto& d : differ) {
    EXPECT_NE(sum(d[0]), sum(d[1])) << Visible(d[0]) << " " << Visible(d[1]);
  }
}

}  // namespace
