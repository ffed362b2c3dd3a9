// The copy's new file carries the old one's extended attributes and access
// control lists, on the scratch space's file system, on a tmpfs and on an
// ext4 image; an attribute the process may not set leaves the file.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "platform/posix/copy.h"
#include "tests/run_program.h"
#include "tests/temp_drive.h"

namespace {

using Attributes = std::map<std::string, std::string>;

// Every extended attribute of `path` that this process can list.
Attributes AttributesOf(const std::string& path) {
  Attributes out;
  char names[65536];
  const ssize_t n = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < n; at += strlen(names + at) + 1) {
    char value[65536];
    const ssize_t v = lgetxattr(path.c_str(), names + at, value, sizeof value);
    if (v >= 0) out[names + at] = std::string(value, static_cast<size_t>(v));
  }
  return out;
}

std::string RunTool(const std::vector<std::string>& argv) {
  Program p;
  p.argv = argv;
  const Outcome o = RunProgram(p);
  return o.status == 0 ? o.out : "failed: " + o.err;
}

// A directory for the copy's files on the file system a test names; why it
// cannot be had, otherwise.
class Place {
 public:
  explicit Place(const std::string& kind) {
    if (kind == "scratch") {
      dir_ = scratch_.root();
    } else if (kind == "tmpfs") {
      MountOwn("tmpfs");
    } else {
      MountOwn("ext4");
    }
    if (skip_.empty()) ProbeUserAttributes(kind);
  }
  ~Place() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    if (!shared_.empty()) RunTool({"rm", "-rf", shared_});
  }
  const std::string& dir() const { return dir_; }
  const std::string& skip() const { return skip_; }

 private:
  void MountOwn(const std::string& type) {
    if (geteuid() != 0) {
      if (type == "tmpfs") return SharedTmpfs();
      skip_ = "needs root: only root mounts an ext4 image";
      return;
    }
    dir_ = scratch_.Sub("mnt");
    int r;
    if (type == "tmpfs") {
      r = mount("none", dir_.c_str(), "tmpfs", 0, "size=4m");
    } else {
      const std::string image = scratch_.Path("ext4.img");
      if (truncate((WriteFileBytes(image, ""), image.c_str()), 8 << 20) != 0 ||
          RunTool({"mkfs.ext4", "-q", "-F", "-b", "4096", image})
                  .rfind("failed", 0) == 0) {
        skip_ = "mkfs.ext4 cannot make an image here";
        return;
      }
      const std::string said = RunTool({"mount", "-o", "loop", image, dir_});
      r = said.rfind("failed", 0) == 0 ? -1 : 0;
      if (r != 0) skip_ = "no loop mount here: " + said;
    }
    if (r == 0) {
      mounted_ = true;
    } else if (skip_.empty()) {
      skip_ = std::string("cannot mount a tmpfs: ") + strerror(errno);
    }
  }
  void SharedTmpfs() {
    struct statfs fs;
    if (statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
      skip_ = "no tmpfs at /dev/shm, and only root mounts one";
      return;
    }
    char pattern[] = "/dev/shm/qfix-drive-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      skip_ = std::string("cannot make a directory in /dev/shm: ") +
              strerror(errno);
      return;
    }
    dir_ = shared_ = pattern;
  }
  // Before Linux 6.6 a tmpfs keeps no user.* attributes.
  void ProbeUserAttributes(const std::string& kind) {
    const std::string probe = dir_ + "/PROBE";
    WriteFileBytes(probe, "");
    if (setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0) {
      skip_ = "this kernel's " + kind +
              " keeps no user.* attributes: " + strerror(errno);
    }
    unlink(probe.c_str());
  }

  TempDrive scratch_;
  std::string shared_;  // the directory made in /dev/shm
  std::string dir_;
  std::string skip_;
  bool mounted_ = false;
};

class CopyAttributesTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    place_ = std::make_unique<Place>(GetParam());
    if (!place_->skip().empty()) GTEST_SKIP() << place_->skip();
    dir_fd_ = open(place_->dir().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir_fd_, 0);
  }
  void TearDown() override {
    if (dir_fd_ >= 0) close(dir_fd_);
  }
  std::string Path(const std::string& name) const {
    return place_->dir() + "/" + name;
  }
  CopyStatus Copy(const std::string& from, const std::string& to) {
    why_ = CopyFailure();
    return CopyFile(dir_fd_, from.c_str(), dir_fd_, to.c_str(), nullptr,
                    CopyChecks(), &why_);
  }
  // Whether a copy's new file stands in the directory.
  bool HoldsACopysNewFile() const {
    DIR* d = opendir(place_->dir().c_str());
    bool found = false;
    while (const dirent* e = readdir(d)) found |= IsCopyFileName(e->d_name);
    closedir(d);
    return found;
  }
  std::string Why() const {
    std::string s = why_.what == nullptr ? "(none)" : why_.what;
    return s + (why_.error == 0
                    ? " -"
                    : std::string(" ") + strerrorname_np(why_.error));
  }

  std::unique_ptr<Place> place_;
  int dir_fd_ = -1;
  CopyFailure why_;
};

INSTANTIATE_TEST_SUITE_P(FileSystems, CopyAttributesTest,
                         ::testing::Values("scratch", "tmpfs", "ext4"));

// A value with every kind of byte: Samba's DOS attributes of a plain file
// (archive).
const std::string kDosAttrib(
    "\0\0\5\0\5\0\0\0\x11\0\0\0\x20\0\0\0"
    "\xdf\x1f\x07\x66\xdf\x9a\xdd\x01",
    24);

TEST_P(CopyAttributesTest, TheNewFileCarriesEveryAttribute) {
  struct {
    const char* name;
    std::string value;
    bool root_only;
  } const cases[] = {
      {"user.gw.msgid", "<1234@gw.example.org>", false},
      {"user.DOSATTRIB", kDosAttrib, false},
      {"user.empty", "", false},
      {"user.long", std::string(2000, 'x'), false},
      {"trusted.gw", "for the administrator", true},
      {"security.gw", "a label", true},
  };
  WriteFileBytes(Path("SRC"), "new\r\n");
  WriteFileBytes(Path("DST"), "old\r\n");
  chmod(Path("DST").c_str(), 0640);
  for (const auto& c : cases) {
    if (c.root_only && geteuid() != 0) continue;
    ASSERT_EQ(setxattr(Path("DST").c_str(), c.name, c.value.data(),
                       c.value.size(), 0),
              0)
        << c.name << ": " << strerror(errno);
  }
  ASSERT_EQ(RunTool({"setfacl", "-m", "u:65534:rw,g:65534:r", Path("DST")}),
            "");
  const Attributes before = AttributesOf(Path("DST"));
  const std::string acl = RunTool({"getfacl", "-cp", Path("DST")});
  ASSERT_TRUE(before.count("system.posix_acl_access")) << acl;

  EXPECT_EQ(Copy("SRC", "DST"), CopyStatus::kCopied) << Why();
  EXPECT_EQ(ReadFileBytes(Path("DST")), "new\r\n");
  EXPECT_EQ(AttributesOf(Path("DST")), before);
  EXPECT_EQ(RunTool({"getfacl", "-cp", Path("DST")}), acl);
  EXPECT_EQ(ModeOf(Path("DST")), 0660u);  // the mask shows in the group bits
}

// A new file given an access control list by its directory's default one
// is made like the old file, which had its own list removed.
TEST_P(CopyAttributesTest, TheNewFileLosesWhatTheOldOneLacks) {
  ASSERT_EQ(mkdir(Path("SUB").c_str(), 0755), 0);
  ASSERT_EQ(RunTool({"setfacl", "-d", "-m", "u:65534:rwx", Path("SUB")}), "");
  WriteFileBytes(Path("SRC"), "new\r\n");
  WriteFileBytes(Path("SUB/DST"), "old\r\n");
  ASSERT_EQ(RunTool({"setfacl", "-b", Path("SUB/DST")}), "");
  chmod(Path("SUB/DST").c_str(), 0644);
  const Attributes before = AttributesOf(Path("SUB/DST"));
  const int sub = open(Path("SUB").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(sub, 0);
  EXPECT_EQ(CopyFile(dir_fd_, "SRC", sub, "DST", nullptr, CopyChecks(), &why_),
            CopyStatus::kCopied)
      << Why();
  close(sub);
  EXPECT_EQ(ReadFileBytes(Path("SUB/DST")), "new\r\n");
  EXPECT_EQ(AttributesOf(Path("SUB/DST")), before);
  EXPECT_EQ(ModeOf(Path("SUB/DST")), 0644u);
}

// A run that may not set one of the old file's attributes (here a label
// only a privileged process may set, on a file of the user the copy runs
// as) leaves the file as it was rather than lose the label. Root puts the
// label there and runs the copy as that user.
TEST_P(CopyAttributesTest, AnAttributeThatCannotBeSetLeavesTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: only root sets the label";
  constexpr uid_t kUser = 65534;
  ASSERT_EQ(chown(place_->dir().c_str(), kUser, kUser), 0);
  WriteFileBytes(Path("SRC"), "new\r\n");
  WriteFileBytes(Path("DST"), "old\r\n");
  ASSERT_EQ(chown(Path("DST").c_str(), kUser, kUser), 0);
  ASSERT_EQ(setxattr(Path("DST").c_str(), "security.gw", "label", 5, 0), 0);
  const Attributes before = AttributesOf(Path("DST"));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 ||
        setuid(kUser) != 0) {
      _exit(2);
    }
    const CopyStatus status = Copy("SRC", "DST");
    const std::string said =
        std::to_string(static_cast<int>(status)) + " " + Why();
    _exit(write(pipe_fds[1], said.data(), said.size()) > 0 ? 0 : 3);
  }
  close(pipe_fds[1]);
  char said[256];
  const ssize_t n = read(pipe_fds[0], said, sizeof said);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::string(said, n > 0 ? static_cast<size_t>(n) : 0),
            std::to_string(static_cast<int>(CopyStatus::kDestinationRefused)) +
                " cannot give the new file its extended attribute "
                "security.gw EPERM");
  EXPECT_EQ(ReadFileBytes(Path("DST")), "old\r\n");
  EXPECT_EQ(AttributesOf(Path("DST")), before);
  EXPECT_FALSE(HoldsACopysNewFile());
}

}  // namespace
