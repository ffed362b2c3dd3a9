// QFIX.COM on an 8086: 8086tiny, an 8086 PC emulator, boots a copy of the
// FreeDOS floppy that holds QFIX.COM, an outbox and PROBE86.COM, and runs
// them from its AUTOEXEC.BAT. QFIX.COM must write its one line, end with
// errorlevel 1 and leave the outbox, the vectors and the break setting as
// they were; under DOS 1.x it ends at once without a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/dos/differential.h"
#include "tests/freedos/floppy.h"
#include "tests/run_program.h"
#include "tests/test_util.h"

namespace fs = std::filesystem;

namespace {

constexpr char kLine[] = "\r\nRequires an 80386 processor or later\r\n";
constexpr int kTimeoutSeconds = 60;

std::string WithoutSpaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// The text between two lines the batch echoed on the console.
std::string Between(const std::string& console, const std::string& from,
                    const std::string& to) {
  const size_t start = console.find(from + "\r\n");
  if (start == std::string::npos) return "<no " + from + ">";
  const size_t body = start + from.size() + 2;
  const size_t end = console.find(to + "\r\n", body);
  if (end == std::string::npos) return "<no " + to + ">";
  return console.substr(body, end - body);
}

struct Case {
  std::string label;
  // A CONFIG.SYS line put first, such as VERSION=2.00; "" for none.
  std::string config;
  // QFIX.COM's redirected output and its errorlevel, as the batch's
  // IF ERRORLEVEL lines wrote it: "1\r\n" is exactly 1, "2\r\n1\r\n" 2
  // or more.
  std::string out;
  std::string status;
};

const Drive kDrive =
    Outbox({{"A.TO", "a (b)\r\n"}, {"B.TO", "x@y (Full Name)\r\nplain\r\n"}});

}  // namespace

TEST(Tiny8086Test, RefusesBeforeTouchingAnything) {
  const std::vector<Case> cases = {
      {"kernel's own version (7.10)", "", kLine, "1\r\n"},
      {"DOS 2.10", "VERSION=2.10", kLine, "1\r\n"},
      {"DOS 2.00 (the processor's line, not the version's)", "VERSION=2.00",
       kLine, "1\r\n"},
      // No function 4Ch and no errorlevel: INT 20h, as on any processor.
      {"DOS 1.10 (nothing written)", "VERSION=1.10", "", "0\r\n"},
  };
  const std::vector<std::string> batch = {
      "@ECHO OFF",
      "BREAK ON",
      "A:\\PROBE86.COM > A:\\BEFORE.TXT",
      "A:\\QFIX.COM > A:\\OUT.TXT",
      // FreeCOM creates the file of a '>' even when the IF is false:
      // append on every line.
      "IF ERRORLEVEL 2 ECHO 2 >> A:\\STATUS.TXT",
      "IF ERRORLEVEL 1 ECHO 1 >> A:\\STATUS.TXT",
      "IF NOT ERRORLEVEL 1 ECHO 0 >> A:\\STATUS.TXT",
      "ECHO [console]",
      "A:\\QFIX.COM",
      "IF ERRORLEVEL 2 ECHO 2 >> A:\\STATUS2.TXT",
      "IF ERRORLEVEL 1 ECHO 1 >> A:\\STATUS2.TXT",
      "IF NOT ERRORLEVEL 1 ECHO 0 >> A:\\STATUS2.TXT",
      "ECHO [end]",
      "A:\\PROBE86.COM > A:\\AFTER.TXT",
      // The probe sees a change: with the break setting off it says so.
      "BREAK OFF",
      "A:\\PROBE86.COM > A:\\OFF.TXT",
      "A:\\POWEROFF.COM",
  };
  const std::string qfix = ReadFileBytes(QFIX_BUILD_DIR "/QFIX.COM");
  const std::string probe = ReadFileBytes(QFIX_BUILD_DIR "/PROBE86.COM");
  ASSERT_FALSE(qfix.empty());
  ASSERT_FALSE(probe.empty());

  TempDrive scratch;
  // 8086tiny opens its BIOS image for writing too, as it does its disks: a
  // copy of its own, so that a user who may only read the shared files can
  // run it.
  const std::string bios = scratch.root() + "/bios";
  WriteFileBytes(bios, ReadFileBytes(QFIX_8086TINY_BIOS));
  ASSERT_FALSE(ReadFileBytes(bios).empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const DiskImage image = CopyBootFloppy(scratch.root() + "/boot.img");
    if (!c.config.empty()) {
      const std::optional<std::string> config = GetFile(image, "CONFIG.SYS");
      ASSERT_TRUE(config.has_value());
      PutFile(image, "CONFIG.SYS", DosText({c.config}) + *config);
    }
    PutFile(image, "AUTOEXEC.BAT", DosText(batch));
    PutFile(image, "QFIX.COM", qfix);
    PutFile(image, "PROBE86.COM", probe);
    PutFile(image, "POWEROFF.COM", PowerOffProgram());
    PutDrive(image, kDrive);

    // 8086tiny's console is its standard output; its keyboard, standard
    // input, is /dev/null.
    Program tiny;
    tiny.argv = {
        "timeout",     "-k", "3",       std::to_string(kTimeoutSeconds),
        QFIX_8086TINY, bios, image.file};
    tiny.errors = Errors::kTestsOwn;
    const Outcome run = RunProgram(tiny);
    const int status = run.status;
    const std::string& console = run.out;
    ASSERT_EQ(status, 0) << "8086tiny did not end"
                         << (status == 124 ? " in time (the machine hung)" : "")
                         << "; console: " << Visible(console);

    // The machine is an 8086 or 80186 for the FLAGS test.
    const std::string before = GetFile(image, "BEFORE.TXT").value_or("");
    EXPECT_EQ(before.substr(0, 7), "FLAGS=F") << Visible(before);

    EXPECT_EQ(Visible(GetFile(image, "OUT.TXT").value_or("<none>")),
              Visible(c.out));
    EXPECT_EQ(Visible(WithoutSpaces(GetFile(image, "STATUS.TXT").value_or(""))),
              Visible(c.status));
    // On the console through DOS, the line between the batch's echoes.
    EXPECT_EQ(Visible(Between(console, "[console]", "[end]")), Visible(c.out));
    EXPECT_EQ(
        Visible(WithoutSpaces(GetFile(image, "STATUS2.TXT").value_or(""))),
        Visible(c.status));

    // Nothing touched: the outbox and the temporary directory (no
    // TEMPXR.TO), the vectors and the break setting.
    std::map<std::string, std::string> drive_files;
    for (const auto& [path, bytes] : kDrive.files) {
      drive_files[path.substr(std::strlen("VELDRANE/"))] = bytes;
    }
    EXPECT_EQ(GetTree(image, "VELDRANE"), drive_files);
    const std::string after = GetFile(image, "AFTER.TXT").value_or("<none>");
    EXPECT_EQ(Visible(after), Visible(before));
    EXPECT_NE(before.find(" BREAK=1\r\n"), std::string::npos)
        << Visible(before);
    const std::string off = GetFile(image, "OFF.TXT").value_or("");
    EXPECT_NE(off.find(" BREAK=0\r\n"), std::string::npos) << Visible(off);
  }
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests)) {
    const int missing = MissingSharedDosStatus();
    if (missing >= 0) return missing;
    if (!fs::is_regular_file(QFIX_8086TINY) ||
        !fs::is_regular_file(QFIX_8086TINY_BIOS)) {
      return SkippedWithout("8086tiny was not built from " + SharedDosDir() +
                            "/8086tiny/ (the emulator \"" QFIX_8086TINY
                            "\", its BIOS " QFIX_8086TINY_BIOS ")");
    }
  }
  return RUN_ALL_TESTS();
}
