#include "platform/posix/pass_account.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the pass does to the temporary file, one step a line, and whether
// the account still takes the file for the run's own afterwards.
struct Step {
  enum Kind { kEmpty, kAppendOpen, kWrite, kCut, kClose } kind;
  int fd;
  long long at;       // the inode for opens, the position for writes and cuts
  std::string bytes;  // written; for an append open, its size as bytes
};

constexpr char kTemp[] = "\\veldrane\\temp\\TEMPXR.to";

void Apply(const Step& s) {
  const size_t n = sizeof kTemp - 1;
  switch (s.kind) {
    case Step::kEmpty:
      NoteEmptied(kTemp, n, s.fd, 1, static_cast<ino_t>(s.at));
      break;
    case Step::kAppendOpen:
      NoteAppendOpen(kTemp, n, s.fd, 1, static_cast<ino_t>(s.at),
                     s.bytes.size());
      break;
    case Step::kWrite:
      NoteWritten(s.fd, static_cast<off_t>(s.at), s.bytes.data(),
                  s.bytes.size());
      break;
    case Step::kCut:
      NoteCut(s.fd, static_cast<off_t>(s.at));
      break;
    case Step::kClose:
      NoteClosed(s.fd);
      break;
  }
}

TEST(PassAccount, FollowsWhatTheRunWrote) {
  using S = Step;
  const std::string five(5, 'x');
  const struct {
    const char* what;
    std::vector<Step> steps;
    bool own;
    std::string bytes;  // what the run wrote, when own
  } cases[] = {
      {"two lines",
       {{S::kEmpty, 5, 7, ""},
        {S::kClose, 5, 0, ""},
        {S::kAppendOpen, 6, 7, ""},
        {S::kWrite, 6, 0, "ab\r\n"},
        {S::kClose, 6, 0, ""},
        {S::kAppendOpen, 6, 7, "ab\r\n"},
        {S::kWrite, 6, 4, "c\r\n"},
        {S::kCut, 6, 7, ""},
        {S::kClose, 6, 0, ""}},
       true,
       "ab\r\nc\r\n"},
      {"another file under its name",
       {{S::kEmpty, 5, 7, ""},
        {S::kClose, 5, 0, ""},
        {S::kAppendOpen, 6, 8, ""}},
       false,
       ""},
      {"lengthened by another program",
       {{S::kEmpty, 5, 7, ""},
        {S::kClose, 5, 0, ""},
        {S::kAppendOpen, 6, 7, five}},
       false,
       ""},
      {"a write elsewhere than behind the last",
       {{S::kEmpty, 5, 7, ""}, {S::kWrite, 5, 0, "ab"}, {S::kWrite, 5, 1, "c"}},
       false,
       ""},
      {"cut short",
       {{S::kEmpty, 5, 7, ""}, {S::kWrite, 5, 0, "ab"}, {S::kCut, 5, 1, ""}},
       false,
       ""},
      {"a closed descriptor's number reused",
       {{S::kEmpty, 5, 7, ""},
        {S::kClose, 5, 0, ""},
        {S::kWrite, 5, 3, "elsewhere"}},
       true,
       ""},
      {"emptied again",
       {{S::kEmpty, 5, 7, ""},
        {S::kAppendOpen, 6, 8, ""},
        {S::kEmpty, 5, 9, ""},
        {S::kWrite, 5, 0, "z"}},
       true,
       "z"},
  };
  for (const auto& c : cases) {
    for (const Step& s : c.steps) Apply(s);
    WrittenFile w;
    ASSERT_TRUE(FindWrittenFile(kTemp, sizeof kTemp - 1, &w)) << c.what;
    EXPECT_EQ(w.own, c.own) << c.what;
    if (c.own) {
      EXPECT_EQ(w.length, c.bytes.size()) << c.what;
      EXPECT_EQ(w.sum, AddToSum(kSumStart, c.bytes.data(), c.bytes.size()))
          << c.what;
    }
    for (int fd : {5, 6}) NoteClosed(fd);
  }
  // The path is one DOS path in either case; another is not this one.
  WrittenFile w;
  EXPECT_TRUE(FindWrittenFile("\\VELDRANE\\TEMP\\tempxr.TO", 24, &w));
  EXPECT_FALSE(FindWrittenFile("\\VELDRANE\\TEMP\\OTHER.TO", 23, &w));
}

// The sum does not depend on how the bytes are split.
TEST(PassAccount, SumIsTheSameHoweverSplit) {
  const std::string all = "one\r\ntwo\r\nthree\r\n";
  for (size_t cut = 0; cut <= all.size(); ++cut) {
    const uint64_t split = AddToSum(AddToSum(kSumStart, all.data(), cut),
                                    all.data() + cut, all.size() - cut);
    EXPECT_EQ(split, AddToSum(kSumStart, all.data(), all.size())) << cut;
  }
  EXPECT_NE(AddToSum(kSumStart, "ab", 2), AddToSum(kSumStart, "ba", 2));
}

}  // namespace
