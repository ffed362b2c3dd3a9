// QFIX.COM under DOSBox: the same drives through the host build and through
// the DOS build give the same console log and the same files; the failures
// DOS shows for real; and what the screen shows.
#include "tests/dos/dosbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/dos/fixtures.h"
#include "tests/dos/same_as_host.h"
#include "tests/test_util.h"

namespace {

// --- differential -------------------------------------------------------

TEST(DosBoxTest, SameLogAndFilesAsTheHostBuild) {
  TempDrive scratch;
  const std::vector<Fixture> fixtures = DifferentialFixtures();
  std::vector<DosRun> runs;
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const Drive drive = Outbox(fixtures[i].files);
    WriteDrive(scratch.Sub("dos" + std::to_string(i)), drive);
    WriteDrive(scratch.Sub("host" + std::to_string(i)), drive);
    DosRun run;
    run.drive = scratch.root() + "/dos" + std::to_string(i);
    runs.push_back(run);
  }
  ASSERT_TRUE(RunDosBox(runs, scratch.root())) << "DOSBox did not end";

  for (size_t i = 0; i < fixtures.size(); ++i) {
    SCOPED_TRACE(fixtures[i].label);
    const std::string dos = scratch.root() + "/dos" + std::to_string(i);
    const std::string host = scratch.root() + "/host" + std::to_string(i);
    const Outcome want = RunHost(host);
    const std::string got = ReadFileBytes(dos + "/OUT.TXT");
    EXPECT_EQ(want.status, 0);
    EXPECT_EQ(DosStatus(dos), "0");
    ASSERT_FALSE(got.empty());

    // DOSBox lists a directory in its own order: compare file by file.
    ExpectSameAsHost(got, OutboxFiles(dos), want.out, OutboxFiles(host),
                     Names(fixtures[i].files));
    EXPECT_EQ(ReadTree(dos + "/VELDRANE/TEMP").size(), 0u);
    EXPECT_EQ(ReadTree(host + "/VELDRANE/TEMP").size(), 0u);
  }
}

// --- failures -----------------------------------------------------------

// The length of the longest line (no parenthesis) that fits the string
// space on DOS in a file named A.TO: the string space is what the map file
// says lies between the stack and the end of the segment; before the line
// it holds the name field (13), the name echo (12) and the file's path
// (21), and then the line and its log line (23 more than the line).
uint32_t LongestDosLine() {
  uint32_t from = 0;
  uint32_t to = 0;
  for (const MapSymbol& s :
       MapSymbols(ReadFileBytes(QFIX_BUILD_DIR "/QFIX.COM.map"))) {
    if (s.text.rfind("__string_space_start = ", 0) == 0) from = s.address;
    if (s.text.rfind("__string_space_end = ", 0) == 0) to = s.address;
  }
  if (from == 0 || to <= from) return 0;
  return (to - from - 13 - 12 - 21 - 23) / 2;
}

// The routine that the call instruction right before `offset` in `program`
// calls (a near call of 32-bit operand size: 66h E8h and a displacement),
// by its name in the map file; "" when no such call stands there.
std::string CalledBefore(uint32_t offset,
                         const std::string& program = "QFIX.COM") {
  const std::string image = ReadFileBytes(QFIX_BUILD_DIR "/" + program);
  const uint32_t at = offset - 0x100;  // the image is loaded at 100h
  if (offset < 0x106 || at > image.size()) return "";
  auto byte = [&image](uint32_t i) { return static_cast<uint8_t>(image[i]); };
  if (byte(at - 6) != 0x66 || byte(at - 5) != 0xE8) return "";
  const uint32_t displacement = byte(at - 4) | byte(at - 3) << 8 |
                                byte(at - 2) << 16 |
                                static_cast<uint32_t>(byte(at - 1)) << 24;
  const uint32_t target = (offset + displacement) & 0xFFFF;
  for (const MapSymbol& s :
       MapSymbols(ReadFileBytes(QFIX_BUILD_DIR "/" + program + ".map"))) {
    if (s.address == target) return s.text;
  }
  return "";
}

// The report's line, masked at the address, and the whole report.
std::string ReportLine(const std::string& message) {
  return message + " in module QFIX     at address SSSS:OOOO";
}
std::string Report(const std::string& message) {
  return "\r\n" + ReportLine(message) + "\r\n";
}

TEST(DosBoxTest, FailuresDosShows) {
  const uint32_t longest = LongestDosLine();
  ASSERT_GT(longest, 10000u);
  const std::string fits(longest, 'x');
  const std::string too_long(longest + 1, 'x');

  struct Case {
    std::string label;
    Drive drive;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::string out;     // masked at the address
    std::string status;  // as DosStatus gives it
    bool compare_host;   // the host build must give the same
    // The operation whose call site the report names.
    std::string called = "";
    std::string program = "D:\\QFIX.COM";
  };
  Drive no_temp = Outbox({{"A.TO", "a (b)\r\n"}});
  no_temp.dirs = {"VELDRANE/OUTBOX"};
  Drive subdir = Outbox({});
  subdir.dirs.push_back("VELDRANE/OUTBOX/X.TO");
  const std::vector<Case> cases = {
      {"missing temporary directory",
       no_temp,
       {},
       {},
       Report("Path not found"),
       "1",
       true},
      {"subdirectory X.TO",
       subdir,
       {},
       {},
       "X.TO        \r\n" + Report("Path/File access error"),
       "1",
       true},
      {"COMSPEC names a missing program",
       Outbox({{"A.TO", "a\r\n"}}),
       {"set COMSPEC=C:\\NOPE.COM"},
       {"set COMSPEC=Z:\\COMMAND.COM"},
       "A.TO        \r\nOld RCPT-TO: a unchanged\r\n" +
           Report("Illegal function call"),
       "1",
       false},
      {"longest line that fits",
       Outbox({{"A.TO", fits + "\r\n"}}),
       {},
       {},
       "A.TO        \r\nOld RCPT-TO: " + fits +
           " unchanged\r\nMessage processing completed\r\n",
       "0",
       true},
      {"line one longer",
       Outbox({{"A.TO", too_long + "\r\n"}}),
       {},
       {},
       "A.TO        \r\n" + Report("Out of string space"),
       "1",
       false},
      {"DOS 2.00",
       Outbox({{"A.TO", "a (b)\r\n"}}),
       {"ver set 2 0"},
       {"ver set 5 0"},
       "\r\nRequires DOS 2.10 or later\r\n",
       "1",
       false},
      {"DOS 1.00",
       Outbox({{"A.TO", "a (b)\r\n"}}),
       {"ver set 1 0"},
       {"ver set 5 0"},
       "",
       "0",
       false},
      {"less memory than the segment",
       Outbox({{"A.TO", "a (b)\r\n"}}),
       {},
       {},
       "\r\nOut of memory\r\n",
       "1",
       false,
       "",
       "D:\\LOWMEM.COM 40 D:\\QFIX.COM"},
      {"DOS 2.10",
       Outbox({{"A.TO", "a (b)\r\n"}}),
       {"ver set 2 10"},
       {"ver set 5 0"},
       "A.TO        \r\nOld RCPT-TO: a (b) New RCPT-TO: a\r\n"
       "Message processing completed\r\n",
       "0",
       false},
  };

  TempDrive scratch;
  std::vector<DosRun> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string dir = scratch.Sub("dos" + std::to_string(i));
    WriteDrive(dir, cases[i].drive);
    WriteDrive(scratch.Sub("host" + std::to_string(i)), cases[i].drive);
    DosRun run;
    run.drive = dir;
    run.before = cases[i].before;
    run.after = cases[i].after;
    run.command = cases[i].program + " > C:\\OUT.TXT";
    runs.push_back(run);
  }
  ASSERT_TRUE(RunDosBox(runs, scratch.root())) << "DOSBox did not end";

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    const std::string dos = scratch.root() + "/dos" + std::to_string(i);
    const std::string raw = ReadFileBytes(dos + "/OUT.TXT");
    const std::string got = MaskAddress(raw);
    EXPECT_EQ(Visible(got), Visible(c.out));
    if (!c.called.empty()) {
      EXPECT_EQ(CalledBefore(ReportOffset(raw)), c.called) << Visible(raw);
    }
    EXPECT_EQ(DosStatus(dos), c.status);
    if (c.compare_host) {
      const Outcome host =
          RunHost(scratch.root() + "/host" + std::to_string(i));
      EXPECT_EQ(Visible(MaskAddress(host.out)), Visible(c.out));
      EXPECT_EQ(host.status, c.status == "0" ? 0 : 1);
    }
  }
  // Nothing of the line that did not fit reached the temporary file, and
  // the recipient file is as it was.
  const std::string too_long_dir = scratch.root() + "/dos4";
  EXPECT_EQ(ReadFileBytes(too_long_dir + "/VELDRANE/TEMP/TEMPXR.TO"), "");
  EXPECT_EQ(ReadFileBytes(too_long_dir + "/VELDRANE/OUTBOX/A.TO"),
            too_long + "\r\n");
  // The missing interpreter: the line went to the temporary file, the
  // recipient file is unchanged.
  const std::string comspec_dir = scratch.root() + "/dos2";
  EXPECT_EQ(ReadFileBytes(comspec_dir + "/VELDRANE/TEMP/TEMPXR.TO"), "a\r\n");
  // The subdirectory: the temporary file was emptied before the open.
  EXPECT_EQ(ReadFileBytes(scratch.root() + "/dos1/VELDRANE/TEMP/TEMPXR.TO"),
            "");
}

// --- critical errors and processor faults ------------------------------

// The byte of `program` (a .COM image in the build directory) at the
// loaded offset `offset`, or -1.
int ByteAt(const std::string& program, uint32_t offset) {
  const std::string image = ReadFileBytes(QFIX_BUILD_DIR "/" + program);
  if (offset < 0x100 || offset - 0x100 >= image.size()) return -1;
  return static_cast<uint8_t>(image[offset - 0x100]);
}

TEST(DosBoxTest, CriticalErrorsAndFaultsEndTheRun) {
  struct Case {
    std::string label;
    std::string arg;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"disk not ready",
       "A",
       {},
       {},
       "action 3\r\n" + Report("Disk not ready")},
      {"write-protected disk",
       "B",
       {},
       {},
       "action 3\r\n" + Report("Permission denied")},
      {"character device not ready",
       "C",
       {},
       {},
       "action 3\r\n" + Report("Device timeout")},
      {"out of paper", "D", {}, {}, "action 3\r\n" + Report("Out of paper")},
      // DOS 2.x has no Fail: the handler says Ignore.
      {"disk not ready, DOS 2.10",
       "A",
       {"ver set 2 10"},
       {"ver set 5 0"},
       "action 0\r\n" + Report("Disk not ready")},
      {"divide error", "Z", {}, {}, Report("Division by zero")},
      // Noted during the directory search's first service: the report
      // names the module DIR.
      {"during the directory search",
       "L",
       {},
       {},
       "action 3\r\n\r\nDisk not ready in module DIR      at address "
       "SSSS:OOOO\r\n"},
      {"overflow", "O", {}, {}, Report("Overflow")},
  };
  TempDrive scratch;
  std::vector<DosRun> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    DosRun run;
    run.drive = scratch.Sub("dos" + std::to_string(i));
    run.command = "D:\\CRITTEST.COM " + cases[i].arg + " > C:\\OUT.TXT";
    run.before = cases[i].before;
    run.after = cases[i].after;
    runs.push_back(run);
  }
  ASSERT_TRUE(RunDosBox(runs, scratch.root())) << "DOSBox did not end";
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    const std::string dir = scratch.root() + "/dos" + std::to_string(i);
    const std::string raw = ReadFileBytes(dir + "/OUT.TXT");
    EXPECT_EQ(Visible(MaskAddress(raw)), Visible(cases[i].out));
    EXPECT_EQ(DosStatus(dir), "1");
  }
  // A fault names the faulting instruction itself: divw %cx is F7h F1h;
  // INTO (CEh) traps, and the address is the instruction after it.
  const uint32_t divide =
      ReportOffset(ReadFileBytes(scratch.root() + "/dos5/OUT.TXT"));
  EXPECT_EQ(ByteAt("CRITTEST.COM", divide), 0xF7);
  EXPECT_EQ(ByteAt("CRITTEST.COM", divide + 1), 0xF1);
  const uint32_t overflow =
      ReportOffset(ReadFileBytes(scratch.root() + "/dos7/OUT.TXT"));
  EXPECT_EQ(ByteAt("CRITTEST.COM", overflow - 1), 0xCE);
  // The search's failing step is the software-interrupt call in DIR.
  EXPECT_EQ(CalledBefore(
                ReportOffset(ReadFileBytes(scratch.root() + "/dos6/OUT.TXT")),
                "CRITTEST.COM"),
            "CallInterrupt(unsigned char, Registers*)");
}

// --- the settings taken over -------------------------------------------

TEST(DosBoxTest, SettingsHandedBackToTheInterpreterAndAtTheEnd) {
  // SETTINGS.COM runs QFIX.COM with break checking on, and QFIX.COM runs
  // SETTINGS.COM as its interpreter, which copies nothing.
  TempDrive scratch;
  std::vector<DosRun> runs;
  const std::vector<Files> drives = {
      {{"A.TO", "a\r\n"}},  // a complete run
      {{"A.TO", "a\r\n"}, {"B.TO", std::string(30000, 'x') + "\r\n"}},
  };
  for (size_t i = 0; i < drives.size(); ++i) {
    DosRun run;
    run.drive = scratch.Sub("dos" + std::to_string(i));
    WriteDrive(run.drive, Outbox(drives[i]));
    run.before = {"set COMSPEC=D:\\SETTINGS.COM"};
    run.command = "D:\\SETTINGS.COM > C:\\OUT.TXT";
    run.after = {"set COMSPEC=Z:\\COMMAND.COM"};
    runs.push_back(run);
  }
  ASSERT_TRUE(RunDosBox(runs, scratch.root())) << "DOSBox did not end";

  const std::string child =
      "child: break on, INT 00h handed back, INT 04h handed back, "
      "INT 24h handed back\r\n";
  const std::string after =
      "after: break on, INT 00h as before, INT 04h as before, "
      "INT 24h as before\r\n";
  EXPECT_EQ(Visible(ReadFileBytes(scratch.root() + "/dos0/OUT.TXT")),
            Visible("A.TO        \r\nOld RCPT-TO: a unchanged\r\n" + child +
                    "Message processing completed\r\n" + after));
  EXPECT_EQ(DosStatus(scratch.root() + "/dos0"), "0");
  // After a fatal report too.
  EXPECT_EQ(
      Visible(MaskAddress(ReadFileBytes(scratch.root() + "/dos1/OUT.TXT"))),
      Visible("A.TO        \r\nOld RCPT-TO: a unchanged\r\n" + child +
              "B.TO        \r\n" + Report("Out of string space") + after));
  EXPECT_EQ(DosStatus(scratch.root() + "/dos1"), "1");
}

// --- more than 255 recipient files -------------------------------------

// The queue beyond a table, a table at a time, each file once; a run
// remembers 510 names, so that it takes at most three tables (765 files)
// and then ends with errorlevel 2. DOSBox lists a directory sorted by
// name: the first 765 are N001.TO to N765.TO.
TEST(DosBoxTest, TheQueueBeyondATableIsTakenInBatches) {
  TempDrive scratch;
  const int kCounts[] = {600, 800};
  std::vector<DosRun> runs;
  for (int count : kCounts) {
    DosRun run;
    run.drive = scratch.Sub("dos" + std::to_string(count));
    WriteDrive(run.drive, Outbox(ManyFiles(count)));
    // SCRDUMP.COM E runs QFIX.COM with its standard error in C:\ERR.TXT.
    run.command = "D:\\SCRDUMP.COM E > C:\\OUT.TXT";
    run.tell_two = true;
    runs.push_back(run);
  }
  ASSERT_TRUE(RunDosBox(runs, scratch.root())) << "DOSBox did not end";

  for (size_t i = 0; i < runs.size(); ++i) {
    const int count = kCounts[i];
    const int taken = count < 765 ? count : 765;
    const Files files = ManyFiles(count);
    const std::string& dir = runs[i].drive;
    const std::string out = ReadFileBytes(dir + "/OUT.TXT");
    const auto blocks = LogByFile(out, Names(files));
    EXPECT_EQ(blocks.size(), static_cast<size_t>(taken) + 1u) << count;
    EXPECT_EQ(blocks.count("~end"), 1u) << count;
    // A name taken twice would be echoed twice.
    EXPECT_EQ(Count(out, ".TO "), static_cast<size_t>(taken)) << count;
    const Files after = OutboxFiles(dir);
    for (int n = 1; n <= count; ++n) {
      char name[16];
      snprintf(name, sizeof name, "N%03d.TO", n);
      const std::string rewritten =
          "user" + std::to_string(n) + "\r\nplain" + std::to_string(n) + "\r\n";
      EXPECT_EQ(after.at(name), n <= taken ? rewritten : files.at(name))
          << name;
      EXPECT_EQ(blocks.count(name), n <= taken ? 1u : 0u) << name;
    }
    EXPECT_EQ(DosStatus(dir), count <= 765 ? "0" : "2") << count;
    EXPECT_EQ(ReadFileBytes(dir + "/ERR.TXT"),
              count <= 765 ? ""
                           : "qfix: " + std::to_string(count - 765) +
                                 " queued files left out: a run takes at "
                                 "most 765\r\n")
        << count;
  }
}

// --- the screen ---------------------------------------------------------

// The rows of a dump of the 80x25 text screen (character and attribute
// bytes), without their trailing spaces; `attributes` collects the
// attribute bytes of the cells that hold anything but a space.
std::vector<std::string> ScreenRows(const std::string& dump,
                                    std::string* attributes) {
  std::vector<std::string> rows;
  for (size_t row = 0; row < 25 && (row + 1) * 160 <= dump.size(); ++row) {
    std::string text;
    for (size_t col = 0; col < 80; ++col) {
      const char c = dump[row * 160 + col * 2];
      text += c;
      if (c != ' ') *attributes += dump[row * 160 + col * 2 + 1];
    }
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  return rows;
}

std::string Joined(const std::vector<std::string>& rows) {
  std::string all;
  for (const std::string& r : rows) all += Visible(r) + "\n";
  return all;
}

TEST(DosBoxTest, ScreenShowsTheLog) {
  const std::string ys(90, 'y');
  std::string many;
  for (int i = 1; i <= 40; ++i) many += "line" + std::to_string(i) + "\r\n";
  struct Case {
    std::string label;
    Drive drive;
    std::vector<std::string> rows;  // masked at the address
    // Standard input from a file: no pause after a fatal report.
    bool input_redirected = false;
    // SCRDUMP.COM types Enter while QFIX.COM runs.
    bool type_keys = false;
    std::vector<std::string> before = {};
    std::vector<std::string> after = {};
  };
  std::vector<std::string> scrolled;
  for (int i = 18; i <= 40; ++i) {
    scrolled.push_back("Old RCPT-TO: line" + std::to_string(i) + " unchanged");
  }
  scrolled.push_back("Message processing completed");
  scrolled.push_back("");
  const std::string long_log = "Old RCPT-TO: " + ys + " (z) New RCPT-TO: " + ys;
  Drive no_temp = Outbox({{"A.TO", "a (b)\r\n"}});
  no_temp.dirs = {"VELDRANE/OUTBOX"};
  std::vector<Case> cases = {
      {"lines, a wrapped line, a LF and a NUL in a line",
       Outbox({{"A.TO", "addr (Full Name)\r\n" + ys + " (z)\r\nx\ny (z)\r\n" +
                            std::string("nul\0here\r\n", 10)}}),
       {"A.TO", "Old RCPT-TO: addr (Full Name) New RCPT-TO: addr",
        long_log.substr(0, 80), long_log.substr(80, 80), long_log.substr(160),
        "Old RCPT-TO: x", "y (z) New RCPT-TO: x", "y",
        "Old RCPT-TO: nulhere unchanged", "Message processing completed"}},
      {"more lines than the screen holds: it scrolls", Outbox({{"A.TO", many}}),
       scrolled},
      {"fatal report on the screen",
       no_temp,
       {"", ReportLine("Path not found")},
       true},
      {"the pause after a fatal report, ended by a key",
       no_temp,
       {"", ReportLine("Path not found"), "",
        "Hit any key to return to system"},
       false,
       true},
      {"log, then the fatal report",
       Outbox({{"A.TO", "a\r\n"}}),
       {"A.TO", "Old RCPT-TO: a unchanged", "",
        ReportLine("Illegal function call")},
       true,
       false,
       {"set COMSPEC=C:\\NOPE.COM"},
       {"set COMSPEC=Z:\\COMMAND.COM"}},
  };
  for (Case& c : cases) c.rows.resize(25);

  TempDrive scratch;
  std::vector<DosRun> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string dir = scratch.Sub("dos" + std::to_string(i));
    WriteDrive(dir, cases[i].drive);
    DosRun run;
    run.drive = dir;
    run.before = cases[i].before;
    run.before.push_back("cls");
    run.after = cases[i].after;
    run.command = "D:\\SCRDUMP.COM";
    if (cases[i].type_keys) run.command += " K";
    if (cases[i].input_redirected) {
      std::ofstream(dir + "/IN.TXT") << "\r\n";
      run.command += " < C:\\IN.TXT";
    }
    runs.push_back(run);
  }
  ASSERT_TRUE(RunDosBox(runs, scratch.root())) << "DOSBox did not end";

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    const std::string dir = scratch.root() + "/dos" + std::to_string(i);
    EXPECT_EQ(DosStatus(dir), "0") << "SCRDUMP.COM failed";
    std::string attributes;
    std::vector<std::string> rows =
        ScreenRows(ReadFileBytes(dir + "/SCREEN.BIN"), &attributes);
    for (std::string& row : rows) {
      row = MaskAddress(row + "\r\n");
      row.resize(row.size() - 2);
    }
    EXPECT_EQ(Joined(rows), Joined(cases[i].rows));
    EXPECT_EQ(attributes.find_first_not_of('\x07'), std::string::npos)
        << "a cell not in light grey on black";
  }
}

}  // namespace

namespace {

// --- the command tail and the copy's check ------------------------------

// `QFIX /?` prints the usage with the version that `qfix --version` names
// and ends with errorlevel 0, touching nothing; any other tail but blanks
// is refused (errorlevel 64, nothing on standard output, nothing touched).
// A copy back that did not happen (here COMSPEC names a program that only
// returns) gets one line on standard error for the file it left, the pass
// goes on with the same log, and the run ends with errorlevel 2; a file
// whose lines stay as they were is the same either way.
TEST(DosBoxTest, UsageAndTheCheckAfterTheCopy) {
  const std::string kVersion = "qfix " QFIX_PROJECT_VERSION "\r\n";
  const Drive queue =
      Outbox({{"A.TO", "a (1)\r\n"}, {"B.TO", "b (2)\r\n"}, {"U.TO", "u\r\n"}});
  Drive nop = queue;
  nop.files["NOP.COM"] = "\xC3";  // RET: back to PSP:0, INT 20h
  const std::string done =
      "A.TO        \r\nOld RCPT-TO: a (1) New RCPT-TO: a\r\n"
      "B.TO        \r\nOld RCPT-TO: b (2) New RCPT-TO: b\r\n"
      "U.TO        \r\nOld RCPT-TO: u unchanged\r\n"
      "Message processing completed\r\n";
  struct Case {
    std::string label;
    Drive drive;
    std::string command;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::string status;
    bool rewritten;  // A.TO and B.TO hold their new lines
  };
  const std::vector<Case> cases = {
      {"/?", queue, "D:\\QFIX.COM /?", {}, {}, "0", false},
      {"/? after blanks", queue, "D:\\QFIX.COM   /?  ", {}, {}, "0", false},
      {"refused: /? then more",
       queue,
       "D:\\QFIX.COM   /? X",
       {},
       {},
       "2",
       false},
      {"refused: another tail", queue, "D:\\QFIX.COM /X", {}, {}, "2", false},
      {"a copy back that does not happen",
       nop,
       "D:\\QFIX.COM",
       {"set COMSPEC=C:\\NOP.COM"},
       {"set COMSPEC=Z:\\COMMAND.COM"},
       "2",
       false},
      {"the same, for the screen",
       nop,
       "D:\\SCRDUMP.COM",
       {"set COMSPEC=C:\\NOP.COM", "cls"},
       {"set COMSPEC=Z:\\COMMAND.COM"},
       "0",
       false},
  };
  TempDrive scratch;
  std::vector<DosRun> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    DosRun run;
    run.drive = scratch.Sub("dos" + std::to_string(i));
    WriteDrive(run.drive, cases[i].drive);
    run.command = cases[i].command + " > C:\\OUT.TXT";
    run.before = cases[i].before;
    run.after = cases[i].after;
    run.tell_two = true;
    runs.push_back(run);
  }
  ASSERT_TRUE(RunDosBox(runs, scratch.root())) << "DOSBox did not end";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    const std::string dir = scratch.root() + "/dos" + std::to_string(i);
    const std::string out = ReadFileBytes(dir + "/OUT.TXT");
    EXPECT_EQ(DosStatus(dir), c.status);
    const auto outbox = OutboxFiles(dir);
    EXPECT_EQ(outbox.at("A.TO"), c.rewritten ? "a\r\n" : "a (1)\r\n");
    EXPECT_EQ(outbox.at("B.TO"), c.rewritten ? "b\r\n" : "b (2)\r\n");
    EXPECT_EQ(outbox.at("U.TO"), "u\r\n");
    if (c.label[0] == '/') {
      EXPECT_EQ(Visible(out.substr(0, kVersion.size())), Visible(kVersion));
      EXPECT_NE(out.find("Usage: QFIX [/?]\r\n"), std::string::npos) << out;
      EXPECT_EQ(ReadTree(dir + "/VELDRANE/TEMP").size(), 0u);
    } else if (c.label.compare(0, 8, "refused:") == 0) {
      EXPECT_EQ(Visible(out), "");
      EXPECT_EQ(ReadTree(dir + "/VELDRANE/TEMP").size(), 0u);
    } else {
      EXPECT_EQ(Visible(out), Visible(done));
    }
  }
  // The lines on standard error, on the screen: one for each file left.
  std::string attributes;
  std::vector<std::string> rows = ScreenRows(
      ReadFileBytes(scratch.root() + "/dos5/SCREEN.BIN"), &attributes);
  rows.resize(3);
  EXPECT_EQ(Joined(rows),
            Joined({"qfix: \\VELDRANE\\OUTBOX\\A.TO: not rewritten: the copy "
                    "back failed",
                    "qfix: \\VELDRANE\\OUTBOX\\B.TO: not rewritten: the copy "
                    "back failed",
                    ""}));
  // The guide in the DOS package names the same version.
  EXPECT_NE(ReadFileBytes(QFIX_BUILD_DIR "/dos/DOC/QFIX/QFIX.TXT")
                .find("qfix " QFIX_PROJECT_VERSION),
            std::string::npos);
}

}  // namespace

namespace {

// --- the temporary file's account ---------------------------------------

const char kNotOwn[] =
    ": not rewritten: the temporary file is not what this run wrote\r\n";

// A temporary file that another writer changed after the run's last line
// (ACCTEST.COM writes it as the pass does, then changes it as another run
// on the drive would) is not copied: the recipient file keeps its bytes,
// one line on standard error names it, errorlevel 2. Unchanged, the copy
// is made. And a recipient file whose old bytes cannot be kept beside it
// (a directory A.TO~ stands there) is not copied either.
TEST(DosBoxTest, ATemporaryFileNotTheRunsOwnIsNotCopied) {
  const std::string old_bytes = "a (1)\r\nb (2)\r\n";
  const std::string line =
      std::string("qfix: \\VELDRANE\\OUTBOX\\A.TO") + kNotOwn;
  struct Case {
    std::string label;
    std::string command;
    std::string a_to;    // A.TO after the run
    std::string errors;  // \ERR.TXT
    std::string status;
  };
  const std::vector<Case> cases = {
      {"unchanged", "D:\\ACCTEST.COM N", "a\r\nb\r\n", "", "0"},
      {"emptied, another file's lines written", "D:\\ACCTEST.COM E", old_bytes,
       line, "2"},
      {"a line appended behind the run's", "D:\\ACCTEST.COM A", old_bytes, line,
       "2"},
      {"a byte changed, the length the same", "D:\\ACCTEST.COM S", old_bytes,
       line, "2"},
  };
  TempDrive scratch;
  std::vector<DosRun> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    DosRun run;
    run.drive = scratch.Sub("dos" + std::to_string(i));
    WriteDrive(run.drive, Outbox({{"A.TO", old_bytes}}));
    run.command = cases[i].command + " > C:\\OUT.TXT";
    run.tell_two = true;
    runs.push_back(run);
  }
  // QFIX.COM itself, where the old bytes cannot be kept aside.
  Drive blocked = Outbox({{"A.TO", old_bytes}, {"B.TO", "b (2)\r\n"}});
  blocked.dirs.push_back("VELDRANE/OUTBOX/A.TO~");
  DosRun run;
  run.drive = scratch.Sub("blocked");
  WriteDrive(run.drive, blocked);
  run.tell_two = true;
  runs.push_back(run);
  // Old bytes that an earlier run kept and did not get to remove (a power
  // cut during its copy left A.TO cut short): never written over.
  const std::string cut_short = "a\r\n";
  DosRun earlier;
  earlier.drive = scratch.Sub("earlier");
  WriteDrive(earlier.drive, Outbox({{"A.TO", cut_short},
                                    {"A.TO~", old_bytes},
                                    {"B.TO", "b (2)\r\n"}}));
  earlier.command = "D:\\SCRDUMP.COM E > C:\\OUT.TXT";
  earlier.tell_two = true;
  runs.push_back(earlier);
  ASSERT_TRUE(RunDosBox(runs, scratch.root())) << "DOSBox did not end";

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    const std::string dir = scratch.root() + "/dos" + std::to_string(i);
    EXPECT_EQ(DosStatus(dir), cases[i].status);
    EXPECT_EQ(Visible(ReadFileBytes(dir + "/ERR.TXT")),
              Visible(cases[i].errors));
    EXPECT_EQ(OutboxFiles(dir), (Files{{"A.TO", cases[i].a_to}}));
    EXPECT_EQ(ReadTree(dir + "/VELDRANE/TEMP").size(), 0u);
  }
  const std::string dir = scratch.root() + "/blocked";
  EXPECT_EQ(DosStatus(dir), "2");
  EXPECT_EQ(OutboxFiles(dir), (Files{{"A.TO", old_bytes}, {"B.TO", "b\r\n"}}));
  EXPECT_EQ(Visible(ReadFileBytes(dir + "/OUT.TXT")),
            Visible("A.TO        \r\nOld RCPT-TO: a (1) New RCPT-TO: a\r\n"
                    "Old RCPT-TO: b (2) New RCPT-TO: b\r\n"
                    "B.TO        \r\nOld RCPT-TO: b (2) New RCPT-TO: b\r\n"
                    "Message processing completed\r\n"));

  EXPECT_EQ(DosStatus(earlier.drive), "2");
  EXPECT_EQ(OutboxFiles(earlier.drive),
            (Files{{"A.TO", cut_short}, {"A.TO~", old_bytes}, {"B.TO", "b\r\n"}}));
  EXPECT_EQ(Visible(ReadFileBytes(earlier.drive + "/ERR.TXT")),
            Visible("qfix: \\VELDRANE\\OUTBOX\\A.TO: not rewritten: old bytes "
                    "that an earlier run kept stand in "
                    "\\VELDRANE\\OUTBOX\\A.TO~\r\n"));
}

// A run of QFIX.COM on `drive`, written with `files` in its outbox, with
// INTRUDE.COM as its command interpreter: SCRDUMP.COM E runs it with its
// standard error in C:\ERR.TXT, and errorlevel 2 is told apart.
DosRun IntrudedRun(const std::string& drive, const Files& files) {
  DosRun run;
  run.drive = drive;
  WriteDrive(run.drive, Outbox(files));
  run.before = {"set COMSPEC=D:\\INTRUDE.COM"};
  run.command = "D:\\SCRDUMP.COM E > C:\\OUT.TXT";
  run.after = {"set COMSPEC=Z:\\COMMAND.COM"};
  run.tell_two = true;
  return run;
}

// A second writer of the temporary file where DOS can have one, in the
// command interpreter (INTRUDE.COM, by the first letter of each name):
// whatever it did around its copy, each recipient file ends with the
// run's new bytes or with its old ones, never with another file's lines,
// and each one not rewritten as the run wrote it is named on standard
// error; errorlevel 2.
TEST(DosBoxTest, AfterTheCopyARecipientFileHoldsTheRunsBytesOrItsOld) {
  Files files;
  for (const char* name : {"E", "A", "S", "L", "G", "X", "P"}) {
    const std::string n = name;
    files[n + ".TO"] = n + " (1)\r\n" + n + "b (2)\r\n";
  }
  const auto new_bytes = [](const std::string& name) {
    const std::string n = name.substr(0, 1);
    return n + "\r\n" + n + "b\r\n";
  };
  TempDrive scratch;
  const DosRun run = IntrudedRun(scratch.Sub("dos"), files);
  ASSERT_TRUE(RunDosBox({run}, scratch.root())) << "DOSBox did not end";

  EXPECT_EQ(DosStatus(run.drive), "2");
  Files want = files;
  for (const char* name : {"L.TO", "G.TO", "P.TO"})
    want[name] = new_bytes(name);
  EXPECT_EQ(OutboxFiles(run.drive), want);
  EXPECT_EQ(ReadTree(run.drive + "/VELDRANE/TEMP").size(), 0u);
  const std::string back =
      ": not rewritten: the copy back wrote other bytes than this run's; its "
      "old bytes are back\r\n";
  const std::string head = "qfix: \\VELDRANE\\OUTBOX\\";
  // DOSBox lists the outbox sorted by name.
  EXPECT_EQ(Visible(ReadFileBytes(run.drive + "/ERR.TXT")),
            Visible(head + "A.TO" + back + head + "E.TO" + back + head +
                    "G.TO: the copy back failed and removed it; written "
                    "again from the temporary file\r\n" +
                    head + "S.TO" + back + head + "X.TO" + back));
}

// A recipient file listed and then sent before its turn (INTRUDE.COM N
// removes SENT.TO after the copy of NEXT.TO): its name echo alone, a line
// on standard error, no copy; the run goes on and ends with errorlevel 0.
TEST(DosBoxTest, AFileSentBeforeItsTurnIsPassedOver) {
  Files files;
  for (const char* name : {"NEXT", "SENT", "TAIL"}) {
    files[std::string(name) + ".TO"] = std::string("u (") + name + ")\r\n";
  }
  TempDrive scratch;
  const DosRun run = IntrudedRun(scratch.Sub("dos"), files);
  ASSERT_TRUE(RunDosBox({run}, scratch.root())) << "DOSBox did not end";

  EXPECT_EQ(DosStatus(run.drive), "0");
  EXPECT_EQ(OutboxFiles(run.drive),
            (Files{{"NEXT.TO", "u\r\n"}, {"TAIL.TO", "u\r\n"}}));
  EXPECT_EQ(ReadTree(run.drive + "/VELDRANE/TEMP").size(), 0u);
  EXPECT_EQ(Visible(ReadFileBytes(run.drive + "/OUT.TXT")),
            Visible("NEXT.TO     \r\nOld RCPT-TO: u (NEXT) New RCPT-TO: u\r\n"
                    "SENT.TO     \r\n"
                    "TAIL.TO     \r\nOld RCPT-TO: u (TAIL) New RCPT-TO: u\r\n"
                    "Message processing completed\r\n"));
  EXPECT_EQ(Visible(ReadFileBytes(run.drive + "/ERR.TXT")),
            Visible("qfix: \\VELDRANE\\OUTBOX\\SENT.TO: gone before its turn "
                    "(sent meanwhile): passed over\r\n"));
}

}  // namespace
