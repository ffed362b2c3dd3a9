// The reading and writing rules of text files, over the in-memory host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_file.h"
#include "tests/fake_platform.h"
#include "tests/test_util.h"

namespace {

const std::string kPath = "\\VELDRANE\\OUTBOX\\A.TO";

// Reads the whole file the way the queue pass does: test, then read.
std::vector<std::string> ReadAll(const std::string& bytes) {
  fake::Reset().files[kPath] = bytes;
  TextFile* f = OpenForReading(TextOf(kPath));
  std::vector<std::string> lines;
  while (!AtEndOfFile(f)) lines.push_back(Str(ReadLine(f)));
  CloseFile(f);
  return lines;
}

std::string Show(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (const std::string& l : lines) out += "\"" + Visible(l) + "\" ";
  return out + "]";
}

struct ReadCase {
  std::string bytes;
  std::vector<std::string> lines;
};

const ReadCase kReadCases[] = {
    // Line ends
    {"a\r\nb\r\n", {"a", "b"}},
    {"a\rb\r", {"a", "b"}},
    {"a\r\n\r\nb", {"a", "", "b"}},
    {"a\r\r\nb", {"a", "", "b"}},
    {"last", {"last"}},
    // A LF alone belongs to the line; a CR behind it still ends the line,
    // so a line written back with its CR LF reads back as itself
    {"a\nb\nc\n", {"a\nb\nc\n"}},
    {"a\nb\r\nc", {"a\nb", "c"}},
    {"a\n\rb\r\n", {"a\n", "b"}},
    {"a\n\n\rb\rc", {"a\n\n", "b", "c"}},
    {"a\n\r\rb", {"a\n", "", "b"}},
    {"\r\n\nx\r\n", {"", "\nx"}},
    {"a\nb\n\r\n", {"a\nb\n"}},
    // NULs are dropped; NULs behind the last line end make one empty line
    {std::string("a\0b\r\n", 5), {"ab"}},
    {std::string("a\r\n\0\0", 5), {"a", ""}},
    {std::string("\0", 1), {""}},
    // The first Ctrl-Z ends the file
    {"", {}},
    {"\x1A"
     "a\r\n",
     {}},
    {"a\r\nb\x1A"
     "c\r\n",
     {"a", "b"}},
    {"a\r\x1A\nb", {"a"}},
    {"a\r\n\x1A\x1A", {"a"}},
    // Other bytes, control characters included, are kept
    {"\t\x01\x7F\xFF\r\n", {"\t\x01\x7F\xFF"}},
};

TEST(ReadLine, Rules) {
  for (const ReadCase& c : kReadCases) {
    EXPECT_EQ(Show(ReadAll(c.bytes)), Show(c.lines))
        << "file: \"" << Visible(c.bytes) << "\"";
  }
}

// Lines cross the 512-byte buffer whole, a CR LF split by it included.
TEST(ReadLine, AcrossBuffers) {
  const std::string a(511, 'a');
  EXPECT_EQ(Show(ReadAll(a + "\r\nb")), Show({a, "b"}));
  const std::string b(1500, 'b');
  EXPECT_EQ(Show(ReadAll(b + "\r\n" + b)), Show({b, b}));
  EXPECT_EQ(Show(ReadAll(std::string(512, 'c') + "\x1A"
                                                 "d")),
            Show({std::string(512, 'c')}));
}

TEST(ReadLine, LongestLine) {
  const std::string longest(32766, 'x');
  EXPECT_EQ(ReadAll(longest + "\r\n").at(0).size(), 32766u);
  // NULs do not count: they are never part of the line
  EXPECT_EQ(ReadAll(longest + std::string("\0\0", 2)).at(0).size(), 32766u);
  try {
    ReadAll(longest + "x\r\n");
    ADD_FAILURE() << "a line of 32,767 characters was read";
  } catch (const Fatal& f) {
    EXPECT_EQ(f.code, ErrorCode::kIllegalFunctionCall);
  }
}

TEST(ReadLine, OutOfStringSpace) {
  fake::Reset().string_space = 1000;
  fake::Get().files[kPath] = std::string(1001, 'x');
  TextFile* f = OpenForReading(TextOf(kPath));
  try {
    ReadLine(f);
    ADD_FAILURE() << "a 1,001-character line fitted in 1,000 bytes";
  } catch (const Fatal& e) {
    EXPECT_EQ(e.code, ErrorCode::kOutOfStringSpace);
  }
}

const std::string kTemp = "\\VELDRANE\\TEMP\\TEMPXR.TO";

std::string AppendLine(const std::string& before, const std::string& line) {
  fake::Reset().files[kTemp] = before;
  TextFile* f = OpenForAppending(TextOf(kTemp));
  WriteLine(f, TextOf(line));
  CloseFile(f);
  return fake::Get().files[kTemp];
}

TEST(Append, CtrlZWithinLast128Bytes) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::string far(200, 'f');
  const Case kCases[] = {
      {"", "x\r\n"},
      {"a\r\n", "a\r\nx\r\n"},
      {"a\r\n\x1A", "a\r\nx\r\n"},
      {"a\x1A"
       "b\x1A"
       "c",
       "ax\r\n"},  // the first Ctrl-Z, and what follows goes
      {"\x1A" + far, "\x1A" + far + "x\r\n"},  // too far back to count
      {far + "\x1A" + std::string(127, 'g'), far + "x\r\n"},
      {far + "\x1A" + std::string(128, 'g'),
       far + "\x1A" + std::string(128, 'g') + "x\r\n"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Visible(AppendLine(c.before, "x")), Visible(c.after))
        << "before: \"" << Visible(c.before) << "\"";
  }
}

TEST(Write, LinesGoOutWholeThroughTheBuffer) {
  fake::Reset();
  TextFile* f = OpenForWriting(TextOf(kTemp));
  const std::string big(1300, 'b');
  WriteLine(f, TextOf(big));
  WriteLine(f, TextOf(""));
  CloseFile(f);
  EXPECT_EQ(fake::Get().files[kTemp], big + "\r\n\r\n");
  // A file closed without a write is empty, whether or not it existed.
  fake::Get().files[kTemp] = "old";
  CloseFile(OpenForWriting(TextOf(kTemp)));
  EXPECT_EQ(fake::Get().files[kTemp], "");
}

// A buffer for every file the pass keeps open at once; a third is refused.
TEST(Open, FileBuffersRunOut) {
  fake::Reset().files[kPath] = "a";
  OpenForReading(TextOf(kPath));
  OpenForAppending(TextOf(kTemp));
  try {
    OpenForAppending(TextOf(kTemp));
    ADD_FAILURE() << "a third file was opened";
  } catch (const Fatal& e) {
    EXPECT_EQ(e.code, ErrorCode::kOutOfMemory);
  }
}

}  // namespace
