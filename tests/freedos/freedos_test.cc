// QFIX.COM on a real DOS kernel: FreeDOS (kernel 2040, FreeCOM 0.82 pl 3)
// booted in QEMU from a copy of the shared boot floppy. Each recipient file
// gives the same log block and the same bytes as the host build on the
// same drive, in the order of the FAT directory slots; the failures the
// real kernel raises (read-only files, a write-protected disk with its
// critical error, a real memory arena, a missing interpreter) end with the
// report of the error tables and errorlevel 1, every recipient file left
// with its old or its new bytes; and the pause waits for a real key.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "tests/dos/same_as_host.h"
#include "tests/freedos/freedos_boot.h"
#include "tests/run_program.h"
#include "tests/test_util.h"

namespace {

using Steps = std::vector<std::pair<std::string, std::optional<std::string>>>;

std::string Report(const std::string& message) {
  return "\r\n" + message + " in module QFIX     at address SSSS:OOOO\r\n";
}

// The bytes the host build leaves in a recipient file `bytes` when it is
// the only one in the outbox: a recipient file's new bytes.
std::string NewBytes(const std::string& name, const std::string& bytes) {
  TempDrive scratch;
  const std::string root = scratch.Sub("host");
  WriteDrive(root, Outbox({{name, bytes}}));
  RunHost(root);
  return ReadFileBytes(root + "/VELDRANE/OUTBOX/" + name);
}

// Every plain file of the outbox before the run, by name.
Files OutboxBefore(const BootCase& c) {
  TempDrive scratch;
  const std::string root = scratch.Sub("drive");
  WriteHostDrive(c, root);
  Files files = OutboxFiles(root);
  for (const auto& [name, change] : c.attributes) {
    if (change == "+h" || change == "+s") {
      for (const auto& [n, bytes] : c.steps) {
        if (n == name && bytes.has_value()) files[name] = *bytes;
      }
      const auto it = c.drive.files.find("VELDRANE/OUTBOX/" + name);
      if (it != c.drive.files.end()) files[name] = it->second;
    }
  }
  return files;
}

// A failure, as every failure the tier reaches must end: the report of the
// error tables (masked at the address) at the end of standard output,
// errorlevel 1, and each recipient file with its old or its new bytes,
// none gone, none added.
void ExpectFailure(const BootCase& c, const CaseResult& r,
                   const std::string& message) {
  const std::string out = MaskAddress(r.out);
  const std::string report = message == "Out of memory at start"
                                 ? "\r\nOut of memory\r\n"
                                 : Report(message);
  EXPECT_GE(out.size(), report.size());
  EXPECT_EQ(Visible(out.substr(
                out.size() < report.size() ? 0 : out.size() - report.size())),
            Visible(report));
  EXPECT_EQ(r.status, "1");
  const Files before = OutboxBefore(c);
  EXPECT_EQ(Names(r.outbox), Names(before));
  for (const auto& [name, old_bytes] : before) {
    const auto it = r.outbox.find(name);
    if (it == r.outbox.end()) continue;
    if (it->second != old_bytes) {
      EXPECT_EQ(Visible(it->second), Visible(NewBytes(name, old_bytes)))
          << name << " holds neither its old nor its new bytes";
    }
  }
}

// The boot went to its end: the power-off program ran.
void ExpectPoweredOff(const BootResult& boot) {
  ASSERT_EQ(boot.qemu_status, 1)
      << (boot.qemu_status == 124 ? "QEMU hung and the timeout ended it"
                                  : "QEMU ended otherwise")
      << "; console:\n"
      << boot.console;
}

// The log follows the kernel's order, the directory slots.
void ExpectSlotOrder(const BootCase& c, const CaseResult& r) {
  const std::vector<std::string> listed = ListedInOrder(c, r.slots);
  EXPECT_EQ(EchoOrder(r.out, listed), listed);
}

// The outbox of a case compared with the host build's run of the same
// drive: same status, and file by file the same log block and bytes.
void ExpectSameAsHostBuild(const BootCase& c, const CaseResult& r) {
  TempDrive scratch;
  const std::string host = scratch.Sub("host");
  WriteHostDrive(c, host);
  std::vector<std::string> names = Names(OutboxFiles(host));
  for (const auto& [name, bytes] : OutboxBefore(c)) {
    bool have = false;
    for (const std::string& n : names) have = have || n == name;
    if (!have) names.push_back(name);
  }
  const Outcome want = RunHost(host);
  // A file left as it was by a failed copy: errorlevel 2 on DOS, exit
  // status 2 on the host.
  EXPECT_EQ(r.status, std::to_string(want.status));
  // Hidden and system files, which the host drive lacks, are compared
  // apart.
  Files outbox = r.outbox;
  for (const auto& [name, change] : c.attributes) {
    if (change == "+h" || change == "+s") outbox.erase(name);
  }
  ExpectSameAsHost(r.out, outbox, want.out, OutboxFiles(host), names);
}

// --- the differential runs ---------------------------------------------

// The drives the DOSBox tier runs, but 255 files: on FreeDOS each
// interpreter start costs about 0.13 s, so that drive alone would take
// 35 s; the DOSBox tier covers it.
std::vector<Fixture> FreeDosFixtures() {
  std::vector<Fixture> fixtures;
  for (Fixture& f : DifferentialFixtures()) {
    if (f.files.size() < 255) fixtures.push_back(std::move(f));
  }
  return fixtures;
}

constexpr size_t kCasesPerBoot = 5;

class DifferentialBoot : public ::testing::TestWithParam<size_t> {};

TEST_P(DifferentialBoot, SameLogAndFilesAsTheHostBuild) {
  const std::vector<Fixture> fixtures = FreeDosFixtures();
  std::vector<BootCase> cases;
  for (size_t i = GetParam() * kCasesPerBoot;
       i < fixtures.size() && cases.size() < kCasesPerBoot; ++i) {
    BootCase c;
    c.label = fixtures[i].label;
    c.drive = Outbox(fixtures[i].files);
    cases.push_back(c);
  }
  ASSERT_FALSE(cases.empty());
  TempDrive scratch;
  const BootResult boot = Boot(cases, scratch.root());
  ExpectPoweredOff(boot);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    const CaseResult& r = boot.cases[i];
    EXPECT_EQ(r.status, "0");
    ExpectSameAsHostBuild(cases[i], r);
    ExpectSlotOrder(cases[i], r);
    EXPECT_EQ(r.temp.size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(FreeDos, DifferentialBoot,
                         ::testing::Range<size_t>(0, (FreeDosFixtures().size() +
                                                      kCasesPerBoot - 1) /
                                                         kCasesPerBoot));

// --- the directory and the attributes ----------------------------------

// ZULU MIKE ALPHA KILO BRAVO made in this order, MIKE deleted, NEW made: the
// kernel gives NEW MIKE's slot.
BootCase SlotOrder() {
  BootCase c;
  c.label = "a deleted file's slot reused";
  c.drive = Outbox({});
  for (const char* name : {"ZULU", "MIKE", "ALPHA", "KILO", "BRAVO"}) {
    c.steps.push_back(
        {std::string(name) + ".TO", std::string(name) + " (" + name + ")\r\n"});
  }
  c.steps.push_back({"MIKE.TO", std::nullopt});
  c.steps.push_back({"NEW.TO", "new (x)\r\nold\r\n"});
  return c;
}

BootCase ReadOnlyRecipient() {
  BootCase c;
  c.label = "a read-only recipient file";
  c.drive = Outbox({});
  c.steps = {
      {"A.TO", "a (1)\r\n"}, {"B.TO", "b (2)\r\n"}, {"C.TO", "c (3)\r\n"}};
  c.attributes = {{"B.TO", "+r"}};
  return c;
}

BootCase HiddenAndSystem() {
  BootCase c;
  c.label = "hidden and system files";
  c.drive = Outbox({});
  c.steps = {{"A.TO", "a (1)\r\n"},
             {"H.TO", "h (2)\r\n"},
             {"S.TO", "s (3)\r\n"},
             {"HS.TO", "hs (4)\r\n"},
             {"Z.TO", "z (5)\r\n"}};
  c.attributes = {
      {"H.TO", "+h"}, {"S.TO", "+s"}, {"HS.TO", "+h"}, {"HS.TO", "+s"}};
  return c;
}

// A.TO, the directory X.TO, Z.TO, in this slot order.
BootCase DirectoryNamedTo() {
  BootCase c;
  c.label = "a directory named X.TO";
  c.drive = Outbox({});
  c.steps = {
      {"A.TO", "a (1)\r\n"}, {"X.TO/", std::nullopt}, {"Z.TO", "z (2)\r\n"}};
  return c;
}

BootCase WriteProtected() {
  BootCase c;
  c.label = "a write-protected disk";
  c.drive = Outbox({{"A.TO", "a (1)\r\n"}, {"B.TO", "b (2)\r\n"}});
  c.write_protected = true;
  return c;
}

// The expectations of the cases above, after a boot.
void ExpectDirectoryCases(const std::vector<BootCase>& cases,
                          const BootResult& boot) {
  for (size_t i = 0; i < cases.size(); ++i) {
    const BootCase& c = cases[i];
    const CaseResult& r = boot.cases[i];
    SCOPED_TRACE(c.label);
    if (c.label == SlotOrder().label) {
      EXPECT_EQ(r.slots,
                (std::vector<std::string>{"ZULU.TO", "NEW.TO", "ALPHA.TO",
                                          "KILO.TO", "BRAVO.TO"}));
      ExpectSlotOrder(c, r);
      ExpectSameAsHostBuild(c, r);
    } else if (c.label == ReadOnlyRecipient().label) {
      // FreeCOM's COPY cannot open the read-only file; it says so on the
      // console (its standard error, not the >nul) and leaves errorlevel 0.
      // The pass sees the file unchanged, says so on standard error (the
      // console here too), goes on, and ends with errorlevel 2.
      EXPECT_EQ(r.status, "2");
      EXPECT_NE(boot.console.find("qfix: \\VELDRANE\\OUTBOX\\B.TO: not "
                                  "rewritten: the copy back failed\r\n"),
                std::string::npos)
          << boot.console;
      EXPECT_EQ(boot.console.find("OUTBOX\\A.TO: not rewritten"),
                std::string::npos);
      EXPECT_EQ(r.outbox.at("B.TO"), "b (2)\r\n");
      EXPECT_EQ(r.outbox.at("C.TO"), "c\r\n");
      ExpectSlotOrder(c, r);
      ExpectSameAsHostBuild(c, r);
      EXPECT_NE(
          boot.console.find("Unable to open file '\\VELDRANE\\OUTBOX\\B.TO'"),
          std::string::npos)
          << boot.console;
    } else if (c.label == HiddenAndSystem().label) {
      EXPECT_EQ(Visible(r.out),
                Visible("A.TO        \r\nOld RCPT-TO: a (1) New RCPT-TO: a\r\n"
                        "Z.TO        \r\nOld RCPT-TO: z (5) New RCPT-TO: z\r\n"
                        "Message processing completed\r\n"));
      EXPECT_EQ(r.status, "0");
      EXPECT_EQ(r.outbox.at("H.TO"), "h (2)\r\n");
      EXPECT_EQ(r.outbox.at("S.TO"), "s (3)\r\n");
      EXPECT_EQ(r.outbox.at("HS.TO"), "hs (4)\r\n");
      ExpectSameAsHostBuild(c, r);
    } else if (c.label == DirectoryNamedTo().label) {
      // The kernel refuses to open a directory as a file (access denied):
      // error 75. A.TO, before it, is done; Z.TO, after it, untouched.
      EXPECT_EQ(Visible(MaskAddress(r.out)),
                Visible("A.TO        \r\nOld RCPT-TO: a (1) New RCPT-TO: a\r\n"
                        "X.TO        \r\n" +
                        Report("Path/File access error")));
      ExpectFailure(c, r, "Path/File access error");
      EXPECT_EQ(r.outbox.at("A.TO"), "a\r\n");
      EXPECT_EQ(r.outbox.at("Z.TO"), "z (2)\r\n");
      EXPECT_EQ(r.temp.at("TEMPXR.TO"), "");
    } else if (c.label == WriteProtected().label) {
      // Emptying the temporary file is the first write: the kernel raises
      // a write-protect critical error through INT 24h, and the handler
      // ends the run; nothing is written, no name echoed.
      EXPECT_EQ(Visible(MaskAddress(r.out)),
                Visible(Report("Permission denied")));
      ExpectFailure(c, r, "Permission denied");
      EXPECT_EQ(r.outbox, OutboxBefore(c));
      EXPECT_EQ(r.temp.size(), 0u);
    } else {
      ADD_FAILURE() << "no expectations";
    }
  }
}

TEST(FreeDosTest, DirectoryOrderAttributesAndAWriteProtectedDisk) {
  const std::vector<BootCase> cases = {SlotOrder(), ReadOnlyRecipient(),
                                       HiddenAndSystem(), DirectoryNamedTo(),
                                       WriteProtected()};
  TempDrive scratch;
  const BootResult boot = Boot(cases, scratch.root());
  ExpectPoweredOff(boot);
  ExpectDirectoryCases(cases, boot);
}

// DOS 2.10: the version QFIX.COM supports first, where a critical-error
// handler has no Fail to answer (it answers Ignore, and the run ends all
// the same); the walk-through goes through.
TEST(FreeDosTest, Dos210) {
  BootCase walk;
  walk.label = "walk-through";
  walk.drive = Outbox(WalkThrough());
  const std::vector<BootCase> cases = {walk, ReadOnlyRecipient(),
                                       DirectoryNamedTo(), WriteProtected()};
  TempDrive scratch;
  BootOptions options;
  options.config = {"VERSION=2.10"};
  const std::vector<BootCase> directory(cases.begin() + 1, cases.end());
  const BootResult boot = Boot(cases, scratch.root(), options);
  ExpectPoweredOff(boot);
  EXPECT_EQ(boot.cases[0].status, "0");
  ExpectSameAsHostBuild(walk, boot.cases[0]);
  BootResult rest = boot;
  rest.cases.erase(rest.cases.begin());
  ExpectDirectoryCases(directory, rest);
}

// --- text behind a Ctrl-Z ---------------------------------------------

// A batch file's ECHO >> appends behind the Ctrl-Z that ends a file (as
// COPY /A and many editors leave one). The run cleans the lines before the
// Ctrl-Z and keeps the bytes from it on as they were, through FreeCOM's
// COPY, with one line on standard error (the console here) and errorlevel
// 0; a second run leaves the file as it is and says the same.
TEST(FreeDosTest, AnEchoBehindACtrlZIsKept) {
  const std::string echo =
      "ECHO RCPT-TO: late@x.org (Late)>> \\VELDRANE\\OUTBOX\\MSG.TO";
  BootCase once;
  once.label = "one run";
  once.drive = Outbox(
      {{"MSG.TO", "RCPT-TO: ann@x.org (Ann)\r\n\x1A"}, {"B.TO", "b (2)\r\n"}});
  once.before = {echo};
  BootCase twice = once;
  twice.label = "two runs";
  twice.before = {echo, "A:\\QFIX.COM > NUL"};
  const std::vector<BootCase> cases = {once, twice};
  TempDrive scratch;
  const BootResult boot = Boot(cases, scratch.root());
  ExpectPoweredOff(boot);
  const std::string kept =
      "RCPT-TO: ann@x.org\r\n\x1ARCPT-TO: late@x.org (Late)\r\n";
  const std::string line =
      "qfix: \\VELDRANE\\OUTBOX\\MSG.TO: text behind an end-of-file mark "
      "(Ctrl-Z) kept as it was, not cleaned\r\n";
  for (const CaseResult& r : boot.cases) {
    EXPECT_EQ(r.status, "0");
    EXPECT_EQ(Visible(r.outbox.at("MSG.TO")), Visible(kept));
    EXPECT_EQ(r.outbox.at("B.TO"), "b\r\n");
    EXPECT_EQ(r.temp.size(), 0u);
  }
  EXPECT_NE(boot.cases[0].out.find("Old RCPT-TO: RCPT-TO: ann@x.org (Ann) New "
                                   "RCPT-TO: RCPT-TO: ann@x.org\r\n"),
            std::string::npos)
      << boot.cases[0].out;
  EXPECT_EQ(boot.cases[0].out.find("late@"), std::string::npos);
  EXPECT_NE(boot.cases[1].out.find("Old RCPT-TO: RCPT-TO: ann@x.org "
                                   "unchanged\r\n"),
            std::string::npos)
      << boot.cases[1].out;
  // Once for each run that met the file: the one case's run, and the two
  // of the other.
  EXPECT_EQ(Count(boot.console, line), 3u) << boot.console;
}

// A last line without its end in a file written lately, by the file's
// time and the clock: the file is left as it was, with a line on standard
// error and errorlevel 0. The clock is set a little before the drive's file
// time (DateLongAgo), as a peer's clock that runs ahead would date it, so
// that a slow boot cannot make the file old; a minute after it, the same
// file is taken as it is. DosLogicTest has the two seconds' arithmetic.
TEST(FreeDosTest, ALastLineStillBeingWrittenIsLeft) {
  // The DATE and TIME lines that set the clock `after` seconds behind
  // DateLongAgo's time, in the local time mtools dated the files in.
  const auto clock_at = [](time_t after) {
    const time_t at = 1767225600 + after;
    struct tm local;
    localtime_r(&at, &local);
    char date[32];
    char time_of_day[32];
    snprintf(date, sizeof date, "DATE %02d-%02d-%04d", local.tm_mon + 1,
             local.tm_mday, local.tm_year + 1900);
    snprintf(time_of_day, sizeof time_of_day, "TIME %02d:%02d:%02d",
             local.tm_hour, local.tm_min, local.tm_sec);
    return std::vector<std::string>{date, time_of_day};
  };
  BootCase lately;
  lately.label = "written lately";
  lately.drive = Outbox({{"A.TO", "ann (Ann)\r\njo"}, {"B.TO", "b (2)\r\n"}});
  lately.before = clock_at(-20);
  BootCase later = lately;
  later.label = "written a minute ago";
  later.before = clock_at(60);
  const std::vector<BootCase> cases = {lately, later};
  TempDrive scratch;
  const BootResult boot = Boot(cases, scratch.root());
  ExpectPoweredOff(boot);
  ASSERT_EQ(boot.cases.size(), 2u);
  for (const CaseResult& r : boot.cases) {
    EXPECT_EQ(r.status, "0");
    EXPECT_EQ(r.outbox.at("B.TO"), "b\r\n");
    EXPECT_EQ(r.temp.size(), 0u);
  }
  EXPECT_EQ(Visible(boot.cases[0].outbox.at("A.TO")),
            Visible("ann (Ann)\r\njo"));
  EXPECT_EQ(Visible(boot.cases[1].outbox.at("A.TO")), Visible("ann\r\njo\r\n"));
  const std::string line =
      "qfix: \\VELDRANE\\OUTBOX\\A.TO: its last line, without its line "
      "end, is still being written; left for the next run\r\n";
  EXPECT_EQ(Count(boot.console, line), 1u) << boot.console;
}

// --- the interpreter and memory ----------------------------------------

// A case on a drive of two files that ends as `message` says: "" a
// complete run, "Out of memory at start" the start failure (no module and
// address), kRefusedBeforeTheFirstFile the report "Out of memory" before
// anything of the first file, kLeftByTheInterpreter a pass whose interpreter
// made neither copy, else the report of the error tables.
struct EndingCase {
  BootCase c;
  std::string message;
};

const char kRefusedBeforeTheFirstFile[] = "refused before the first file";
const char kLeftByTheInterpreter[] = "left by the interpreter";

EndingCase Ending(const std::string& label, std::vector<std::string> before,
                  const std::string& command, const std::string& message) {
  EndingCase e;
  e.c.label = label;
  e.c.drive = Outbox({{"A.TO", "a (1)\r\n"}, {"B.TO", "b (2)\r\n"}});
  e.c.before = std::move(before);
  e.c.after = {"SET COMSPEC=A:\\COMMAND.COM"};
  if (!command.empty()) e.c.command = command;
  e.message = message;
  return e;
}

void BootAndExpectEndings(std::vector<EndingCase> endings) {
  std::vector<BootCase> cases;
  for (const EndingCase& e : endings) cases.push_back(e.c);
  TempDrive scratch;
  const BootResult boot = Boot(cases, scratch.root());
  ExpectPoweredOff(boot);
  for (size_t i = 0; i < cases.size(); ++i) {
    const EndingCase& e = endings[i];
    const CaseResult& r = boot.cases[i];
    SCOPED_TRACE(e.c.label);
    if (e.message.empty()) {
      EXPECT_EQ(r.status, "0");
      ExpectSameAsHostBuild(e.c, r);
      EXPECT_EQ(r.temp.size(), 0u);
    } else if (e.message == kRefusedBeforeTheFirstFile) {
      // The listing found files, but the interpreter could not run the
      // copy: the report before the first file is emptied or echoed.
      EXPECT_EQ(Visible(MaskAddress(r.out)), Visible(Report("Out of memory")));
      ExpectFailure(e.c, r, "Out of memory");
      EXPECT_EQ(r.outbox, OutboxBefore(e.c));
      EXPECT_EQ(r.temp.size(), 0u);
    } else if (e.message == kLeftByTheInterpreter) {
      // An interpreter that needs less than FreeCOM runs, and copies
      // nothing: each file is logged, left as it was and named.
      EXPECT_EQ(Visible(r.out),
                Visible("A.TO        \r\nOld RCPT-TO: a (1) New RCPT-TO: a\r\n"
                        "B.TO        \r\nOld RCPT-TO: b (2) New RCPT-TO: b\r\n"
                        "Message processing completed\r\n"));
      EXPECT_EQ(r.status, "2");
      EXPECT_EQ(r.outbox, OutboxBefore(e.c));
      for (const char* name : {"A.TO", "B.TO"}) {
        EXPECT_NE(boot.console.find(std::string("qfix: \\VELDRANE\\OUTBOX\\") +
                                    name + ": not rewritten"),
                  std::string::npos)
            << name << ": " << boot.console;
      }
    } else if (e.message == "Out of memory at start") {
      // Before anything: no name echo, no temporary file.
      EXPECT_EQ(Visible(r.out), Visible("\r\nOut of memory\r\n"));
      ExpectFailure(e.c, r, e.message);
      EXPECT_EQ(r.outbox, OutboxBefore(e.c));
      EXPECT_EQ(r.temp.size(), 0u);
    } else {
      // The interpreter could not be started for the first file: its line
      // is in the temporary file, the file itself unchanged.
      EXPECT_EQ(
          Visible(MaskAddress(r.out)),
          Visible("A.TO        \r\nOld RCPT-TO: a (1) New RCPT-TO: a\r\n" +
                  Report(e.message)));
      ExpectFailure(e.c, r, e.message);
      EXPECT_EQ(r.outbox, OutboxBefore(e.c));
      EXPECT_EQ(
          Visible(r.temp.count("TEMPXR.TO") ? r.temp.at("TEMPXR.TO") : "-"),
          "a\\r\\n");
    }
  }
}

TEST(FreeDosTest, CommandInterpreter) {
  std::vector<EndingCase> endings = {
      Ending("COMSPEC names FreeCOM", {"SET COMSPEC=A:\\COMMAND.COM"}, "", ""),
      Ending("COMSPEC unset, no \\COMMAND.COM on the drive", {"SET COMSPEC="},
             "", "Illegal function call"),
      Ending("COMSPEC names a missing program", {"SET COMSPEC=A:\\NOPE.COM"},
             "", "Illegal function call"),
      Ending("COMSPEC names a directory", {"SET COMSPEC=A:\\"}, "",
             "Illegal function call"),
      // Without COMSPEC the interpreter is \COMMAND.COM on the current
      // drive: FreeCOM put there.
      Ending("COMSPEC unset, FreeCOM as \\COMMAND.COM on the drive",
             {"SET COMSPEC="}, "", ""),
  };
  TempDrive s;
  const DiskImage floppy = CopyBootFloppy(s.root() + "/a.img");
  const std::optional<std::string> freecom = GetFile(floppy, "COMMAND.COM");
  ASSERT_TRUE(freecom.has_value());
  endings[4].c.drive.files["COMMAND.COM"] = *freecom;
  BootAndExpectEndings(endings);
}

// LOWMEM.COM takes all memory but the KiB it is told to leave free, then
// runs QFIX.COM in what is left: below the 64 KiB segment, the start fails
// before anything is touched; with the segment but too little beside it for
// FreeCOM, the run ends with "Out of memory" before the first file.
TEST(FreeDosTest, LowMemoryThroughARealArena) {
  BootAndExpectEndings({
      Ending("40 KiB free", {}, "A:\\LOWMEM.COM 40 A:\\QFIX.COM",
             "Out of memory at start"),
      Ending("64 KiB free", {}, "A:\\LOWMEM.COM 64 A:\\QFIX.COM",
             "Out of memory at start"),
      Ending("65 KiB free", {}, "A:\\LOWMEM.COM 65 A:\\QFIX.COM",
             kRefusedBeforeTheFirstFile),
      Ending("120 KiB free", {}, "A:\\LOWMEM.COM 120 A:\\QFIX.COM",
             kRefusedBeforeTheFirstFile),
      Ending("400 KiB free", {}, "A:\\LOWMEM.COM 400 A:\\QFIX.COM", ""),
  });
}

// The memory FreeCOM needs to copy, at its edge: 11,016 paragraphs free
// before QFIX.COM (6,909 for the interpreter) copy, one fewer is refused
// before the first file, as are the 150 KiB at which FreeCOM would start
// without room for its messages and wait at a prompt for ever, and the
// 170 KiB at which its COPY would fail. No run hangs, none logs a file it
// does not rewrite. An interpreter that needs less than FreeCOM (a program
// of one RET, which copies nothing) is not refused with 100 KiB free.
TEST(FreeDosTest, TheInterpreterGetsTheMemoryItNeedsOrNothingIsLogged) {
  BootAndExpectEndings({
      Ending("11,016 paragraphs free", {}, "A:\\LOWMEM.COM 11016P A:\\QFIX.COM",
             ""),
      Ending("11,015 paragraphs free", {}, "A:\\LOWMEM.COM 11015P A:\\QFIX.COM",
             kRefusedBeforeTheFirstFile),
      Ending("150 KiB free", {}, "A:\\LOWMEM.COM 150 A:\\QFIX.COM",
             kRefusedBeforeTheFirstFile),
      Ending("170 KiB free", {}, "A:\\LOWMEM.COM 170 A:\\QFIX.COM",
             kRefusedBeforeTheFirstFile),
      Ending("100 KiB free, COMSPEC a program of one RET",
             {"SET COMSPEC=A:\\NOP.COM"}, "A:\\LOWMEM.COM 100 A:\\QFIX.COM",
             kLeftByTheInterpreter),
  });
}

// --- the errorlevels ---------------------------------------------------

// A command tail other than blanks or "/?": the usage on standard error
// (the console here), errorlevel 64, nothing on standard output and nothing
// touched. A drive without \VELDRANE or without its OUTBOX: the log of an
// empty outbox, a line on standard error, errorlevel 66, nothing made.
TEST(FreeDosTest, ErrorlevelsOfAnUnknownTailAndAMissingOutbox) {
  const struct {
    const char* label;
    const char* tail;
    const char* make;  // the drive's directories
    const char* status;
  } kCases[] = {
      {"/H", " /H", "VELDRANE/OUTBOX", "64"},
      {"-?", " -?", "VELDRANE/OUTBOX", "64"},
      {"/? X", " /? X", "VELDRANE/OUTBOX", "64"},
      {"no \\VELDRANE", "", "", "66"},
      {"no \\VELDRANE\\OUTBOX", "", "VELDRANE", "66"},
  };
  std::vector<BootCase> cases;
  for (const auto& k : kCases) {
    BootCase c;
    c.label = k.label;
    if (std::string(k.make) == "VELDRANE/OUTBOX") {
      c.drive = Outbox({{"A.TO", "a (1)\r\n"}});
    } else if (k.make[0] != '\0') {
      c.drive.dirs = {k.make};
    }
    c.command = std::string("A:\\QFIX.COM") + k.tail;
    c.exact_status = true;
    cases.push_back(c);
  }
  TempDrive scratch;
  const BootResult boot = Boot(cases, scratch.root());
  ExpectPoweredOff(boot);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    const CaseResult& r = boot.cases[i];
    EXPECT_EQ(r.status, kCases[i].status);
    if (r.status == "64") {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.outbox, OutboxBefore(cases[i]));
      EXPECT_EQ(r.temp.size(), 0u);
    } else {
      EXPECT_EQ(Visible(r.out), Visible("Message processing completed\r\n"));
      EXPECT_EQ(ListDir(r.image, ""),
                std::vector<std::string>(kCases[i].make[0] == '\0' ? 0 : 1,
                                         "VELDRANE/"));
    }
  }
  const std::string& console = boot.console;
  for (const char* word : {"/H", "-?", "X"}) {
    EXPECT_EQ(
        Count(console, std::string("qfix: not an argument QFIX takes: '") +
                           word + "'\r\nUsage: QFIX [/?]\r\n"),
        1u)
        << word << ": " << Visible(console);
  }
  EXPECT_EQ(Count(console,
                  "qfix: \\veldrane\\outbox\\: Path not found: no "
                  "outbox to look at\r\n"),
            2u)
      << Visible(console);
}

// The rest of the table: 0 for an empty outbox (nothing on standard
// error), 1 for a report, 2 for a file left as it was, and 74 for a log
// that could not be written whole, here to B:, a floppy with two clusters
// free: every recipient file is rewritten all the same, and a line on
// standard error counts the lines lost.
TEST(FreeDosTest, ErrorlevelsOfTheRestOfTheTable) {
  BootCase filler;  // B:, the log's drive
  filler.label = "B: with 1 KiB free";
  constexpr size_t kFloppyFree = 1457664;  // a blank 1.44 MB floppy
  filler.drive.files["FILL.BIN"] = std::string(kFloppyFree - 1024, 'x');
  filler.command = "CD";
  BootCase full;
  full.label = "the log to a full disk";
  std::map<std::string, std::string> queue;
  for (int i = 0; i < 12; ++i) {
    queue["F" + std::to_string(i) + ".TO"] =
        "someone" + std::to_string(i) + "@example.org (Some One)\r\nx\r\n";
  }
  full.drive = Outbox(queue);
  full.command = "A:\\QFIX.COM > B:\\LOG.TXT";
  full.on_console = true;
  full.exact_status = true;
  BootCase empty;
  empty.label = "an empty outbox";
  empty.drive = Outbox({});
  BootCase report;
  report.label = "no temporary directory";
  report.drive = Outbox({{"A.TO", "a (1)\r\n"}});
  report.drive.dirs = {"VELDRANE/OUTBOX"};
  const BootCase left = ReadOnlyRecipient();
  TempDrive scratch;
  const BootResult boot =
      Boot({filler, full, empty, report, left}, scratch.root());
  ExpectPoweredOff(boot);
  EXPECT_EQ(boot.cases[1].status, "74");
  EXPECT_EQ(boot.cases[2].status, "0");
  EXPECT_EQ(boot.cases[3].status, "1");
  EXPECT_EQ(boot.cases[4].status, "2");
  TempDrive host_scratch;
  const std::string host = host_scratch.Sub("host");
  WriteDrive(host, full.drive);
  const Outcome want = RunHost(host);
  EXPECT_EQ(boot.cases[1].outbox, OutboxFiles(host));
  EXPECT_EQ(boot.cases[1].temp.size(), 0u);
  // What of the log fitted: its first 1024 bytes, in slot order.
  const std::string log = GetFile(boot.cases[0].image, "LOG.TXT").value_or("");
  EXPECT_EQ(log.size(), 1024u);
  EXPECT_EQ(Visible(log.substr(0, 80)),
            Visible(want.out.substr(want.out.find("F0.TO "), 80)));
  EXPECT_EQ(Count(boot.console, "qfix: standard output: Disk full: "), 1u)
      << Visible(boot.console);
  EXPECT_NE(boot.console.find(" of 37 lines of the log not written\r\n"),
            std::string::npos)
      << Visible(boot.console);
  EXPECT_EQ(Visible(boot.cases[2].out),
            Visible("Message processing completed\r\n"));
}

// --- the package -------------------------------------------------------

// QFIX.ZIP unpacked at the root of a drive, as FreeDOS's package tools
// place a package's directories under DOSDIR: APPINFO, BIN, DOC and
// SOURCE.
std::map<std::string, std::string> UnpackedPackage() {
  TempDrive s;
  Program untar;
  untar.argv = {QFIX_CMAKE_COMMAND,        "-E", "chdir", s.root(),
                QFIX_CMAKE_COMMAND,        "-E", "tar",   "xf",
                QFIX_BUILD_DIR "/QFIX.ZIP"};
  untar.errors = Errors::kTestsOwn;
  if (RunProgram(untar).status != 0) return {};
  return ReadTree(s.root());
}

Drive WithPackage(Drive drive,
                  const std::map<std::string, std::string>& package) {
  for (const char* dir :
       {"APPINFO", "BIN", "DOC", "DOC/QFIX", "SOURCE", "SOURCE/QFIX"}) {
    drive.dirs.push_back(dir);
  }
  for (const auto& [path, bytes] : package) drive.files[path] = bytes;
  return drive;
}

// The example batch file of the guide (QFIX.TXT as the package holds it):
// its indented lines from @ECHO OFF to :END, as a DOS text file.
std::string GuideBatchFile(const std::map<std::string, std::string>& package) {
  const auto guide = package.find("DOC/QFIX/QFIX.TXT");
  if (guide == package.end()) return "";
  std::vector<std::string> lines;
  bool in = false;
  size_t at = 0;
  const std::string& text = guide->second;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    if (line == "    @ECHO OFF") in = true;
    if (in) lines.push_back(line.substr(line.size() < 4 ? line.size() : 4));
    if (in && line == "    :END") break;
  }
  return lines.empty() || lines.back() != ":END" ? "" : DosText(lines);
}

// The guide's batch file for a gateway machine, run as it stands with the
// package on C: and the queue on D:: a run that goes through leaves D:'s
// files and C:\QFIX.LOG as the host build leaves them and says nothing; a
// run that fails (no temporary directory on D:) prints its message and the
// log with the report, and leaves the files as they were.
TEST(FreeDosTest, TheGuidesGatewayBatchFile) {
  const std::map<std::string, std::string> package = UnpackedPackage();
  const std::string batch = GuideBatchFile(package);
  ASSERT_FALSE(batch.empty()) << "QFIX.TXT holds no batch file from @ECHO OFF "
                                 "to :END";
  const std::map<std::string, std::string> queue = {{"A.TO", "a (1)\r\nb\r\n"},
                                                    {"B.TO", "c (2)\r\n"}};
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a run that fails" : "a run that goes through");
    BootCase filler;  // B:, so that the package is on C: and the queue on D:
    filler.label = "B:";
    filler.drive = Outbox({});
    filler.command = "CD";
    BootCase c;
    c.label = "C: with the package and GATEWAY.BAT";
    c.drive = WithPackage(Outbox({}), package);
    c.drive.files["GATEWAY.BAT"] = batch;
    c.command = "CALL C:\\GATEWAY.BAT";
    BootCase d;
    d.label = "D: the gateway's queue";
    d.drive = Outbox(queue);
    if (fails) d.drive.dirs = {"VELDRANE/OUTBOX"};
    d.command = "CD";
    TempDrive scratch;
    const BootResult boot = Boot({filler, c, d}, scratch.root());
    ExpectPoweredOff(boot);
    const std::string said = boot.cases[1].out + boot.console;
    const std::string log =
        GetFile(boot.cases[1].image, "QFIX.LOG").value_or("(none)");
    const bool message =
        said.find("QFIX did not go through") != std::string::npos;
    EXPECT_EQ(message, fails) << Visible(said);
    if (fails) {
      EXPECT_EQ(boot.cases[2].outbox, OutboxBefore(d));
      EXPECT_NE(MaskAddress(log).find(Report("Path not found")),
                std::string::npos)
          << Visible(log);
      EXPECT_NE(said.find("Path not found in module QFIX"), std::string::npos)
          << "the batch file did not show the log: " << Visible(said);
    } else {
      TempDrive host_scratch;
      const std::string host = host_scratch.Sub("host");
      WriteDrive(host, Outbox(queue));
      const Outcome want = RunHost(host);
      EXPECT_EQ(want.status, 0);
      EXPECT_EQ(Visible(log), Visible(want.out));
      EXPECT_EQ(boot.cases[2].outbox, OutboxFiles(host));
    }
  }
}

// C:\BIN\QFIX.COM run from the installed package: on another drive (B:,
// the gateway's, current) and on C: itself, each run the host build's, the
// package's files on C: left as they were; and its /?, which names the
// version and touches nothing.
TEST(FreeDosTest, TheInstalledPackageRunsFromItsBinDirectory) {
  const std::map<std::string, std::string> package = UnpackedPackage();
  ASSERT_EQ(package.size(), 5u) << "QFIX.ZIP could not be unpacked";
  ASSERT_EQ(package.count("BIN/QFIX.COM"), 1u);
  BootCase other;
  other.label = "C:\\BIN\\QFIX.COM on B:";
  other.drive = Outbox({{"A.TO", "a (1)\r\n"}, {"B.TO", "b\r\n"}});
  other.command = "C:\\BIN\\QFIX.COM";
  BootCase own;
  own.label = "C:\\BIN\\QFIX.COM on C:";
  own.drive = WithPackage(Outbox({{"C.TO", "c (3)\r\n"}}), package);
  own.command = "C:\\BIN\\QFIX.COM";
  BootCase usage;
  usage.label = "C:\\BIN\\QFIX.COM /? on D:";
  usage.drive = Outbox({{"D.TO", "d (4)\r\n"}});
  usage.command = "C:\\BIN\\QFIX.COM /?";
  TempDrive scratch;
  const BootResult boot = Boot({other, own, usage}, scratch.root());
  ExpectPoweredOff(boot);
  for (size_t i = 0; i < 2; ++i) {
    const BootCase& c = i == 0 ? other : own;
    SCOPED_TRACE(c.label);
    EXPECT_EQ(boot.cases[i].status, "0");
    ExpectSameAsHostBuild(c, boot.cases[i]);
    EXPECT_EQ(boot.cases[i].temp.size(), 0u);
  }
  for (const auto& [path, bytes] : package) {
    EXPECT_EQ(GetFile(boot.cases[1].image, path), bytes) << path;
  }
  const CaseResult& u = boot.cases[2];
  EXPECT_NE(u.out.find("qfix " QFIX_PROJECT_VERSION "\r\n"), std::string::npos)
      << Visible(u.out);
  EXPECT_EQ(u.out.find("D.TO"), std::string::npos) << Visible(u.out);
  EXPECT_EQ(u.status, "0");
  EXPECT_EQ(u.outbox, OutboxBefore(usage));
  EXPECT_EQ(u.temp.size(), 0u);
}

}  // namespace

namespace {

// --- the pause and a hung interpreter ----------------------------------

// After a report with standard input and output on the console, the run
// waits for a key on the real keyboard: typed through QEMU's monitor once
// the prompt is on the screen, read back from video memory.
TEST(FreeDosTest, PauseOnTheConsoleWaitsForAKey) {
  BootCase c;
  c.label = "missing temporary directory, on the console";
  c.drive = Outbox({{"A.TO", "a (1)\r\n"}});
  c.drive.dirs = {"VELDRANE/OUTBOX"};
  c.on_console = true;
  const std::string prompt = "Hit any key to return to system";
  std::vector<std::string> screen;
  bool waited = false;
  BootOptions options;
  options.while_running = [&](Monitor& m) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m.Running() && std::chrono::steady_clock::now() < deadline) {
      screen = m.Screen();
      bool shown = false;
      for (const std::string& row : screen) shown = shown || row == prompt;
      if (shown) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The program waits: a second later the machine still runs. The key
    // comes well after the typed-ahead keys are discarded, which follows
    // the prompt after a busy-wait of a few milliseconds.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    waited = m.Running();
    m.SendKey("spc");
    while (m.Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  TempDrive scratch;
  const BootResult boot = Boot({c}, scratch.root(), options);
  ExpectPoweredOff(boot);
  EXPECT_TRUE(waited) << "the run did not wait for the key";
  // The report's rows: a blank row (its leading CR LF), the report, a blank
  // row and the prompt.
  std::string rows;
  for (const std::string& row : screen) {
    rows += Visible(MaskAddress(row + "\r\n"));
  }
  EXPECT_NE(rows.find("\\r\\nPath not found in module QFIX     at address "
                      "SSSS:OOOO\\r\\n\\r\\n" +
                      prompt + "\\r\\n"),
            std::string::npos)
      << rows;
  EXPECT_EQ(boot.cases[0].status, "1");
  EXPECT_EQ(boot.cases[0].outbox, OutboxBefore(c));
}

}  // namespace

namespace {

// --- a second writer of the temporary file -----------------------------

// A recipient file listed and then sent before its turn, on the real
// kernel (INTRUDE.COM N copies NEXT.TO and then removes SENT.TO): DOS's
// open fails with error 2, the file is passed over with its name echo
// alone and a line on handle 2, and the run ends with errorlevel 0.
TEST(FreeDosTest, AFileSentBeforeItsTurnIsPassedOver) {
  Files files;
  for (const char* name : {"NEXT", "SENT", "TAIL"}) {
    files[std::string(name) + ".TO"] = std::string("u (") + name + ")\r\n";
  }
  BootCase c;
  c.label = "SENT.TO removed after the copy of NEXT.TO";
  c.drive = Outbox(files);
  c.drive.files["INTRUDE.COM"] = ReadFileBytes(QFIX_BUILD_DIR "/INTRUDE.COM");
  c.before = {"SET COMSPEC=\\INTRUDE.COM"};
  c.after = {"SET COMSPEC=A:\\COMMAND.COM"};
  TempDrive scratch;
  const BootResult boot = Boot({c}, scratch.root());
  ExpectPoweredOff(boot);

  const CaseResult& r = boot.cases[0];
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.outbox, (Files{{"NEXT.TO", "u\r\n"}, {"TAIL.TO", "u\r\n"}}));
  EXPECT_EQ(r.temp.size(), 0u);
  EXPECT_EQ(Visible(r.out),
            Visible("NEXT.TO     \r\nOld RCPT-TO: u (NEXT) New RCPT-TO: u\r\n"
                    "SENT.TO     \r\n"
                    "TAIL.TO     \r\nOld RCPT-TO: u (TAIL) New RCPT-TO: u\r\n"
                    "Message processing completed\r\n"));
  const std::string line =
      "qfix: \\VELDRANE\\OUTBOX\\SENT.TO: gone before its turn (sent "
      "meanwhile): passed over\r\n";
  EXPECT_NE(boot.console.find(line), std::string::npos)
      << Visible(boot.console);
}

// On a real kernel, where a second writer of the temporary file can stand
// on DOS: in the command interpreter (INTRUDE.COM as COMSPEC, which writes
// into TEMPXR.TO around its copy, by the first letter of each name), and
// between the last line and the copy (ACCTEST.COM, the backend under a
// start of its own). No recipient file ends with another file's lines but
// the one whose old bytes could not be put back (R.TO, made read-only),
// and that one is named with the file that keeps them; each file not
// rewritten as the run wrote it is named on standard error; errorlevel 2.
TEST(FreeDosTest, ASecondWriterOfTheTemporaryFileIsCaught) {
  Files files;
  for (const char* name : {"E", "A", "S", "L", "G", "X", "R", "P"}) {
    const std::string n = name;
    files[n + ".TO"] = n + " (1)\r\n" + n + "b (2)\r\n";
  }
  BootCase intruded;
  intruded.label = "INTRUDE.COM as the interpreter";
  intruded.drive = Outbox(files);
  intruded.drive.files["INTRUDE.COM"] =
      ReadFileBytes(QFIX_BUILD_DIR "/INTRUDE.COM");
  intruded.before = {"SET COMSPEC=\\INTRUDE.COM"};
  intruded.after = {"SET COMSPEC=A:\\COMMAND.COM"};
  std::vector<BootCase> cases = {intruded};
  for (const char* how : {"N", "E", "A", "S"}) {
    BootCase c;
    c.label = std::string("ACCTEST.COM ") + how;
    c.drive = Outbox({{"A.TO", "a (1)\r\nb (2)\r\n"}});
    c.drive.files["ACCTEST.COM"] = ReadFileBytes(QFIX_BUILD_DIR "/ACCTEST.COM");
    c.command = std::string("\\ACCTEST.COM ") + how;
    cases.push_back(c);
  }
  TempDrive scratch;
  const BootResult boot = Boot(cases, scratch.root());
  ExpectPoweredOff(boot);

  const CaseResult& r = boot.cases[0];
  EXPECT_EQ(r.status, "2");
  Files want = files;
  for (const char* n : {"L", "G", "P"}) {
    want[std::string(n) + ".TO"] = std::string(n) + "\r\n" + n + "b\r\n";
  }
  want["R.TO"] = "f29@example.org\r\nf29b@example.org\r\n";
  want["R.TO~"] = files["R.TO"];
  EXPECT_EQ(r.outbox, want);
  EXPECT_EQ(r.temp.size(), 0u);
  const std::string head = "qfix: \\VELDRANE\\OUTBOX\\";
  const std::string back =
      ": not rewritten: the copy back wrote other bytes than this run's; its "
      "old bytes are back\r\n";
  for (const std::string& line :
       {head + "E.TO" + back, head + "A.TO" + back, head + "S.TO" + back,
        head + "X.TO" + back,
        head + "G.TO: the copy back failed and removed it; written again "
               "from the temporary file\r\n",
        head + "R.TO: holds bytes this run did not write; its old bytes are "
               "kept in \\VELDRANE\\OUTBOX\\R.TO~\r\n"}) {
    EXPECT_NE(boot.console.find(line), std::string::npos)
        << Visible(line) << " not in " << Visible(boot.console);
  }
  for (const char* n : {"L.TO", "P.TO"}) {
    EXPECT_EQ(boot.console.find(head + n), std::string::npos) << n;
  }

  for (size_t i = 1; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    const CaseResult& a = boot.cases[i];
    const bool changed = cases[i].command.back() != 'N';
    EXPECT_EQ(a.status, changed ? "2" : "0");
    EXPECT_EQ(a.outbox,
              (Files{{"A.TO", changed ? "a (1)\r\nb (2)\r\n" : "a\r\nb\r\n"}}));
    EXPECT_EQ(a.temp.size(), 0u);
    EXPECT_EQ(
        Visible(GetFile(a.image, "ERR.TXT").value_or("(none)")),
        Visible(changed ? head + "A.TO: not rewritten: the temporary file "
                                 "is not what this run wrote\r\n"
                        : ""));
  }
}

}  // namespace
