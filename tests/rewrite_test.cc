#include "queue/rewrite.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fake_platform.h"
#include "tests/test_util.h"

namespace {

struct Case {
  const char* line;
  const char* out;
  const char* log;
};

const std::string kOld = "Old RCPT-TO: ";

// Each case: the line, the line written back, and the log line.
const Case kCases[] = {
    // Comments cut
    {"addr (Full Name)", "addr",
     "Old RCPT-TO: addr (Full Name) New RCPT-TO: addr"},
    {"(Full Name) addr", "addr",
     "Old RCPT-TO: (Full Name) addr New RCPT-TO: addr"},
    {"alpha (beta) gamma", "alphagamma",
     "Old RCPT-TO: alpha (beta) gamma New RCPT-TO: alphagamma"},
    {"alpha(beta)gamma", "alphagamma",
     "Old RCPT-TO: alpha(beta)gamma New RCPT-TO: alphagamma"},
    // Only the first "(" and the first ")" count
    {"one (two) three (four) five", "onethree (four) five",
     "Old RCPT-TO: one (two) three (four) five New RCPT-TO: onethree (four) "
     "five"},
    {"one (two (three) four) five", "onefour) five",
     "Old RCPT-TO: one (two (three) four) five New RCPT-TO: onefour) five"},
    {"((a))", ")", "Old RCPT-TO: ((a)) New RCPT-TO: )"},
    {"(a)(b)c", "(b)c", "Old RCPT-TO: (a)(b)c New RCPT-TO: (b)c"},
    // The cut ends at the first ")" behind the first "("; a ")" before it
    // is text, and a line with none behind it is unchanged
    {"x) y (z", "x) y (z", "Old RCPT-TO: x) y (z unchanged"},
    {"a)(b", "a)(b", "Old RCPT-TO: a)(b unchanged"},
    {"1) alice@example.com (Alice)", "1) alice@example.com",
     "Old RCPT-TO: 1) alice@example.com (Alice) New RCPT-TO: 1) "
     "alice@example.com"},
    {":-) bob (Bob)", ":-) bob",
     "Old RCPT-TO: :-) bob (Bob) New RCPT-TO: :-) bob"},
    {"a) b (c) d", "a) bd", "Old RCPT-TO: a) b (c) d New RCPT-TO: a) bd"},
    {")(a)", ")", "Old RCPT-TO: )(a) New RCPT-TO: )"},
    // Each piece between LFs on its own, joined again by its LFs
    {"a (A\nb (B)\nc\n", "a (A\nb\nc\n",
     "Old RCPT-TO: a (A\nb (B)\nc\n New RCPT-TO: a (A\nb\nc\n"},
    {"a (x)\nb (y)", "a\nb", "Old RCPT-TO: a (x)\nb (y) New RCPT-TO: a\nb"},
    {"(x)\n(y)\n", "\n\n", "Old RCPT-TO: (x)\n(y)\n New RCPT-TO: \n\n"},
    {" a (x) \n b ", "a\n b ", "Old RCPT-TO:  a (x) \n b  New RCPT-TO: a\n b "},
    {"a\nb (", "a\nb (", "Old RCPT-TO: a\nb ( unchanged"},
    {"a (b\nc) d", "a (b\nc) d", "Old RCPT-TO: a (b\nc) d unchanged"},
    {"\n", "\n", "Old RCPT-TO: \n unchanged"},
    // Empty results keep the trailing blank of the log text
    {"()", "", "Old RCPT-TO: () New RCPT-TO: "},
    {"   (only a comment)   ", "",
     "Old RCPT-TO:    (only a comment)    New RCPT-TO: "},
    // Unchanged lines
    {"a (b", "a (b", "Old RCPT-TO: a (b unchanged"},
    {"a) b", "a) b", "Old RCPT-TO: a) b unchanged"},
    {"addr", "addr", "Old RCPT-TO: addr unchanged"},
    {"", "", "Old RCPT-TO:  unchanged"},
    {"   ", "   ", "Old RCPT-TO:     unchanged"},
    {"(((", "(((", "Old RCPT-TO: ((( unchanged"},
    {")))", ")))", "Old RCPT-TO: ))) unchanged"},
    {" \taddr\t ", " \taddr\t ", "Old RCPT-TO:  \taddr\t  unchanged"},
    // Trimming: only spaces at the two ends of each part
    {"\tleft (c) right\t", "\tleftright\t",
     "Old RCPT-TO: \tleft (c) right\t New RCPT-TO: \tleftright\t"},
    {"a\t (c) \tb", "a\t\tb", "Old RCPT-TO: a\t (c) \tb New RCPT-TO: a\t\tb"},
    {"  a  b  (c)  d  e  ", "a  bd  e",
     "Old RCPT-TO:   a  b  (c)  d  e   New RCPT-TO: a  bd  e"},
    {"(c)    ", "", "Old RCPT-TO: (c)     New RCPT-TO: "},
    {"addr (", "addr (", "Old RCPT-TO: addr ( unchanged"},
    {"x)", "x)", "Old RCPT-TO: x) unchanged"},
    {"u@h (N)", "u@h", "Old RCPT-TO: u@h (N) New RCPT-TO: u@h"},
};

TEST(RewriteRecipient, Table) {
  for (const Case& c : kCases) {
    fake::Reset();
    const std::string line = c.line;
    const Rewritten r = RewriteRecipient(TextOf(line));
    EXPECT_EQ(Visible(Str(r.outLine)), Visible(c.out))
        << "line: " << Visible(line);
    EXPECT_EQ(Visible(Str(r.logLine)), Visible(c.log))
        << "line: " << Visible(line);
  }
}

TEST(RewriteRecipient, BytesAreNotInterpreted) {
  fake::Reset();
  const std::string line("\x00\xFF (\x1A) \x80\r\n", 10);
  const Rewritten r = RewriteRecipient(TextOf(line));
  EXPECT_EQ(Visible(Str(r.outLine)),
            Visible(std::string("\x00\xFF\x80\r\n", 5)));
}

// The log line is the longest text the rule builds: an unchanged line adds
// 23 characters, a rewritten one 27 and its outLine.
TEST(RewriteRecipient, LogLineLimit) {
  struct Limit {
    std::string line;
    bool fits;
  };
  const Limit kLimits[] = {
      {std::string(32767 - 23, 'a'), true},
      {std::string(32767 - 22, 'a'), false},
      // 27 + 2n + 2 ("()" at the end, outLine = the n letters)
      {std::string(16369, 'a') + "()", true},
      {std::string(16370, 'a') + "()", false},
  };
  for (const Limit& l : kLimits) {
    fake::Reset();
    try {
      const Rewritten r = RewriteRecipient(TextOf(l.line));
      EXPECT_TRUE(l.fits) << "length " << l.line.size();
      EXPECT_EQ(r.logLine.length, kTextMax) << "length " << l.line.size();
    } catch (const Fatal& f) {
      EXPECT_FALSE(l.fits) << "length " << l.line.size();
      EXPECT_EQ(f.code, ErrorCode::kIllegalFunctionCall);
      EXPECT_EQ(f.module, Module::kQfix);
    }
  }
}

TEST(RewriteRecipient, OutOfStringSpace) {
  fake::Reset().string_space = 100;
  // 40 bytes for outLine, then 107 for the log line: more than 100.
  const std::string line = std::string(40, 'a') + "()";
  try {
    RewriteRecipient(TextOf(line));
    ADD_FAILURE() << "outLine and logLine of 147 bytes fitted in 100";
  } catch (const Fatal& f) {
    EXPECT_EQ(f.code, ErrorCode::kOutOfStringSpace);
  }
}

}  // namespace
