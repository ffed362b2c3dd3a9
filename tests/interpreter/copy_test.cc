#include "platform/posix/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/interpreter/host_faults.h"
#include "tests/temp_drive.h"
#include "tests/test_util.h"

namespace {

// ---------------------------------------------------------------------------
// The parser

struct ParseCase {
  std::string command;
  bool accepted;
  std::string source;  // when accepted
  std::string destination;
};

const ParseCase kParseCases[] = {
    // The commands the queue pass builds
    {"copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\A.TO>nul", true,
     "\\veldrane\\temp\\TEMPXR.to", "\\VELDRANE\\OUTBOX\\A.TO"},
    {"copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\ABCDEFGH.TO>nul",
     true, "\\veldrane\\temp\\TEMPXR.to", "\\VELDRANE\\OUTBOX\\ABCDEFGH.TO"},
    // Every character an 8.3 name may hold; shell syntax is only a name here
    {"copy \\A \\B>nul", true, "\\A", "\\B"},
    {"copy \\O\\README \\O\\X.T>nul", true, "\\O\\README", "\\O\\X.T"},
    {"copy \\O\\!#$%&'() \\O\\-@^_`{}~.A1z>nul", true, "\\O\\!#$%&'()",
     "\\O\\-@^_`{}~.A1z"},
    {"copy \\$(rm) \\`id`.TO>nul", true, "\\$(rm)", "\\`id`.TO"},
    {"copy \\\x80\xE9\xFF.\xFF \\B>nul", true, "\\\x80\xE9\xFF.\xFF", "\\B"},
    // Not the verb, the spacing or the tail exactly
    {"", false, "", ""},
    {"copy", false, "", ""},
    {"copy >nul", false, "", ""},
    {"copy  >nul", false, "", ""},
    {"COPY \\A \\B>nul", false, "", ""},
    {"Copy \\A \\B>nul", false, "", ""},
    {" copy \\A \\B>nul", false, "", ""},
    {"copy  \\A \\B>nul", false, "", ""},
    {"copy \\A  \\B>nul", false, "", ""},
    {"copy \\A\t\\B>nul", false, "", ""},
    {"copy \\A \\B >nul", false, "", ""},
    {"copy \\A \\B>nul ", false, "", ""},
    {"copy \\A \\B>NUL", false, "", ""},
    {"copy \\A \\B>nul>nul", false, "", ""},
    {"copy \\A \\B", false, "", ""},
    {"copy \\A \\B>nu", false, "", ""},
    {"copy \\A>nul", false, "", ""},
    {"copy \\A \\B \\C>nul", false, "", ""},
    {"copy /b \\A \\B>nul", false, "", ""},
    {"copy \\A \\B /y>nul", false, "", ""},
    {"copy \\A+\\C \\B>nul", false, "", ""},
    {"del \\A \\B>nul", false, "", ""},
    // A NUL anywhere
    {std::string("copy \\A \\B>nul\0", 16), false, "", ""},
    {std::string("copy \\A\0 \\B>nul", 16), false, "", ""},
    {std::string("copy \\A \\B\0>nul", 16), false, "", ""},
    // Not a DOS path from the root
    {"copy A \\B>nul", false, "", ""},
    {"copy \\A B>nul", false, "", ""},
    {"copy C:\\A \\B>nul", false, "", ""},
    {"copy \\A \\B\\>nul", false, "", ""},
    {"copy \\ \\B>nul", false, "", ""},
    {"copy \\A\\\\B \\C>nul", false, "", ""},
    {"copy \\A/B \\C>nul", false, "", ""},
    {"copy /A \\C>nul", false, "", ""},
    // "." and ".." and other names that are not 8.3
    {"copy \\. \\B>nul", false, "", ""},
    {"copy \\.. \\B>nul", false, "", ""},
    {"copy \\A\\..\\B \\C>nul", false, "", ""},
    {"copy \\A \\..\\..\\etc\\PASSWD>nul", false, "", ""},
    {"copy \\.A \\B>nul", false, "", ""},
    {"copy \\A. \\B>nul", false, "", ""},
    {"copy \\A.B.C \\D>nul", false, "", ""},
    {"copy \\ABCDEFGHI \\B>nul", false, "", ""},
    {"copy \\A.ABCD \\B>nul", false, "", ""},
    {"copy \\ABCDEFGH.ABC \\ABCDEFGHI.A>nul", false, "", ""},
    // Characters no DOS name holds
    {"copy \\A;B \\C>nul", false, "", ""},
    {"copy \\A|B \\C>nul", false, "", ""},
    {"copy \\A<B \\C>nul", false, "", ""},
    {"copy \\A\"B \\C>nul", false, "", ""},
    {"copy \\A*B \\C>nul", false, "", ""},
    {"copy \\A?B \\C>nul", false, "", ""},
    {"copy \\A,B \\C>nul", false, "", ""},
    {"copy \\A=B \\C>nul", false, "", ""},
    {"copy \\A[B] \\C>nul", false, "", ""},
    {"copy \\A\x1b \\C>nul", false, "", ""},
    {"copy \\A\r \\C>nul", false, "", ""},
    {"copy \\A \\C\n>nul", false, "", ""},
    {"copy \\A\x7f \\C>nul", false, "", ""},
};

TEST(ParseCopyCommand, Table) {
  for (const ParseCase& c : kParseCases) {
    CopyCommand out{};
    const bool accepted =
        ParseCopyCommand(c.command.data(), c.command.size(), &out);
    EXPECT_EQ(accepted, c.accepted) << Visible(c.command);
    if (!accepted || !c.accepted) continue;
    EXPECT_EQ(std::string(out.source, out.source_length), c.source)
        << Visible(c.command);
    EXPECT_EQ(std::string(out.destination, out.destination_length),
              c.destination)
        << Visible(c.command);
  }
}

// The parser reads nothing beyond the length it is given.
TEST(ParseCopyCommand, StopsAtItsLength) {
  const std::string command = "copy \\A \\B>nulXYZ";
  CopyCommand out{};
  EXPECT_TRUE(ParseCopyCommand(command.data(), command.size() - 3, &out));
  EXPECT_FALSE(ParseCopyCommand(command.data(), command.size(), &out));
}

// ---------------------------------------------------------------------------
// The copy

class CopyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_fd_ = open(scratch_.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir_fd_, 0);
  }
  void TearDown() override { close(dir_fd_); }

  std::string Path(const std::string& name) const {
    return scratch_.root() + "/" + name;
  }
  // Copies `from` to `to`; why_ tells why when the copy was not made.
  CopyStatus Copy(const std::string& from, const std::string& to) {
    why_ = CopyFailure();
    return CopyFile(dir_fd_, from.c_str(), dir_fd_, to.c_str(), &why_);
  }
  // What why_ says: the step, and the host error's name or "-" for none.
  std::string Why() const {
    std::string s = why_.what == nullptr ? "(none)" : why_.what;
    s +=
        why_.error == 0 ? " -" : std::string(" ") + strerrorname_np(why_.error);
    if (why_.replaced) s += " replaced";
    return s;
  }
  // The names in the directory that begin with ".".
  std::vector<std::string> HiddenNames() const {
    std::vector<std::string> names;
    DIR* d = opendir(scratch_.root().c_str());
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && n[0] == '.') names.push_back(n);
    }
    closedir(d);
    return names;
  }

  TempDrive scratch_;
  int dir_fd_ = -1;
  CopyFailure why_;
};

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST_F(CopyFileTest, ReplacesTheContentExactly) {
  struct {
    const char* what;
    std::string old_content;
    std::string new_content;
  } const cases[] = {
      {"shorter", "a much longer old content\r\n\x1a", "addr\r\n"},
      {"longer", "x", Pattern(300000)},
      {"every byte", "old", AllBytes()},
      {"empty", "old content\r\n", ""},
      {"into empty", "", "new\r\n"},
  };
  for (const auto& c : cases) {
    WriteFileBytes(Path("SRC"), c.new_content);
    WriteFileBytes(Path("DST"), c.old_content);
    EXPECT_EQ(Copy("SRC", "DST"), CopyStatus::kCopied) << c.what;
    EXPECT_EQ(ReadFileBytes(Path("DST")), c.new_content) << c.what;
    EXPECT_EQ(ReadFileBytes(Path("SRC")), c.new_content) << c.what;
    EXPECT_TRUE(HiddenNames().empty()) << c.what;
  }
}

TEST_F(CopyFileTest, CreatesAMissingDestination) {
  WriteFileBytes(Path("SRC"), "line\r\n");
  const mode_t mask = umask(022);
  EXPECT_EQ(Copy("SRC", "NEW.TO"), CopyStatus::kCopied);
  umask(mask);
  EXPECT_EQ(ReadFileBytes(Path("NEW.TO")), "line\r\n");
  EXPECT_EQ(ModeOf(Path("NEW.TO")), 0644u);
}

TEST_F(CopyFileTest, KeepsThePermissionBits) {
  for (mode_t mode : {0600u, 0640u, 0604u, 0777u, 0200u}) {
    WriteFileBytes(Path("SRC"), "new");
    chmod(Path("SRC").c_str(), 0644);
    WriteFileBytes(Path("DST"), "old");
    ASSERT_EQ(chmod(Path("DST").c_str(), mode), 0);
    EXPECT_EQ(Copy("SRC", "DST"), CopyStatus::kCopied) << std::oct << mode;
    EXPECT_EQ(ModeOf(Path("DST")), mode) << std::oct << mode;
    chmod(Path("DST").c_str(), 0644);
    EXPECT_EQ(ReadFileBytes(Path("DST")), "new");
  }
}

// Where the process may give files away (root), the new file keeps the old
// one's owner and group too.
TEST_F(CopyFileTest, KeepsTheOwnerWhereItMay) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  WriteFileBytes(Path("SRC"), "new");
  WriteFileBytes(Path("DST"), "old");
  ASSERT_EQ(chown(Path("DST").c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod(Path("DST").c_str(), 0640), 0);
  EXPECT_EQ(Copy("SRC", "DST"), CopyStatus::kCopied);
  struct stat st;
  ASSERT_EQ(stat(Path("DST").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFileBytes(Path("DST")), "new");
}

// A destination whose owner write bit is clear is read-only, also for root.
TEST_F(CopyFileTest, RefusesAReadOnlyDestination) {
  WriteFileBytes(Path("SRC"), "new");
  for (mode_t mode : {0444u, 0000u, 0577u}) {
    WriteFileBytes(Path("DST"), "old\r\n");
    ASSERT_EQ(chmod(Path("DST").c_str(), mode), 0);
    EXPECT_EQ(Copy("SRC", "DST"), CopyStatus::kDestinationRefused)
        << std::oct << mode;
    EXPECT_EQ(Why(), "read-only (its owner write bit is clear) -");
    EXPECT_EQ(ModeOf(Path("DST")), mode);
    chmod(Path("DST").c_str(), 0644);
    EXPECT_EQ(ReadFileBytes(Path("DST")), "old\r\n");
    EXPECT_TRUE(HiddenNames().empty());
  }
}

TEST_F(CopyFileTest, RefusesEntriesThatAreNotRegularFiles) {
  WriteFileBytes(Path("SRC"), "new");
  WriteFileBytes(Path("TARGET"), "target\r\n");
  ASSERT_EQ(symlink("TARGET", Path("LINK").c_str()), 0);
  ASSERT_EQ(symlink("MISSING", Path("DANGLING").c_str()), 0);
  ASSERT_EQ(mkdir(Path("SUB").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("FIFO").c_str(), 0644), 0);

  // As destination: nothing is written through or over them.
  for (const char* dest : {"LINK", "DANGLING", "SUB", "FIFO"}) {
    EXPECT_EQ(Copy("SRC", dest), CopyStatus::kDestinationRefused) << dest;
    EXPECT_EQ(Why(), "not a regular file -") << dest;
  }
  EXPECT_EQ(ReadFileBytes(Path("TARGET")), "target\r\n");
  struct stat st;
  ASSERT_EQ(lstat(Path("LINK").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(Path("DANGLING").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(FileExists(Path("MISSING")));

  // As source (the FIFO has no writer: the copy must not wait for one).
  WriteFileBytes(Path("DST"), "old");
  const struct {
    const char* source;
    const char* why;
  } sources[] = {
      {"LINK", "cannot open the source ELOOP"},
      {"SUB", "the source is not a regular file -"},
      {"FIFO", "the source is not a regular file -"},
      {"NONE", "cannot open the source ENOENT"},
  };
  for (const auto& c : sources) {
    EXPECT_EQ(Copy(c.source, "DST"), CopyStatus::kSourceRefused) << c.source;
    EXPECT_EQ(Why(), c.why) << c.source;
  }
  EXPECT_EQ(ReadFileBytes(Path("DST")), "old");
  EXPECT_TRUE(HiddenNames().empty());
}

// A write that fails part way (here the file size limit) leaves the old
// content and no new file behind.
TEST_F(CopyFileTest, AFailedWriteKeepsTheOldContent) {
  WriteFileBytes(Path("SRC"), Pattern(200000));
  WriteFileBytes(Path("DST"), "old\r\n");
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 70000;
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const CopyStatus status = Copy("SRC", "DST");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(status, CopyStatus::kFailed);
  EXPECT_EQ(Why(), "cannot write the new file EFBIG");
  EXPECT_EQ(ReadFileBytes(Path("DST")), "old\r\n");
  EXPECT_TRUE(HiddenNames().empty());
}

// A source that fails to read (an I/O error) leaves the old content too.
TEST_F(CopyFileTest, AFailedReadKeepsTheOldContent) {
  const int proc = open("/proc/self", O_RDONLY | O_DIRECTORY);
  if (proc < 0) GTEST_SKIP() << "no /proc";
  WriteFileBytes(Path("DST"), "old\r\n");
  // Reading this process's memory from address 0 fails with EIO.
  EXPECT_EQ(CopyFile(proc, "mem", dir_fd_, "DST", &why_), CopyStatus::kFailed);
  close(proc);
  EXPECT_EQ(Why(), "cannot read the source EIO");
  EXPECT_EQ(ReadFileBytes(Path("DST")), "old\r\n");
  EXPECT_TRUE(HiddenNames().empty());
}

// Once the sync or the close of the new file has failed, its data cannot be
// trusted: no rename, no second try, and the old file stays.
TEST_F(CopyFileTest, AFailedSyncOrCloseKeepsTheOldContent) {
  WriteFileBytes(Path("SRC"), "new\r\n");
  const struct {
    bool* fault;
    const char* why;
  } cases[] = {{&fail_file_sync, "cannot sync the new file EIO"},
               {&fail_copy_close, "cannot close the new file EIO"}};
  for (const auto& c : cases) {
    bool* fault = c.fault;
    WriteFileBytes(Path("DST"), "old\r\n");
    file_syncs = 0;
    *fault = true;
    EXPECT_EQ(Copy("SRC", "DST"), CopyStatus::kFailed);
    EXPECT_EQ(Why(), c.why);
    EXPECT_FALSE(*fault) << "the fault was not met";
    *fault = false;
    EXPECT_EQ(file_syncs, 1);
    EXPECT_EQ(ReadFileBytes(Path("DST")), "old\r\n");
    EXPECT_TRUE(HiddenNames().empty());
  }
  // A failed sync of the directory comes after the rename: the new content
  // is in place, but the copy does not count as made.
  fail_dir_sync = true;
  EXPECT_EQ(Copy("SRC", "DST"), CopyStatus::kFailed);
  EXPECT_EQ(Why(),
            "its directory cannot be synced after the rename EIO replaced");
  EXPECT_FALSE(fail_dir_sync) << "the fault was not met";
  fail_dir_sync = false;
  EXPECT_EQ(ReadFileBytes(Path("DST")), "new\r\n");
  EXPECT_TRUE(HiddenNames().empty());
}

// The hidden new file of a killed copy is removed before the next copy
// into the directory creates its own; when it is a link to a file
// elsewhere, only the entry goes, and that file keeps its bytes. Other
// hidden names stay.
TEST_F(CopyFileTest, RemovesTheLeftoverOfAKilledCopy) {
  TempDrive outside;
  const std::string elsewhere = outside.root() + "/KEEP";
  WriteFileBytes(elsewhere, "outside");
  WriteFileBytes(Path(".keep"), "keep");
  const std::vector<std::string> leftovers = {"partial", "hard link",
                                              "symbolic link"};
  for (const std::string& kind : leftovers) {
    const std::string left = Path(kCopyTempName);
    if (kind == "partial") {
      WriteFileBytes(left, "partial");
    } else if (kind == "hard link") {
      ASSERT_EQ(link(elsewhere.c_str(), left.c_str()), 0);
    } else {
      ASSERT_EQ(symlink(elsewhere.c_str(), left.c_str()), 0);
    }
    WriteFileBytes(Path("SRC"), "new " + kind);
    WriteFileBytes(Path("DST"), "old");
    EXPECT_EQ(Copy("SRC", "DST"), CopyStatus::kCopied) << kind;
    EXPECT_EQ(ReadFileBytes(Path("DST")), "new " + kind);
    EXPECT_EQ(HiddenNames(), std::vector<std::string>{".keep"}) << kind;
    EXPECT_EQ(ReadFileBytes(elsewhere), "outside") << kind;
  }
  EXPECT_EQ(ReadFileBytes(Path(".keep")), "keep");
}

// A copy killed at any moment leaves the destination whole, old or new, and
// at most a hidden leftover, which the next copy removes.
TEST_F(CopyFileTest, AKilledCopyLeavesOldOrNew) {
  const std::string old_content(1 << 20, 'o');
  const std::string new_content = Pattern(3 << 20);
  WriteFileBytes(Path("SRC"), new_content);
  int saw_old = 0;
  for (int round = 0; round < 24; ++round) {
    WriteFileBytes(Path("DST"), old_content);
    const pid_t child = fork();
    if (child == 0) {
      _exit(Copy("SRC", "DST") == CopyStatus::kCopied ? 0 : 1);
    }
    usleep(static_cast<useconds_t>(round * 1500));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const std::string now = ReadFileBytes(Path("DST"));
    if (now == old_content) {
      ++saw_old;
    } else {
      ASSERT_EQ(now.size(), new_content.size()) << "round " << round;
      ASSERT_TRUE(now == new_content) << "round " << round;
    }
    // A killed copy leaves at most its one hidden new file.
    const std::vector<std::string> hidden = HiddenNames();
    EXPECT_TRUE(hidden.empty() ||
                hidden == std::vector<std::string>{kCopyTempName})
        << "round " << round;
  }
  EXPECT_GT(saw_old, 0);  // some kill came before the rename
  WriteFileBytes(Path("SRC"), "last");
  EXPECT_EQ(Copy("SRC", "DST"), CopyStatus::kCopied);
  EXPECT_EQ(ReadFileBytes(Path("DST")), "last");
  EXPECT_TRUE(HiddenNames().empty());
}

}  // namespace
