// The resolver of DOS paths on the host.
#include "platform/posix/dos_path.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/temp_drive.h"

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

// The directories of a path are remembered between look-ups; a directory
// renamed, removed or replaced since is looked up again.
TEST_F(DosPathTest, RememberedDirectoriesFollowChangesOnTheDrive) {
  drive_.Dir("VELDRANE");
  drive_.Dir("VELDRANE/TEMP");
  drive_.File("VELDRANE/TEMP/A.TO", "first");
  auto inode_of_dir = [this](const std::string& path) {
    HostPath out;
    ResolveDosPath(path.data(), path.size(), &out);
    struct stat st = {};
    if (out.dir_fd >= 0) {
      fstat(out.dir_fd, &st);
      close(out.dir_fd);
    }
    return st.st_ino;
  };
  const std::string kPath = "\\veldrane\\temp\\A.TO";
  const ino_t first = inode_of_dir(kPath);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(inode_of_dir(kPath), first);
  EXPECT_EQ(Resolve(kPath).status, kFound);

  // Replaced: renamed away, and a new directory of that name made.
  ASSERT_EQ(rename(drive_.Path("VELDRANE/TEMP").c_str(),
                   drive_.Path("VELDRANE/OLD").c_str()),
            0);
  EXPECT_EQ(Resolve(kPath).status, kDir);
  drive_.Dir("VELDRANE/TEMP");
  EXPECT_EQ(Resolve(kPath).status, kLast);
  EXPECT_NE(inode_of_dir(kPath), first);
  EXPECT_EQ(inode_of_dir("\\veldrane\\old\\A.TO"), first);

  // Removed.
  ASSERT_EQ(rmdir(drive_.Path("VELDRANE/TEMP").c_str()), 0);
  EXPECT_EQ(Resolve(kPath).status, kDir);
}

// Each look-up gets a descriptor of its own: listing the directory through
// one leaves the next one's reading position at the start.
TEST_F(DosPathTest, EachLookUpListsTheDirectoryAfresh) {
  drive_.Dir("OUTBOX");
  drive_.File("OUTBOX/A.TO", "");
  for (int round = 0; round < 3; ++round) {
    HostPath out;
    ASSERT_EQ(ResolveDosPath("\\outbox\\A.TO", 12, &out), kFound);
    DIR* d = fdopendir(out.dir_fd);
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (readdir(d) != nullptr) ++entries;
    closedir(d);
    EXPECT_EQ(entries, 3) << "round " << round;  // ".", ".." and A.TO
  }
}

}  // namespace
