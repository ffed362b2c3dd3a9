// The resolver of DOS paths on the host.
#include "platform/posix/dos_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/posix/temp_drive.h"

namespace {

struct Resolved {
  PathStatus status;
  std::string name;
  bool root;
  int error;
};

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(drive_.root().empty());
    setenv("QFIX_DRIVE", drive_.root().c_str(), 1);
    ASSERT_TRUE(OpenDrive());
  }
  Resolved Resolve(const std::string& path) {
    HostPath out;
    PathStatus status = ResolveDosPath(path.data(), path.size(), &out);
    EXPECT_EQ(status == PathStatus::kDirMissing, out.dir_fd < 0) << path;
    if (out.dir_fd >= 0) close(out.dir_fd);
    return {status, out.name, out.dir_is_root, out.error};
  }
  TempDrive drive_;
};

constexpr PathStatus kFound = PathStatus::kFound;
constexpr PathStatus kLast = PathStatus::kLastMissing;
constexpr PathStatus kDir = PathStatus::kDirMissing;

TEST_F(DosPathTest, ComponentsMatchRegardlessOfCaseExactSpellingFirst) {
  drive_.Dir("Veldrane");
  drive_.Dir("Veldrane/outbox");
  drive_.File("Veldrane/outbox/a.to", "");
  drive_.File("Veldrane/outbox/A.TO", "");
  drive_.File("Veldrane/outbox/Mixed.To", "");
  drive_.Dir("Veldrane/outbox/sub");
  drive_.File("Veldrane/outbox/sub/f", "");
  drive_.File("Veldrane/file", "");
  drive_.Dir("real");
  drive_.File("real/IN.TXT", "");
  drive_.Link("linked", "real");
  drive_.Link("Veldrane/outbox/l.to", "a.to");
  drive_.File("toolongname", "");
  struct Case {
    const char* path;
    PathStatus status;
    const char* name;
  };
  const Case cases[] = {
      // Letter case, the exact spelling first.
      {"\\VELDRANE\\OUTBOX\\a.to", kFound, "a.to"},
      {"\\veldrane\\outbox\\A.TO", kFound, "A.TO"},
      {"\\veldrane\\outbox\\MIXED.TO", kFound, "Mixed.To"},
      {"\\VeLdRaNe\\OutBox\\SUB\\F", kFound, "f"},
      {"/veldrane/outbox/sub/f", kFound, "f"},
      // A missing last component: the name a new file gets.
      {"\\veldrane\\temp", kLast, "TEMP"},
      {"\\veldrane\\outbox\\tempxr.to", kLast, "TEMPXR.TO"},
      // Missing or not directories on the way.
      {"\\veldrane\\temp\\TEMPXR.to", kDir, ""},
      {"\\veldrane\\file\\x", kDir, ""},
      {"\\nothere\\outbox\\a.to", kDir, ""},
      // Symbolic links: followed on the way, the last one found as itself.
      {"\\LINKED\\in.txt", kFound, "IN.TXT"},
      {"\\veldrane\\outbox\\L.TO", kFound, "l.to"},
      // "." and "..", never above the root.
      {"\\veldrane\\.\\outbox\\..\\outbox\\a.to", kFound, "a.to"},
      {"\\veldrane\\..\\real\\in.txt", kFound, "IN.TXT"},
      {"\\..\\real\\in.txt", kDir, ""},
      {"\\real\\..\\..\\real\\in.txt", kDir, ""},
      // Names that are no DOS names match nothing.
      {"\\toolongname", kDir, ""},
      {"\\veldrane\\outbox\\*.TO", kDir, ""},
      {"\\veldrane\\outbox\\a b", kDir, ""},
      {"\\veldrane\\\\outbox\\a.to", kDir, ""},
      // A closing backslash names the directory itself.
      {"\\veldrane\\outbox\\", kFound, "."},
      {"\\", kFound, "."},
  };
  for (const Case& c : cases) {
    Resolved r = Resolve(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.status != kDir) {
      EXPECT_EQ(r.name, c.name) << c.path;
    }
    EXPECT_EQ(r.error, 0) << c.path;
  }
  EXPECT_TRUE(Resolve("\\").root);
  EXPECT_TRUE(Resolve("\\veldrane").root);
  EXPECT_FALSE(Resolve("\\veldrane\\outbox\\").root);
}

TEST_F(DosPathTest, NulInsideAPathMatchesNothing) {
  drive_.File("A.TO", "");
  EXPECT_EQ(Resolve(std::string("\\A.TO\0", 6)).status, kDir);
  EXPECT_EQ(Resolve(std::string("\\A\0.TO", 6)).status, kDir);
}

TEST_F(DosPathTest, DriveMustBeADirectory) {
  drive_.File("plain", "");
  setenv("QFIX_DRIVE", drive_.Path("plain").c_str(), 1);
  EXPECT_FALSE(OpenDrive());
  setenv("QFIX_DRIVE", drive_.Path("missing").c_str(), 1);
  EXPECT_FALSE(OpenDrive());
  // Unset or empty: the host's root.
  setenv("QFIX_DRIVE", "", 1);
  ASSERT_TRUE(OpenDrive());
  EXPECT_EQ(
      Resolve("\\TMP").status == kFound || Resolve("\\tmp").status == kFound,
      access("/tmp", F_OK) == 0);
  unsetenv("QFIX_DRIVE");
  EXPECT_TRUE(OpenDrive());
}

}  // namespace
