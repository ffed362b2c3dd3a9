// The resolver of DOS paths on the host.
#include "platform/posix/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/temp_drive.h"

namespace {

struct Resolved {
  PathStatus status;
  std::string name;
  bool root;
  int error;
};

// Every case runs twice: with remembered paths walked by openat2 in one
// step, and component by component, as on a kernel without it.
class DosPathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(drive_.root().empty());
    UseOpenat2(GetParam());
    setenv("QFIX_DRIVE", drive_.root().c_str(), 1);
    ASSERT_TRUE(OpenDrive());
  }
  void TearDown() override { UseOpenat2(true); }
  Resolved Resolve(const std::string& path) {
    HostPath out;
    PathStatus status = ResolveDosPath(path.data(), path.size(), &out);
    EXPECT_EQ(status == PathStatus::kDirMissing, out.dir_fd < 0) << path;
    if (out.dir_fd >= 0) close(out.dir_fd);
    return {status, out.name, out.dir_is_root, out.error};
  }
  // The host path, relative to the drive, that `path` resolves to; "-" when
  // a directory on the way is missing.
  std::string HostOf(const std::string& path) {
    HostPath out;
    if (ResolveDosPath(path.data(), path.size(), &out) ==
        PathStatus::kDirMissing) {
      return "-";
    }
    close(out.dir_fd);
    return std::string(out.dir_host) + "/" + out.name;
  }
  // The inode of the directory that `path` leads to, 0 when none.
  ino_t InodeOfDir(const std::string& path) {
    HostPath out;
    ResolveDosPath(path.data(), path.size(), &out);
    struct stat st = {};
    if (out.dir_fd >= 0) {
      fstat(out.dir_fd, &st);
      close(out.dir_fd);
    }
    return st.st_ino;
  }
  ino_t Inode(const std::string& host) {
    struct stat st = {};
    lstat(host.c_str(), &st);
    return st.st_ino;
  }
  TempDrive drive_;
  TempDrive outside_;  // a directory beside the drive
};

INSTANTIATE_TEST_SUITE_P(Walks, DosPathTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Openat2" : "ByComponent";
                         });

constexpr PathStatus kFound = PathStatus::kFound;
constexpr PathStatus kLast = PathStatus::kLastMissing;
constexpr PathStatus kDir = PathStatus::kDirMissing;

TEST_P(DosPathTest, ComponentsMatchRegardlessOfCaseOneHostNameEach) {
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
      // Letter case: one host entry whatever the spelling, the upper-case
      // one when the directory holds it.
      {"\\VELDRANE\\OUTBOX\\a.to", kFound, "A.TO"},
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
      // Symbolic links: never followed on the way, the last one found as
      // itself.
      {"\\LINKED\\in.txt", kDir, ""},
      {"\\LINKED\\", kDir, ""},
      {"\\veldrane\\outbox\\L.TO", kFound, "l.to"},
      // "." and "..", never above the root.
      {"\\veldrane\\.\\outbox\\..\\outbox\\a.to", kFound, "A.TO"},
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

TEST_P(DosPathTest, NulInsideAPathMatchesNothing) {
  drive_.File("A.TO", "");
  EXPECT_EQ(Resolve(std::string("\\A.TO\0", 6)).status, kDir);
  EXPECT_EQ(Resolve(std::string("\\A\0.TO", 6)).status, kDir);
}

TEST_P(DosPathTest, DriveMustBeADirectory) {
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
TEST_P(DosPathTest, RememberedDirectoriesFollowChangesOnTheDrive) {
  drive_.Dir("VELDRANE");
  drive_.Dir("VELDRANE/TEMP");
  drive_.File("VELDRANE/TEMP/A.TO", "first");
  auto inode_of_dir = [this](const std::string& path) {
    return InodeOfDir(path);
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
TEST_P(DosPathTest, EachLookUpListsTheDirectoryAfresh) {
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

TEST(DosNameTest, OneRuleAmongHostNamesOfOneDosName) {
  struct Case {
    const char* a;
    const char* b;
    bool same;       // the same DOS name
    bool preferred;  // a is chosen over b
  };
  const Case cases[] = {
      {"A.TO", "a.to", true, true},
      {"a.to", "A.TO", true, false},
      {"A.to", "a.TO", true, true},
      {"VELDRANE", "Veldrane", true, true},
      {"Veldrane", "veldrane", true, true},
      {"A~1.TO", "a~1.to", true, true},
      {"\201A", "\201a", true, true},  // only ASCII letters fold
      {"\x81", "\xA1", false, true},
      {"A.TO", "A.TOO", false, true},
      {"A.TO", "B.TO", false, true},
  };
  for (const Case& c : cases) {
    const size_t a = strlen(c.a), b = strlen(c.b);
    EXPECT_EQ(SameDosText(c.a, a, c.b, b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(SameDosText(c.b, b, c.a, a), c.same) << c.a << " " << c.b;
    EXPECT_EQ(PreferredHostName(c.a, c.b), c.preferred) << c.a << " " << c.b;
  }
}

// Host names that are one DOS name: every spelling of the path reaches the
// same entry, at the file, the outbox and the VELDRANE level, and each
// directory passed over is said once on standard error.
TEST_P(DosPathTest, TwinsResolveToOneHostEntry) {
  drive_.Dir("VELDRANE");
  drive_.Dir("VELDRANE/OUTBOX");
  drive_.File("VELDRANE/OUTBOX/A.TO", "");
  drive_.File("VELDRANE/OUTBOX/a.to", "");
  drive_.File("VELDRANE/OUTBOX/b.To", "");
  drive_.File("VELDRANE/OUTBOX/B.to", "");
  drive_.Dir("VELDRANE/outbox");  // the outbox's twin
  drive_.File("VELDRANE/outbox/X.TO", "");
  drive_.Dir("veldrane");  // VELDRANE's twin
  drive_.Dir("veldrane/OUTBOX");
  drive_.File("veldrane/OUTBOX/Y.TO", "");
  drive_.Dir("mixed");  // no upper-case spelling: the smallest wins
  drive_.Dir("Mixed");
  drive_.Dir("miXed");
  ::testing::internal::CaptureStderr();
  struct Case {
    const char* path;
    const char* host;
  };
  const Case cases[] = {
      {"\\veldrane\\outbox\\a.to", "VELDRANE/OUTBOX/A.TO"},
      {"\\VELDRANE\\OUTBOX\\A.TO", "VELDRANE/OUTBOX/A.TO"},
      {"\\Veldrane\\outBox\\a.To", "VELDRANE/OUTBOX/A.TO"},
      {"\\veldrane\\outbox\\b.to", "VELDRANE/OUTBOX/B.to"},
      {"\\veldrane\\outbox\\X.TO", "VELDRANE/OUTBOX/X.TO"},  // missing
      {"\\VELDRANE\\OUTBOX\\y.to", "VELDRANE/OUTBOX/Y.TO"},  // missing
      {"\\veldrane\\outbox\\", "VELDRANE/OUTBOX/."},
      {"\\MIXED\\", "Mixed/."},
      {"\\mixed\\..\\veldrane\\outbox\\A.TO", "VELDRANE/OUTBOX/A.TO"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      EXPECT_EQ(HostOf(c.path), c.host) << c.path << " round " << round;
    }
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string root = drive_.root();
  // Each directory passed over is said once, on the first look-up that
  // met it: the first two on the first path, the others on "\MIXED\".
  auto line = [&](const char* path, const char* passed, const char* chosen) {
    return std::string("qfix: ") + path + ": " + root + "/" + passed +
           ": passed over: the same DOS name as " + chosen + "\n";
  };
  const std::string expected =
      line("\\veldrane\\outbox\\a.to", "veldrane", "VELDRANE") +
      line("\\veldrane\\outbox\\a.to", "VELDRANE/outbox", "OUTBOX");
  EXPECT_EQ(err.substr(0, expected.size()), expected) << err;
  // The mixed-case twins are said in the order of the listing, as the
  // search says its own.
  std::vector<size_t> at;
  for (const std::string& passed : drive_.Listing("")) {
    if (passed != "mixed" && passed != "miXed") continue;
    const std::string l = line("\\MIXED\\", passed.c_str(), "Mixed");
    at.push_back(err.find(l));
    EXPECT_NE(at.back(), std::string::npos) << err;
    EXPECT_EQ(at.back(), err.rfind(l)) << err;
  }
  ASSERT_EQ(at.size(), 2u);
  EXPECT_LT(at[0], at[1]) << err;
  EXPECT_EQ(err.size(), expected.size() +
                            line("\\MIXED\\", "mixed", "Mixed").size() +
                            line("\\MIXED\\", "miXed", "Mixed").size())
      << err;
  EXPECT_EQ(err.find("A.TO"), std::string::npos) << err;
}

// However many host names a directory on the way has, each one passed over
// is said, in the order of the listing, as the search says its own.
TEST_P(DosPathTest, EveryTwinOnTheWayIsSaidInDirectoryOrder) {
  std::vector<std::string> spellings;
  for (int bits = 1; bits < 32; ++bits) {  // every one but "ABCDE"
    std::string name = "ABCDE";
    for (int i = 0; i < 5; ++i) {
      if (bits & (1 << i)) name[i] = static_cast<char>(name[i] - 'A' + 'a');
    }
    drive_.Dir(name);
    spellings.push_back(name);
  }
  const std::string chosen = "ABCDe";  // the smallest in byte order
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(HostOf("\\abcde\\"), chosen + "/.");
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::string expected;
  for (const std::string& n : drive_.Listing("")) {
    if (n == chosen) continue;
    expected += "qfix: \\abcde\\: " + drive_.root() + "/" + n +
                ": passed over: the same DOS name as " + chosen + "\n";
  }
  EXPECT_EQ(err, expected);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 30);
}

// A directory's host entry is chosen at its first look-up in the run and
// kept while it stands: a twin made later changes nothing, one made after
// the chosen entry went is taken then.
TEST_P(DosPathTest, DirectoryChoiceHoldsForTheRun) {
  drive_.Dir("veldrane");
  drive_.File("veldrane/A.TO", "");
  EXPECT_EQ(HostOf("\\VELDRANE\\A.TO"), "veldrane/A.TO");
  drive_.Dir("VELDRANE");
  drive_.File("VELDRANE/A.TO", "");
  EXPECT_EQ(HostOf("\\VELDRANE\\A.TO"), "veldrane/A.TO");
  ASSERT_EQ(
      rename(drive_.Path("veldrane").c_str(), drive_.Path("gone").c_str()), 0);
  EXPECT_EQ(HostOf("\\VELDRANE\\A.TO"), "VELDRANE/A.TO");
  // A new run chooses afresh.
  ASSERT_EQ(
      rename(drive_.Path("gone").c_str(), drive_.Path("Veldrane").c_str()), 0);
  ASSERT_TRUE(OpenDrive());
  EXPECT_EQ(HostOf("\\veldrane\\a.to"), "VELDRANE/A.TO");
}

// No symbolic link is followed: not on the way, not in a directory the run
// remembers, wherever the link leads.
TEST_P(DosPathTest, NoLinkOnTheWayIsFollowed) {
  outside_.Dir("TEMP");
  outside_.File("TEMP/A.TO", "outside");
  drive_.Dir("VELDRANE");
  drive_.Dir("VELDRANE/TEMP");
  drive_.File("VELDRANE/TEMP/A.TO", "inside");
  drive_.Dir("INSIDE");
  drive_.Link("TOINSIDE", "INSIDE");
  drive_.Link("VELDRANE/OUTBOX", outside_.Path("TEMP"));
  EXPECT_EQ(Resolve("\\veldrane\\outbox\\A.TO").status, kDir);
  EXPECT_EQ(Resolve("\\veldrane\\outbox\\").status, kDir);
  EXPECT_EQ(Resolve("\\TOINSIDE\\").status, kDir);  // inside the drive too

  // Remembered, then swapped for a link: at the last directory and at the
  // first.
  const std::string kPath = "\\veldrane\\temp\\A.TO";
  ASSERT_EQ(HostOf(kPath), "VELDRANE/TEMP/A.TO");
  ASSERT_EQ(rename(drive_.Path("VELDRANE/TEMP").c_str(),
                   drive_.Path("VELDRANE/OLD").c_str()),
            0);
  drive_.Link("VELDRANE/TEMP", outside_.Path("TEMP"));
  EXPECT_EQ(Resolve(kPath).status, kDir);
  EXPECT_EQ(Resolve("\\veldrane\\temp\\").status, kDir);
  EXPECT_EQ(HostOf("\\veldrane\\old\\a.to"), "VELDRANE/OLD/A.TO");

  ASSERT_EQ(
      rename(drive_.Path("VELDRANE").c_str(), drive_.Path("MOVED").c_str()), 0);
  drive_.Link("VELDRANE", outside_.root());
  EXPECT_EQ(Resolve(kPath).status, kDir);
  EXPECT_EQ(Resolve("\\veldrane\\old\\a.to").status, kDir);
  EXPECT_EQ(Resolve("\\veldrane\\").status, kDir);
  EXPECT_EQ(outside_.Read("TEMP/A.TO"), "outside");
}

// A file found by its upper-case spelling, once opened, opens again in one
// step while it stands under that name in the directories the run chose;
// nothing else is remembered.
TEST_P(DosPathTest, RememberedFilesOpenWhileTheyStandUnderTheirNames) {
  drive_.Dir("VELDRANE");
  drive_.Dir("VELDRANE/TEMP");
  drive_.File("VELDRANE/TEMP/T.TO", "t");
  drive_.File("VELDRANE/TEMP/u.to", "u");
  drive_.Dir("low");
  drive_.File("low/T.TO", "t");
  drive_.File("ROOT.TO", "r");
  outside_.File("T.TO", "outside");
  // The run's look-up and open, as HostOpen makes them.
  auto open_and_remember = [](const std::string& path) {
    HostPath where;
    ResolveDosPath(path.data(), path.size(), &where);
    if (where.dir_fd >= 0) close(where.dir_fd);
    RememberFile(where);
  };
  // What the remembered path opens: the file's inode, 0 for none, -1 for a
  // host error.
  auto reopen = [](const std::string& path) -> long {
    int fd = -1;
    int error = 0;
    char host[kHostFileMax];
    switch (OpenRememberedFile(path.data(), path.size(), O_RDONLY, &fd, &error,
                               host)) {
      case Remembered::kNone:
        return 0;
      case Remembered::kError:
        return -1;
      case Remembered::kOpened:
        break;
    }
    struct stat st = {};
    fstat(fd, &st);
    close(fd);
    return static_cast<long>(st.st_ino);
  };
  for (const char* path : {"\\veldrane\\temp\\t.to", "\\VELDRANE\\TEMP\\U.TO",
                           "\\low\\T.TO", "\\root.to"}) {
    open_and_remember(path);
  }
  const long t = static_cast<long>(Inode(drive_.Path("VELDRANE/TEMP/T.TO")));
  EXPECT_EQ(reopen("\\veldrane\\temp\\t.to"), t);
  EXPECT_EQ(reopen("\\VELDRANE\\TEMP\\T.TO"), t);
  EXPECT_EQ(reopen("\\ROOT.TO"),
            static_cast<long>(Inode(drive_.Path("ROOT.TO"))));
  EXPECT_EQ(reopen("\\VELDRANE\\TEMP\\U.TO"), 0);  // found in a listing
  EXPECT_EQ(reopen("\\LOW\\t.to"),  // the directory as the run chose it
            static_cast<long>(Inode(drive_.Path("low/T.TO"))));
  EXPECT_EQ(reopen("\\VELDRANE\\TEMP\\V.TO"), 0);  // never opened
  // Another file opened in the same directory is the one remembered there,
  // however the path to the first was spelt before.
  drive_.File("VELDRANE/TEMP/W.TO", "w");
  EXPECT_EQ(reopen("\\veldrane\\temp\\t.to"), t);
  open_and_remember("\\VELDRANE\\TEMP\\W.TO");
  EXPECT_EQ(reopen("\\veldrane\\temp\\t.to"), 0);
  EXPECT_EQ(reopen("\\veldrane\\temp\\w.to"),
            static_cast<long>(Inode(drive_.Path("VELDRANE/TEMP/W.TO"))));
  open_and_remember("\\veldrane\\temp\\t.to");
  EXPECT_EQ(reopen("\\veldrane\\temp\\w.to"), 0);
  EXPECT_EQ(reopen("\\veldrane\\temp\\t.to"), t);

  // The directory swapped for a link: nothing opens, and the look-up
  // finds the directory missing.
  ASSERT_EQ(rename(drive_.Path("VELDRANE/TEMP").c_str(),
                   drive_.Path("VELDRANE/OLD").c_str()),
            0);
  drive_.Link("VELDRANE/TEMP", outside_.root());
  EXPECT_EQ(reopen("\\VELDRANE\\TEMP\\T.TO"), 0);
  EXPECT_EQ(Resolve("\\VELDRANE\\TEMP\\T.TO").status, kDir);

  // Removed: nothing opens.
  open_and_remember("\\veldrane\\old\\t.to");
  EXPECT_EQ(reopen("\\veldrane\\old\\t.to"), t);
  ASSERT_EQ(unlink(drive_.Path("VELDRANE/OLD/T.TO").c_str()), 0);
  EXPECT_EQ(reopen("\\veldrane\\old\\t.to"), 0);
}

}  // namespace
