// The arithmetic of the DOS backend, on the host.
#include "platform/dos/dos_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/posix/pass_account.h"
#include "tests/test_util.h"

namespace {

// --- addresses ----------------------------------------------------------

TEST(DosLogicTest, AddressSplit) {
  // The segment passes through unchanged and the offset is the low 16 bits of the 32-bit address.
  const FarAddress a = SplitAddress(0x1234, 0x0000ABCD);
  EXPECT_EQ(a.segment, 0x1234);
  EXPECT_EQ(a.offset, 0xABCD);
  EXPECT_EQ(SplitAddress(0x0192, 0x100).offset, 0x100);
}

// --- version check ------------------------------------------------------

TEST(DosLogicTest, VersionCheck) {
  // AX is as service 30h returns it: the major version in AL, the minor in AH as a binary number.
  // 2.10 is therefore 0x0A02, and 0x0902 is the last value below the limit. Comparing AX as one
  // number would put 3.00 (0x0003) below 2.10, so the bytes have to be weighed separately.
  struct Case {
    uint16_t ax;
    VersionVerdict verdict;
  } cases[] = {
      {0x0000, VersionVerdict::kTooOldSilent},  // DOS 1.x: 30h gives 0
      {0x0001, VersionVerdict::kTooOldSilent},
      {0x0002, VersionVerdict::kTooOldMessage},  // 2.00
      {0x0902, VersionVerdict::kTooOldMessage},  // 2.09
      {0x0A02, VersionVerdict::kSupported},      // 2.10
      {0x0B02, VersionVerdict::kSupported},      // 2.11
      {0x0003, VersionVerdict::kSupported},      // 3.00
      {0x0005, VersionVerdict::kSupported},      // 5.00
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckVersion(c.ax), c.verdict) << std::hex << c.ax;
  }
}

// --- device information -------------------------------------------------

TEST(DosLogicTest, DeviceInformation) {
  // Bit 7 marks a device, bit 0 the console input and bit 1 the console output; 0x80D3 has the
  // three set. The cases below take away one condition at a time.
  EXPECT_TRUE(IsConsoleInput(0x80D3));
  EXPECT_TRUE(IsConsoleOutput(0x80D3));
  EXPECT_FALSE(IsConsoleInput(0x0042));  // a file
  EXPECT_FALSE(IsConsoleOutput(0x0042));
  EXPECT_FALSE(IsConsoleOutput(0x8084));  // NUL device: not the console
  EXPECT_FALSE(IsConsoleInput(0x0003));   // console bits without bit 7
}

// --- memory at start ----------------------------------------------------

TEST(DosLogicTest, StartMemory) {
  // Sizes are in paragraphs of 16 bytes, so 0x1000 is a full 64 KB segment and 0x0FFF is one
  // paragraph short. The error number counts only when the first argument says that the memory
  // call failed.
  EXPECT_EQ(CheckStartMemory(false, 0, 0x9000), MemoryVerdict::kNone);
  EXPECT_EQ(CheckStartMemory(false, 0, 0x1000), MemoryVerdict::kNone);
  EXPECT_EQ(CheckStartMemory(false, 0, 0x0FFF), MemoryVerdict::kOutOfMemory);
  // DOS error 7 is a destroyed memory control block, 9 an invalid block address and 8 plain lack
  // of memory. The size is 0 in these cases, yet the error number decides the verdict.
  EXPECT_EQ(CheckStartMemory(true, 7, 0), MemoryVerdict::kArenaError);
  EXPECT_EQ(CheckStartMemory(true, 9, 0), MemoryVerdict::kHeapCorrupt);
  EXPECT_EQ(CheckStartMemory(true, 8, 0), MemoryVerdict::kOutOfMemory);
}

// --- file errors --------------------------------------------------------

TEST(DosLogicTest, RefusalUsesExtendedErrorFromDos3) {
  // The first argument is the major DOS version, the second the extended error. Sharing (32) and
  // lock (33) violations become "permission denied" from version 3 on; the same 32 under version 2
  // is ignored, because the extended error service came with DOS 3.
  EXPECT_EQ(RefusalError(3, 32), ErrorCode::kPermissionDenied);  // sharing
  EXPECT_EQ(RefusalError(5, 33), ErrorCode::kPermissionDenied);  // lock
  EXPECT_EQ(RefusalError(5, 5), ErrorCode::kPathFileAccessError);
  EXPECT_EQ(RefusalError(2, 32), ErrorCode::kPathFileAccessError);  // 2.x
}

// Brings a mapping into one comparable string: "refused", or the decimal value of the error code.
// The code of a refusal is left out, so a test row says nothing about it.
std::string Show(FailureMapping m) {
  if (m.kind == FileFailure::kRefused) return "refused";
  return std::to_string(static_cast<int>(m.code));
}

// The argument is the DOS error number: 2 file not found, 3 path not found, 4 no handle left, 5
// access denied, 6 invalid handle. The same number maps differently by operation: 4 gives "53" on
// reading, a refusal on appending and "67" on creating. For creation the second argument tells a
// read-only file from a full directory, since DOS reports 5 for both.
TEST(DosLogicTest, FileServiceFailures) {
  struct Case {
    const char* step;
    FailureMapping mapping;
    const char* want;
  } cases[] = {
      // open for reading
      {"read, missing file", MapOpenForReadError(2), "53"},
      {"read, missing dir", MapOpenForReadError(3), "76"},
      {"read, no handle", MapOpenForReadError(4), "53"},
      {"read, directory", MapOpenForReadError(5), "refused"},
      {"read, sharing", MapOpenForReadError(32), "refused"},
      {"read, bad mode", MapOpenForReadError(12), "53"},
      // open for appending (a missing file is created instead)
      {"append, missing dir", MapOpenForAppendError(3), "76"},
      {"append, no handle", MapOpenForAppendError(4), "refused"},
      {"append, refused", MapOpenForAppendError(5), "refused"},
      // create or empty
      {"create, missing dir", MapCreateError(3, false), "76"},
      {"create, no handle", MapCreateError(4, false), "67"},
      {"create, directory full", MapCreateError(5, false), "67"},
      {"create, read-only file", MapCreateError(5, true), "refused"},
      // open handles
      {"read or write", MapHandleError(5), "refused"},
      {"bad handle", MapHandleError(6), "refused"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(c.mapping), c.want) << c.step;
  }
  // Deleting does not tell a missing directory from a missing file: 2 and 3 both give
  // kFileNotFound, while an open for reading keeps them apart as "53" and "76".
  EXPECT_EQ(MapDeleteError(5), ErrorCode::kPathFileAccessError);
  EXPECT_EQ(MapDeleteError(2), ErrorCode::kFileNotFound);
  EXPECT_EQ(MapDeleteError(3), ErrorCode::kFileNotFound);
}

// --- critical errors ----------------------------------------------------

TEST(DosLogicTest, CriticalErrorMessages) {
  constexpr uint8_t kDisk = 0x00;      // AH bit 7 clear
  constexpr uint8_t kNotDisk = 0x80;   // AH bit 7 set
  constexpr uint16_t kBlock = 0x0000;  // driver attribute bit 15 clear
  constexpr uint16_t kChar = 0x8000;   // character device
  // The rows with kind 2 show why the driver's attributes are needed: with AH bit 7 set, a
  // character device gives "Device timeout" but a block device still gives "Disk not ready". Kind
  // 7 likewise depends on the device, whereas kind 0x0A gives "Device fault" for both.
  struct Case {
    uint8_t ah;
    uint8_t kind;
    uint16_t attributes;
    const char* message;
  } cases[] = {
      {kDisk, 0x00, kBlock, "Permission denied"},  // write-protected
      {kDisk, 0x0D, kBlock, "Permission denied"},  // sharing violation
      {kDisk, 0x0E, kBlock, "Permission denied"},  // lock violation
      {kDisk, 0x01, kBlock, "Device unavailable"},
      {kNotDisk, 0x09, kChar, "Out of paper"},
      {kNotDisk, 0x0A, kChar, "Device fault"},
      {kDisk, 0x0A, kBlock, "Device fault"},
      {kDisk, 0x02, kBlock, "Disk not ready"},
      {kNotDisk, 0x02, kChar, "Device timeout"},
      {kNotDisk, 0x02, kBlock, "Disk not ready"},  // a bad FAT: still a disk
      {kDisk, 0x07, kBlock, "Disk-media error"},
      {kNotDisk, 0x07, kChar, "Device I/O error"},
      {kDisk, 0x04, kBlock, "Device I/O error"},    // CRC error
      {kDisk, 0x08, kBlock, "Device I/O error"},    // sector not found
      {kNotDisk, 0x0C, kChar, "Device I/O error"},  // general failure
  };
  // Codes are compared through their message text, so a wrong mapping shows up as readable words.
  // The int{} conversions make the uint8_t values print as numbers rather than characters.
  for (const Case& c : cases) {
    EXPECT_STREQ(ErrorMessage(CriticalErrorCode(c.ah, c.kind, c.attributes)),
                 c.message)
        << "AH " << int{c.ah} << " kind " << int{c.kind};
  }
}

// The first argument is AH, where bit 3 allows Fail, bit 4 Retry and bit 5 Ignore; the second is
// the version word, major in the low byte. DOS 2.x does not know Fail, so Ignore is the answer
// there. From 3.00 on Fail is chosen, even when AH has no permission bits, unless Ignore is the
// one way out that is allowed.
TEST(DosLogicTest, CriticalErrorAction) {
  constexpr uint8_t kFail = 3;
  constexpr uint8_t kIgnore = 0;
  EXPECT_EQ(CriticalAction(0x00, 0x0B02), kIgnore);  // DOS 2.11
  EXPECT_EQ(CriticalAction(0x00, 0x0003), kFail);    // DOS 3.00
  EXPECT_EQ(CriticalAction(0x38, 0x1E03), kFail);    // 3.30, all allowed
  EXPECT_EQ(CriticalAction(0x20, 0x0005), kIgnore);  // only Ignore allowed
  EXPECT_EQ(CriticalAction(0x10, 0x0005), kFail);    // only Retry: no way out
}

// --- paths and the command tail -----------------------------------------

TEST(DosLogicTest, AsciizCopy) {
  // Eight bytes hold seven characters and the NUL, which is why "1234567" fits and "12345678" is
  // refused.
  char out[8];
  ASSERT_TRUE(CopyAsciiz("\\A.TO", 5, out, sizeof out));
  // Six bytes are compared for a five-character path so that the closing NUL is checked too.
  EXPECT_EQ(std::string(out, 6), std::string("\\A.TO\0", 6));
  EXPECT_TRUE(CopyAsciiz("1234567", 7, out, sizeof out));
  EXPECT_FALSE(CopyAsciiz("12345678", 8, out, sizeof out));
}

// The length runs up to and including the last backslash or, without one, the drive colon; it is
// also the index where the file name starts. "\veldrane\temp\" counts 1 + 8 + 1 + 4 + 1 = 15, and
// "C:A.TO" gives 2 for "C:". A bare name or an empty path gives 0.
TEST(DosLogicTest, DirectoryPart) {
  struct Case {
    std::string path;
    uint16_t want;
  } cases[] = {
      {"\\veldrane\\temp\\TEMPXR.to", 15},
      {"\\A.TO", 1},
      {"A.TO", 0},
      {"C:A.TO", 2},
      {"\\X\\", 3},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryPartLength(c.path.data(),
                                  static_cast<uint16_t>(c.path.size())),
              c.want)
        << c.path;
  }
}

TEST(DosLogicTest, CommandTail) {
  char tail[kTailSize];
  const std::string command =
      "copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\A.TO>nul";
  ASSERT_TRUE(BuildCommandTail(command.data(),
                               static_cast<uint16_t>(command.size()), tail));
  // The count byte covers "/C " and the command, hence the 3, but not the carriage return that
  // ends the tail.
  const std::string want =
      std::string(1, static_cast<char>(3 + command.size())) + "/C " + command +
      "\r";
  EXPECT_EQ(Visible(std::string(tail, want.size())), Visible(want));

  const std::string longest(124, 'x');
  ASSERT_TRUE(BuildCommandTail(longest.data(), 124, tail));
  EXPECT_EQ(static_cast<unsigned char>(tail[0]), 127);
  EXPECT_EQ(tail[4 + 124], '\r');
  const std::string too_long(125, 'x');
  EXPECT_FALSE(BuildCommandTail(too_long.data(), 125, tail));
}

// --- the command tail and the copy's check -----------------------------

// Blanks run the pass, a lone "/?" asks for the usage, anything else is a
// usage error that names its first word other than a lone "/?".
TEST(DosLogicTest, CommandTailRunsAsksForTheUsageOrIsRefused) {
  const TailAsks kRun = TailAsks::kRun;
  const TailAsks kUsage = TailAsks::kUsage;
  const TailAsks kError = TailAsks::kUsageError;
  const struct {
    std::string tail;
    TailAsks asks;
    std::string word;  // the word a usage error names
  } kCases[] = {
      {"", kRun, ""},          {" ", kRun, ""},
      {" \t  ", kRun, ""},     {"\r", kRun, ""},
      {"/?", kUsage, ""},      {" /?", kUsage, ""},
      {"\t /?  ", kUsage, ""}, {"/?\r", kUsage, ""},
      {"/H", kError, "/H"},    {" -? ", kError, "-?"},
      {"/X", kError, "/X"},    {"/h", kError, "/h"},
      {"/", kError, "/"},      {"?", kError, "?"},
      {"/?x", kError, "/?x"},  {"//?", kError, "//?"},
      {"x /?", kError, "x"},   {" /? extra", kError, "extra"},
      {"/? /?", kError, "/?"}, {"\x01", kError, "\x01"},
  };
  for (const auto& c : kCases) {
    const TailReading r =
        ReadCommandTail(c.tail.data(), static_cast<uint16_t>(c.tail.size()));
    EXPECT_EQ(r.asks, c.asks) << Visible(c.tail);
    if (c.asks == kError) {
      EXPECT_EQ(c.tail.substr(r.word_start, r.word_length), c.word)
          << Visible(c.tail);
    }
  }
}

// The command must begin with lower-case "copy" and one blank, followed by two non-empty words. A
// ">" ends the destination, so in "copy a b>nul" the source is one character at index 5 and the
// destination one at index 7. In "copy a >nul" nothing stands before the ">", so the split fails.
// A third word is ignored.
TEST(DosLogicTest, CopyCommandPaths) {
  const struct {
    std::string command;
    bool split;
    std::string source, dest;
  } kCases[] = {
      {"copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\A.TO>nul", true,
       "\\veldrane\\temp\\TEMPXR.to", "\\VELDRANE\\OUTBOX\\A.TO"},
      {"copy a b", true, "a", "b"},
      {"copy a b>nul", true, "a", "b"},
      {"copy a b c", true, "a", "b"},
      {"copy a", false, "", ""},
      {"copy a ", false, "", ""},
      {"copy  b", false, "", ""},
      {"copy a >nul", false, "", ""},
      {"COPY a b", false, "", ""},
      {"del a b", false, "", ""},
      {"copy", false, "", ""},
  };
  for (const auto& c : kCases) {
    CopyPaths p{};
    const bool split = SplitCopyCommand(
        c.command.data(), static_cast<uint16_t>(c.command.size()), &p);
    EXPECT_EQ(split, c.split) << c.command;
    // The positions mean something only after a successful split. Where the two results differ,
    // the check above has already reported it.
    if (!split || !c.split) continue;
    EXPECT_EQ(c.command.substr(p.source_start, p.source_length), c.source)
        << c.command;
    EXPECT_EQ(c.command.substr(p.dest_start, p.dest_length), c.dest)
        << c.command;
  }
}

// The account of `bytes` given to AccountBytes in pieces of `step` bytes.
ByteAccount AccountInSteps(const std::string& bytes, size_t step) {
  ByteAccount a;
  StartAccount(&a);
  for (size_t at = 0; at < bytes.size(); at += step) {
    const size_t n = std::min(step, bytes.size() - at);
    AccountBytes(&a, bytes.data() + at, static_cast<uint16_t>(n));
  }
  return a;
}

// The account is the Linux build's: the same sum, however the bytes come
// in, and any change of a byte, of the length or of the order tells.
TEST(DosLogicTest, AccountIsTheLinuxBuildsSum) {
  std::string random;
  uint32_t seed = 12345;
  for (int i = 0; i < 1000; ++i) {
    seed = seed * 1103515245 + 12345;
    random += static_cast<char>(seed >> 16);
  }
  const std::string cases[] = {"",
                               "a",
                               std::string(7, '\0'),
                               std::string(8, '\0'),
                               std::string(9, '\0'),
                               "addr\r\nbob@example.org\r\n",
                               random};
  for (const std::string& bytes : cases) {
    ByteSum linux_sum;
    linux_sum.Add(bytes.data(), bytes.size());
    for (size_t step :
         {size_t{1}, size_t{3}, size_t{8}, size_t{13}, bytes.size() + 1}) {
      const ByteAccount a = AccountInSteps(bytes, step);
      EXPECT_EQ(a.length, bytes.size());
      EXPECT_TRUE(SameAccount(a, AccountInSteps(bytes, 1)));
      EXPECT_EQ(AccountSum(a), linux_sum.Value())
          << Visible(bytes.substr(0, 20)) << " in steps of " << step;
    }
  }
  const ByteAccount base = AccountInSteps("addr\r\nbob\r\n", 4);
  const std::string others[] = {
      "addr\r\nbob\r\n\r\n",  // longer
      "addr\r\nbob\r",        // shorter
      "addr\r\nbox\r\n",      // a byte, in the last word
      "Addr\r\nbob\r\n",      // a byte, in the first word
      "bob\r\naddr\r\n",      // the same bytes in another order
      "addr\r\nbob\n\r",      // two bytes swapped
  };
  for (const std::string& other : others) {
    EXPECT_FALSE(SameAccount(base, AccountInSteps(other, 5))) << Visible(other);
  }
}

TEST(DosLogicTest, AsideNameOfARecipientFile) {
  struct Case {
    const char* path;
    uint16_t size;
    const char* aside;  // nullptr: none
  } cases[] = {
      {"\\VELDRANE\\OUTBOX\\A.TO", 80, "\\VELDRANE\\OUTBOX\\A.TO~"},
      {"\\VELDRANE\\OUTBOX\\ABCDEFGH.TO", 80,
       "\\VELDRANE\\OUTBOX\\ABCDEFGH.TO~"},
      {"C:X.T", 80, "C:X.T~"},
      {"A.", 80, "A.~"},
      {"\\VELDRANE\\OUTBOX\\A.TOO", 80, nullptr},  // no room behind
      {"\\VELDRANE.D\\OUTBOX\\A", 80, nullptr},    // a dot, not the name's
      {"A", 80, nullptr},
      {"A.TO", 6, "A.TO~"},  // the name, '~' and the NUL just fit
      {"A.TO", 5, nullptr},
  };
  for (const Case& c : cases) {
    char out[80];
    const bool made = AsideName(c.path, out, c.size);
    EXPECT_EQ(made, c.aside != nullptr) << c.path;
    if (made && c.aside != nullptr) {
      EXPECT_STREQ(out, c.aside) << c.path;
    }
  }
}

// --- COMSPEC in the environment block -----------------------------------

std::string Comspec(const std::string& env, uint16_t size = 64) {
  // `size` must not exceed these 64 bytes; tests pass a smaller one to make a value too long.
  char out[64];
  auto at = [&env](uint16_t i) { return env[i]; };
  switch (FindComspec(at, static_cast<uint16_t>(env.size()), out, size)) {
    // The helper has the same name as the enumeration, but a name before "::" is looked up among
    // types and namespaces, so the function does not hide it here.
    case Comspec::kFound:
      return out;
    case Comspec::kAbsent:
      return "<none>";
    case Comspec::kUnusable:
      return "<unusable>";
  }
  return "?";
}

TEST(DosLogicTest, ComspecLookup) {
  using std::string;
  struct Case {
    string env;
    string want;
  } cases[] = {
      {string("COMSPEC=C:\\COMMAND.COM\0\0", 24), "C:\\COMMAND.COM"},
      {string("PATH=Z:\\\0COMSPEC=Z:\\CMD.COM\0\0", 29), "Z:\\CMD.COM"},
      // the first entry counts
      {string("COMSPEC=A\0COMSPEC=B\0\0", 21), "A"},
      // exactly "COMSPEC=", upper case, at the start of an entry
      {string("comspec=A\0\0", 11), "<none>"},
      {string("XCOMSPEC=A\0\0", 12), "<none>"},
      {string("COMSPEC =A\0\0", 12), "<none>"},
      {string("COMSPEC\0\0", 9), "<none>"},
      {string("COMSPEC=\0\0", 10), ""},
      // the empty entry ends the block: what stands behind is not looked at
      {string("PATH=X\0\0COMSPEC=A\0\0", 19), "<none>"},
      {string("\0", 1), "<none>"},
      // a block cut short by its size
      {string("COMSPEC=ABC", 11), "<unusable>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Comspec(c.env), c.want) << Visible(c.env);
  }
  // A value too long for the buffer names no program DOS could start.
  EXPECT_EQ(Comspec(string("COMSPEC=ABCDEFGH\0\0", 18), 8), "<unusable>");
  // Seven characters and the NUL fill the buffer of 8 exactly; the eight-character value above is
  // one too many.
  EXPECT_EQ(Comspec(string("COMSPEC=ABCDEFG\0\0", 17), 8), "ABCDEFG");
}

// --- the find record's name field ---------------------------------------

TEST(DosLogicTest, BytesBehindTheNameStay) {
  // `before` is the field as it stood before the search wrote to it. In "A.TO" the NUL is at index
  // 4, so indexes 5 to 12 get their old blanks back and the leftover bytes disappear.
  const char before[13] = {' ', ' ', ' ', ' ', ' ', ' ', ' ',
                           ' ', ' ', ' ', ' ', ' ', ' '};
  char field[13] = {'A',    '.',    'T',    'O', '\0', '\xA0', '\x1F',
                    '\xFF', '\xFF', '\x02', 'x', 'y',  'z'};
  KeepBehindNul(field, before);
  EXPECT_EQ(Visible(std::string(field, 13)),
            Visible(std::string("A.TO\0        ", 13)));

  // A full 8.3 name has its NUL in the last byte, index 12, so nothing stands behind it to
  // restore.
  char full[13] = {'A', 'B', 'C', 'D', 'E', 'F', 'G',
                   'H', '.', 'T', 'O', 'X', '\0'};
  KeepBehindNul(full, before);
  EXPECT_EQ(Visible(std::string(full, 13)), "ABCDEFGH.TOX\\x00");
}

// --- the screen ---------------------------------------------------------

TEST(DosLogicTest, ScreenCells) {
  // Arguments are the page's start, the row, the column and the columns in a row; a cell takes two
  // bytes, character and attribute. The last cell of an 80x25 screen is (24 * 80 + 79) * 2 = 3998.
  // The start offset is added after the doubling.
  EXPECT_EQ(CellOffset(0, 0, 0, 80), 0);
  EXPECT_EQ(CellOffset(0, 1, 0, 80), 160);
  EXPECT_EQ(CellOffset(0, 24, 79, 80), 3998);
  EXPECT_EQ(CellOffset(0x1000, 2, 3, 40), 0x1000 + (2 * 40 + 3) * 2);
}

// The result tells the caller to scroll. Moving from column 78 to 79 stays on the row, the next
// step wraps to column 0 of row 1, and neither asks for a scroll.
TEST(DosLogicTest, CursorWalk) {
  ScreenCursor c{0, 78};
  EXPECT_FALSE(AdvanceCursor(&c, 25, 80));
  EXPECT_EQ(c.column, 79);
  EXPECT_FALSE(AdvanceCursor(&c, 25, 80));  // wraps to the next row
  EXPECT_EQ(c.row, 1);
  EXPECT_EQ(c.column, 0);

  // At the bottom right cell there is no next row: the cursor goes to column 0 of the same row,
  // and the scroll makes the room.
  ScreenCursor bottom{24, 79};
  EXPECT_TRUE(AdvanceCursor(&bottom, 25, 80));  // scroll, stay on row 24
  EXPECT_EQ(bottom.row, 24);
  EXPECT_EQ(bottom.column, 0);

  // A new line drops the column wherever it stood, so unlike AdvanceCursor it needs no row width,
  // and it asks for a scroll only on the last row.
  ScreenCursor line{3, 17};
  EXPECT_FALSE(NewLine(&line, 25));
  EXPECT_EQ(line.row, 4);
  EXPECT_EQ(line.column, 0);
  ScreenCursor last{24, 5};
  EXPECT_TRUE(NewLine(&last, 25));
  EXPECT_EQ(last.row, 24);
  EXPECT_EQ(last.column, 0);
}

// A file's packed date and time against the clock's: seconds from
// 1980-01-01 across months, leap years and midnight, and the two seconds
// of a file time and of the clock's packed time.
TEST(DosLogicTest, FileTimesAgainstTheClock) {
  EXPECT_EQ(DosSeconds(PackDosDate(1980, 1, 1), PackDosTime(0, 0, 0)), 0u);
  EXPECT_EQ(DosSeconds(PackDosDate(1980, 3, 1), PackDosTime(0, 0, 0)),
            60u * 86400);  // 1980 is a leap year
  EXPECT_EQ(DosSeconds(PackDosDate(1981, 3, 1), PackDosTime(0, 0, 0)),
            425u * 86400);
  EXPECT_EQ(DosSeconds(PackDosDate(2027, 1, 2), PackDosTime(17, 35, 44)) -
                DosSeconds(PackDosDate(2027, 1, 1), PackDosTime(17, 35, 44)),
            86400u);
  struct Case {
    uint16_t file_date, file_time, now_date, now_time;
    bool lately;
  };
  const uint16_t day = PackDosDate(2027, 1, 2);
  const uint16_t before = PackDosDate(2027, 1, 1);
  const Case kCases[] = {
      {day, PackDosTime(12, 0, 0), day, PackDosTime(12, 0, 0), true},
      {day, PackDosTime(12, 0, 0), day, PackDosTime(12, 0, 3), true},
      {day, PackDosTime(12, 0, 0), day, PackDosTime(12, 0, 4), false},
      {day, PackDosTime(12, 0, 0), day, PackDosTime(13, 0, 0), false},
      {day, PackDosTime(12, 0, 10), day, PackDosTime(12, 0, 0), true},
      {before, PackDosTime(23, 59, 58), day, PackDosTime(0, 0, 1), true},
      {before, PackDosTime(23, 59, 58), day, PackDosTime(0, 0, 2), false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ChangedLately(c.file_date, c.file_time, c.now_date, c.now_time),
              c.lately)
        << c.file_date << " " << c.file_time << " against " << c.now_date << " "
        << c.now_time;
  }
}

// The names a run remembers, in a directory entry's 11 bytes: the field
// up to its NUL, whatever stands behind it.
TEST(DosLogicTest, PackName) {
  struct Case {
    std::string field;
    const char* packed;
  };
  const Case kCases[] = {
      {std::string("A.TO\0        ", 13), "A       TO "},
      {std::string("ABCDEFGH.TO\0 ", 13), "ABCDEFGHTO "},
      {std::string("ABCDEFGH.TOX\0", 13), "ABCDEFGHTOX"},
      {std::string("A.TO\0GH.TOX\0", 13), "A       TO "},
      {std::string("NOEXT\0       ", 13), "NOEXT      "},
      {std::string("\x82X.TO\0      ", 13), "\x82X      TO "},
  };
  for (const Case& c : kCases) {
    char out[kPackedNameSize];
    PackName(c.field.data(), static_cast<uint16_t>(c.field.size()), out);
    EXPECT_EQ(std::string(out, kPackedNameSize), c.packed) << Visible(c.field);
  }
}

}  // namespace

// --- the memory the interpreter needs ----------------------------------

// The interpreter's need: its copy of the environment and arena header,
// its PSP, its load size (an EXE's image and minimum allocation from its
// header, a .COM's whole file), the program block's arena header, and the
// margin measured for FreeCOM.
TEST(DosLogicTest, InterpreterNeedsItsLoadSizeAndTheMargin) {
  // FreeCOM 0.82 pl 3's header: 80 pages, 315 bytes in the last, 2
  // paragraphs of header, 2,484 paragraphs of minimum allocation.
  const uint8_t freecom[kExeHeaderSize] = {'M', 'Z', 59, 1, 80,   0,
                                           0,   0,   2,  0, 0xB4, 9};
  uint8_t zm[kExeHeaderSize];
  std::copy(freecom, freecom + kExeHeaderSize, zm);
  zm[0] = 'Z';
  zm[1] = 'M';
  uint8_t whole_pages[kExeHeaderSize];
  std::copy(freecom, freecom + kExeHeaderSize, whole_pages);
  whole_pages[2] = 0;  // every page full: 80 * 512 bytes
  whole_pages[3] = 0;
  const uint8_t com[kExeHeaderSize] = {0xC3};
  const uint32_t m = kInterpreterMargin;
  const struct {
    const char* label;
    const uint8_t* header;
    uint16_t header_length;
    uint32_t file_size;
    uint32_t environment_bytes;
    uint32_t need;
  } kCases[] = {
      // 40,731 bytes of image: 2,546 paragraphs, and 2,484 more.
      {"FreeCOM", freecom, kExeHeaderSize, 66090, 0,
       1 + 16 + 2546 + 2484 + 1 + m},
      {"FreeCOM, 100 bytes of environment", freecom, kExeHeaderSize, 66090, 100,
       7 + 1 + 16 + 2546 + 2484 + 1 + m},
      {"ZM", zm, kExeHeaderSize, 66090, 0, 1 + 16 + 2546 + 2484 + 1 + m},
      {"whole last page", whole_pages, kExeHeaderSize, 66090, 16,
       1 + 1 + 16 + 2558 + 2484 + 1 + m},
      {"a .COM of one byte", com, 1, 1, 0, 1 + 16 + 1 + 1 + m},
      {"a .COM of 17 bytes", com, 1, 17, 0, 1 + 16 + 2 + 1 + m},
      {"MZ but a short file: a .COM", freecom, 8, 8, 0, 1 + 16 + 1 + 1 + m},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(InterpreterParagraphs(c.header, c.header_length, c.file_size,
                                    c.environment_bytes),
              c.need)
        << c.label;
  }
}

TEST(DosLogicTest, TheEnvironmentCopyAndWhatCanBeGiven) {
  // The entries with the empty one that ends them; a block without that
  // end counts whole.
  const std::string env =
      std::string("COMSPEC=A:\\COMMAND.COM\0PATH=A:\\\0\0", 34);
  auto at = [&env](uint16_t i) { return env[i]; };
  EXPECT_EQ(EnvironmentLength(at, static_cast<uint16_t>(env.size())), 33);
  EXPECT_EQ(EnvironmentLength(at, 20), 20);
  const std::string empty(1, '\0');
  EXPECT_EQ(EnvironmentLength([&empty](uint16_t i) { return empty[i]; }, 1), 1);
  // From DOS 3.0 on the copy holds the program's path behind a count word.
  EXPECT_EQ(EnvironmentCopyBytes(33, 14, 7), 33u + 2 + 14 + 1);
  EXPECT_EQ(EnvironmentCopyBytes(33, 14, 3), 33u + 2 + 14 + 1);
  EXPECT_EQ(EnvironmentCopyBytes(33, 14, 2), 33u);
  // The block beyond the program's 64 KiB, less its arena header.
  EXPECT_EQ(ParagraphsToGive(11000), 11000 - 4096 - 1);
  EXPECT_EQ(ParagraphsToGive(4097), 0);
  EXPECT_EQ(ParagraphsToGive(4096), 0);
  EXPECT_EQ(ParagraphsToGive(0xFFFF), 0xFFFF - 4096 - 1);
}
