#include "platform/posix/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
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
  CopyStatus Copy(const std::string& from, const std::string& to,
                  const CopyChecks* checks = nullptr) {
    why_ = CopyFailure();
    return CopyFile(dir_fd_, from.c_str(), dir_fd_, to.c_str(), nullptr,
                    checks != nullptr ? *checks : CopyChecks(), &why_);
  }
  // The identity of `name` as the pass would note it at its read.
  FileIdentity Identity(const std::string& name) const {
    struct stat st;
    EXPECT_EQ(stat(Path(name).c_str(), &st), 0);
    return IdentityOf(st);
  }
  // The account of `name` as the run would keep it, had it written all of
  // it.
  WrittenFile Written(const std::string& name) const {
    struct stat st;
    EXPECT_EQ(stat(Path(name).c_str(), &st), 0);
    const std::string bytes = ReadFileBytes(Path(name));
    WrittenFile written{true, st.st_dev, st.st_ino, bytes.size(), ByteSum()};
    written.sum.Add(bytes.data(), bytes.size());
    return written;
  }
  // What why_ says: the step, and the host error's name or "-" for none.
  std::string Why() const {
    std::string s = why_.what == nullptr ? "(none)" : why_.what;
    s +=
        why_.error == 0 ? " -" : std::string(" ") + strerrorname_np(why_.error);
    return s;
  }
  // The names in the directory that are a copy's new file's.
  std::vector<std::string> CopyNames() const {
    std::vector<std::string> names;
    for (const std::string& n : HiddenNames()) {
      if (IsCopyFileName(n.c_str())) names.push_back(n);
    }
    return names;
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
  for (mode_t mode : {0600u, 0640u, 0604u, 0777u}) {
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

// A write-only file (mode 0200): only root may read it for the copy's
// checks, so only root can show that its mode is kept.
TEST_F(CopyFileTest, KeepsTheModeOfAFileOnlyRootCanRead) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: only root reads a file of mode 0200";
  WriteFileBytes(Path("SRC"), "new");
  chmod(Path("SRC").c_str(), 0644);
  WriteFileBytes(Path("DST"), "old");
  ASSERT_EQ(chmod(Path("DST").c_str(), 0200), 0);
  EXPECT_EQ(Copy("SRC", "DST"), CopyStatus::kCopied);
  EXPECT_EQ(ModeOf(Path("DST")), 0200u);
  chmod(Path("DST").c_str(), 0644);
  EXPECT_EQ(ReadFileBytes(Path("DST")), "new");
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
  EXPECT_EQ(CopyFile(proc, "mem", dir_fd_, "DST", nullptr, CopyChecks(), &why_),
            CopyStatus::kFailed);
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
  EXPECT_EQ(Copy("SRC", "DST"), CopyStatus::kUnsynced);
  EXPECT_EQ(Why(), "its directory cannot be synced after the rename EIO");
  EXPECT_FALSE(fail_dir_sync) << "the fault was not met";
  fail_dir_sync = false;
  EXPECT_EQ(ReadFileBytes(Path("DST")), "new\r\n");
  EXPECT_TRUE(HiddenNames().empty());
}

// A run's start long before, and long after, any file the tests make.
constexpr struct timespec kLongAgo = {0, 0};
constexpr struct timespec kLater = {4000000000, 0};

// The hidden new files of killed copies, of this build's names and of the
// one name earlier builds gave them, made before the run began, are
// removed; when one is a link to a file elsewhere, only the entry goes,
// and that file keeps its bytes.
// Other hidden names stay, those that only resemble a copy's among them.
TEST_F(CopyFileTest, RemovesTheLeftoversOfKilledCopies) {
  TempDrive outside;
  const std::string elsewhere = outside.root() + "/KEEP";
  WriteFileBytes(elsewhere, "outside");
  const std::vector<std::string> kept = {
      ".keep", ".qfix-copy.tmpx", ".qfix-copy.0123456789abcde",
      ".qfix-copy.0123456789abcdef0", ".qfix-copy.0123456789ABCDEF"};
  for (const std::string& name : kept) WriteFileBytes(Path(name), "keep");
  for (const char* name : {kOldCopyName, ".qfix-copy.0123456789abcdef"}) {
    for (const std::string kind : {"partial", "hard link", "symbolic link"}) {
      const std::string left = Path(name);
      if (kind == "partial") {
        WriteFileBytes(left, "partial");
      } else if (kind == "hard link") {
        ASSERT_EQ(link(elsewhere.c_str(), left.c_str()), 0);
      } else {
        ASSERT_EQ(symlink(elsewhere.c_str(), left.c_str()), 0);
      }
      // Made after the run began: another run's copy under way keeps it.
      RemoveCopyLeftovers(dir_fd_, kLongAgo);
      EXPECT_TRUE(FileExists(left) || kind == "symbolic link") << name << kind;
      EXPECT_EQ(CopyNames().size(), 1u) << name << " " << kind;
      RemoveCopyLeftovers(dir_fd_, kLater);
      std::vector<std::string> hidden = HiddenNames();
      std::sort(hidden.begin(), hidden.end());
      std::vector<std::string> want = kept;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(hidden, want) << name << " " << kind;
      EXPECT_EQ(ReadFileBytes(elsewhere), "outside") << name << " " << kind;
    }
  }
  for (const std::string& name : kept) {
    EXPECT_EQ(ReadFileBytes(Path(name)), "keep") << name;
  }
}

// Whatever another program, another run's copy among them, does beside a
// copy under way, the copy puts only the file it made in the
// destination's place and removes no file but its own.
std::string copy_dir;
void (*beside)() = nullptr;

// The one copy's new file in copy_dir, "" when there is none.
std::string CopyEntryIn(const std::string& dir) {
  std::string found;
  DIR* d = opendir(dir.c_str());
  while (const dirent* e = readdir(d)) {
    if (IsCopyFileName(e->d_name)) found = e->d_name;
  }
  closedir(d);
  return found;
}

TEST_F(CopyFileTest, TakesNoOtherFileForItsNewOne) {
  copy_dir = scratch_.root();
  const struct {
    const char* what;
    void (*meanwhile)();
    CopyStatus status;
    const char* destination;
    const char* other;        // a file beside it, as it must stay
    const char* other_holds;  // nullptr: it is gone
  } cases[] = {
      // Another program replaces the new file by one of its own name.
      {"new file replaced",
       [] {
         const std::string name = copy_dir + "/" + CopyEntryIn(copy_dir);
         unlink(name.c_str());
         WriteFileBytes(name, "another message's recipients\r\n");
       },
       CopyStatus::kFailed, "old\r\n", nullptr, nullptr},
      // Another copy's new file stands beside it, under a name of its own.
      {"another copy's new file",
       [] {
         WriteFileBytes(copy_dir + "/.qfix-copy.00000000000000aa",
                        "another copy\r\n");
       },
       CopyStatus::kCopied, "cleaned\r\n", ".qfix-copy.00000000000000aa",
       "another copy\r\n"},
      // A whole copy of another file into the same directory, meanwhile.
      {"another copy made",
       [] {
         CopyFailure why;
         const int dir = open(copy_dir.c_str(), O_RDONLY | O_DIRECTORY);
         const CopyStatus status =
             CopyFile(dir, "SRC2", dir, "DST2", nullptr, CopyChecks(), &why);
         close(dir);
         ASSERT_EQ(status, CopyStatus::kCopied);
       },
       CopyStatus::kCopied, "cleaned\r\n", "DST2", "second\r\n"},
  };
  for (const auto& c : cases) {
    WriteFileBytes(Path("SRC"), "cleaned\r\n");
    WriteFileBytes(Path("DST"), "old\r\n");
    WriteFileBytes(Path("SRC2"), "second\r\n");
    WriteFileBytes(Path("DST2"), "old 2\r\n");
    beside = c.meanwhile;
    // At the sync of the first copy's new file, between its create and its
    // swap.
    file_sync_hook = [] {
      file_sync_hook = nullptr;
      beside();
    };
    EXPECT_EQ(Copy("SRC", "DST"), c.status) << c.what << ": " << Why();
    file_sync_hook = nullptr;
    EXPECT_EQ(Visible(ReadFileBytes(Path("DST"))), Visible(c.destination))
        << c.what;
    if (c.other != nullptr) {
      EXPECT_EQ(Visible(ReadFileBytes(Path(c.other))), Visible(c.other_holds))
          << c.what;
      if (c.other[0] == '.') unlink(Path(c.other).c_str());
    }
    // A file that is not its own is left where it stands.
    if (c.status == CopyStatus::kFailed) {
      EXPECT_EQ(Why(),
                "its new file was replaced by another program; left for the "
                "next run -");
      ASSERT_EQ(CopyNames().size(), 1u) << c.what;
      EXPECT_EQ(ReadFileBytes(Path(CopyNames()[0])),
                "another message's recipients\r\n");
      unlink(Path(CopyNames()[0]).c_str());
    }
    EXPECT_TRUE(CopyNames().empty()) << c.what;
  }
}

// A destination replaced by another program between the copy's last look
// and its swap is swapped back in and left: the copy removes nothing but
// its own new file.
TEST_F(CopyFileTest, ADestinationReplacedAtTheSwapIsPutBack) {
  copy_dir = scratch_.root();
  WriteFileBytes(Path("SRC"), "cleaned\r\n");
  WriteFileBytes(Path("DST"), "old\r\n");
  const FileIdentity read = Identity("DST");
  CopyChecks checks;
  checks.destination = &read;
  exchange_hook = [] {
    exchange_hook = nullptr;
    WriteFileBytes(copy_dir + "/OTHER", "another run's new file\r\n");
    ASSERT_EQ(
        rename((copy_dir + "/OTHER").c_str(), (copy_dir + "/DST").c_str()), 0);
  };
  EXPECT_EQ(Copy("SRC", "DST", &checks), CopyStatus::kChanged) << Why();
  exchange_hook = nullptr;
  EXPECT_EQ(ReadFileBytes(Path("DST")), "another run's new file\r\n");
  EXPECT_TRUE(HiddenNames().empty());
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
    // A killed copy leaves at most its hidden new file and the old file's
    // second name, which the next run deals with.
    const std::vector<std::string> copies = CopyNames();
    EXPECT_LE(copies.size(), 1u) << "round " << round;
    for (const std::string& n : HiddenNames()) {
      EXPECT_TRUE(IsCopyFileName(n.c_str()) || n.rfind(kOldFilePrefix, 0) == 0)
          << "round " << round << ": " << n;
    }
    EXPECT_TRUE(
        BringBackOldFiles(dir_fd_, OldFileLeftovers(dir_fd_, kLater)).empty())
        << "round " << round;
    RemoveCopyLeftovers(dir_fd_, kLater);
    EXPECT_EQ(ReadFileBytes(Path("DST")), now) << "round " << round;
  }
  EXPECT_GT(saw_old, 0);  // some kill came before the rename
  WriteFileBytes(Path("SRC"), "last");
  EXPECT_EQ(Copy("SRC", "DST"), CopyStatus::kCopied);
  EXPECT_EQ(ReadFileBytes(Path("DST")), "last");
  EXPECT_TRUE(HiddenNames().empty());
}

// A recipient file that already holds the new bytes is left alone: the same
// inode and modification time, no sync, no new file. One that differs only
// in its bytes, not its size, is replaced.
TEST_F(CopyFileTest, LeavesAFileThatHoldsTheSameBytesAlone) {
  const struct {
    const char* what;
    std::string old_content;
    std::string new_content;
    bool left;
  } cases[] = {
      {"same", "a\r\nb\r\n", "a\r\nb\r\n", true},
      {"empty", "", "", true},
      {"large", Pattern(200000), Pattern(200000), true},
      {"same size", "a\r\nb\r\n", "a\r\nc\r\n", false},
      {"last byte", Pattern(70000) + "x", Pattern(70000) + "y", false},
      {"longer", "a\r\n", "a\r\nb\r\n", false},
  };
  for (const auto& c : cases) {
    WriteFileBytes(Path("SRC"), c.new_content);
    WriteFileBytes(Path("DST"), c.old_content);
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("DST").c_str(), past, 0), 0);
    const FileIdentity before = Identity("DST");
    const WrittenFile written = Written("SRC");
    CopyChecks checks;
    checks.destination = &before;
    checks.source = &written;
    file_syncs = 0;
    EXPECT_EQ(Copy("SRC", "DST", &checks), CopyStatus::kCopied) << c.what;
    EXPECT_EQ(ReadFileBytes(Path("DST")), c.new_content) << c.what;
    const FileIdentity after = Identity("DST");
    EXPECT_EQ(SameFile(before, after), c.left) << c.what;
    EXPECT_EQ(file_syncs, c.left ? 0 : 1) << c.what;
    EXPECT_TRUE(HiddenNames().empty()) << c.what;
  }
}

// The copy replaces the destination only while it is the very file the
// pass read, unchanged: otherwise the file keeps what the other program
// gave it and nothing is written.
TEST_F(CopyFileTest, LeavesAFileThatChangedSinceItWasRead) {
  const struct {
    const char* what;
    void (*change)(const std::string& dst);
    const char* holds;  // nullptr: DST is gone
  } cases[] = {
      {"appended to",
       [](const std::string& dst) {
         const int fd = open(dst.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "more\r\n", 6), 6);
         close(fd);
       },
       "old\r\nmore\r\n"},
      {"rewritten in place, same size",
       [](const std::string& dst) { WriteFileBytes(dst, "new\r\n"); },
       "new\r\n"},
      {"replaced whole",
       [](const std::string& dst) {
         WriteFileBytes(dst + ".new", "whole\r\n");
         ASSERT_EQ(rename((dst + ".new").c_str(), dst.c_str()), 0);
       },
       "whole\r\n"},
      // Another file, though it holds exactly the bytes the copy would give.
      {"replaced whole by the rewritten bytes",
       [](const std::string& dst) {
         WriteFileBytes(dst + ".new", "cleaned\r\n");
         ASSERT_EQ(rename((dst + ".new").c_str(), dst.c_str()), 0);
       },
       "cleaned\r\n"},
      {"its mode changed",
       [](const std::string& dst) { ASSERT_EQ(chmod(dst.c_str(), 0640), 0); },
       "old\r\n"},
      {"removed", [](const std::string& dst) { unlink(dst.c_str()); }, nullptr},
  };
  WriteFileBytes(Path("SRC"), "cleaned\r\n");
  for (const auto& c : cases) {
    WriteFileBytes(Path("DST"), "old\r\n");
    chmod(Path("DST").c_str(), 0644);
    // One tick of the clock between the read and the change.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("DST").c_str(), past, 0), 0);
    const FileIdentity read = Identity("DST");
    c.change(Path("DST"));
    CopyChecks checks;
    checks.destination = &read;
    EXPECT_EQ(Copy("SRC", "DST", &checks), CopyStatus::kChanged) << c.what;
    EXPECT_EQ(Why(), "changed while it was read; left for the next run -")
        << c.what;
    if (c.holds == nullptr) {
      EXPECT_FALSE(FileExists(Path("DST"))) << c.what;
    } else {
      EXPECT_EQ(ReadFileBytes(Path("DST")), c.holds) << c.what;
    }
    EXPECT_TRUE(HiddenNames().empty()) << c.what;
  }
  // Unchanged, it is replaced.
  WriteFileBytes(Path("DST"), "old\r\n");
  const FileIdentity read = Identity("DST");
  CopyChecks checks;
  checks.destination = &read;
  EXPECT_EQ(Copy("SRC", "DST", &checks), CopyStatus::kCopied);
  EXPECT_EQ(ReadFileBytes(Path("DST")), "cleaned\r\n");
}

// A child that holds `path` open (`flags`) until told, then appends a line
// if it holds it for writing.
struct Holder {
  Holder(const std::string& path, int flags) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(path.c_str(), flags);
      char c = fd >= 0 ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      if (read(go_[0], &c, 1) != 1) _exit(1);
      if ((flags & O_ACCMODE) != O_RDONLY && write(fd, "late\r\n", 6) != 6) {
        _exit(1);
      }
      _exit(0);
    }
    close(ready[1]);
    char c = 'n';
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(ready[0]);
  }
  int Finish() {
    const char c = 'g';
    EXPECT_EQ(write(go_[1], &c, 1), 1);
    int status = -1;
    waitpid(pid_, &status, 0);
    close(go_[0]);
    close(go_[1]);
    return status;
  }
  int go_[2];
  pid_t pid_;
};

bool LeasesGranted(const std::string& dir) {
  const std::string probe = dir + "/LEASE";
  WriteFileBytes(probe, "");
  const int fd = open(probe.c_str(), O_RDONLY);
  const bool granted = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  close(fd);
  unlink(probe.c_str());
  return granted;
}

// Where the host grants a lease, a file that another process has open for
// writing is not replaced: that process's writes would go to the old file.
// Its writes after the copy are in the file. A process that has it open
// only for reading loses nothing and does not hold the copy up.
TEST_F(CopyFileTest, LeavesAFileThatAnotherProcessHasOpenForWriting) {
  if (!LeasesGranted(scratch_.root())) GTEST_SKIP() << "no leases here";
  WriteFileBytes(Path("SRC"), "cleaned\r\n");
  struct Case {
    int flags;
    CopyStatus status;
    const char* after;
  };
  const Case cases[] = {
      {O_WRONLY | O_APPEND, CopyStatus::kChanged, "old\r\nlate\r\n"},
      {O_RDWR | O_APPEND, CopyStatus::kChanged, "old\r\nlate\r\n"},
      {O_RDONLY, CopyStatus::kCopied, "cleaned\r\n"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(Path("DST"), "old\r\n");
    const FileIdentity read = Identity("DST");
    CopyChecks checks;
    checks.destination = &read;
    Holder holder(Path("DST"), c.flags);
    EXPECT_EQ(Copy("SRC", "DST", &checks), c.status) << c.flags;
    EXPECT_EQ(holder.Finish(), 0) << c.flags;
    EXPECT_EQ(Visible(ReadFileBytes(Path("DST"))), Visible(c.after)) << c.flags;
    EXPECT_TRUE(HiddenNames().empty());
  }
}

// Writers around the rename. A process that found the old file by its
// name just before the rename and reached its open after it is made here
// by one that opens the old file, by whatever name it has then, while the
// copy syncs the directory (right after the rename); it waits for the
// lease and then writes. No line of any writer may be lost.
pid_t StartWriter(const std::string& dir, ino_t ino, const std::string& name,
                  int flags, const std::string& line, int hold_ms = 0) {
  const pid_t pid = fork();
  if (pid != 0) {
    usleep(100000);  // until the open waits on the lease
    return pid;
  }
  // Not the copy's descriptors: the lease stays held while any copy of the
  // one that took it is open.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  std::string path = dir + "/" + name;
  if (name.empty()) {  // the old file, by inode
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = readdir(d)) {
      if (e->d_ino == ino) path = dir + "/" + e->d_name;
    }
    closedir(d);
  }
  const int fd = open(path.c_str(), flags);
  if (fd < 0) _exit(2);
  usleep(static_cast<useconds_t>(hold_ms) * 1000);
  _exit(write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())
            ? 0
            : 1);
}

struct WriterPlan {
  const char* what;
  int old_flags;    // the writer of the old file, 0 for none
  int old_hold_ms;  // how long it holds the file before it writes
  int new_at_look;  // at which look at a lease the recipient file's
                    // writer starts (0: with the old one's; -1: none)
  bool old_again;   // a second writer opens the old file while the first
                    // one's lines are taken
  CopyStatus status;
  const char* kept;  // what the kept old file holds, nullptr for none
};

std::string test_dir;
ino_t test_old_ino = 0;
const WriterPlan* plan = nullptr;
std::vector<pid_t> writers;

void StartNewWriter() {
  writers.push_back(
      StartWriter(test_dir, 0, "DST", O_WRONLY | O_APPEND, "new-writer\r\n"));
}

TEST_F(CopyFileTest, WritersAroundTheRenameLoseNothing) {
  if (!LeasesGranted(scratch_.root())) GTEST_SKIP() << "no leases here";
  constexpr int kAppend = O_WRONLY | O_APPEND;
  const WriterPlan plans[] = {
      {"the old file only", kAppend, 0, -1, false, CopyStatus::kCopied,
       nullptr},
      {"both files: both leases broken", kAppend, 0, 0, false,
       CopyStatus::kCopied, nullptr},
      {"the new file after the old one's writer is seen", kAppend, 0, 2, false,
       CopyStatus::kCopied, nullptr},
      {"the old file opened again while its first lines are taken", kAppend, 0,
       -1, true, CopyStatus::kCopied, nullptr},
      {"the old file kept open", kAppend, 3500, -1, false, CopyStatus::kOldKept,
       "old\r\nold-writer\r\n"},
      {"the old file rewritten", O_WRONLY | O_TRUNC, 0, -1, false,
       CopyStatus::kOldKept, "old-writer\r\n"},
  };
  for (const WriterPlan& p : plans) {
    WriteFileBytes(Path("SRC"), "cleaned\r\n");
    WriteFileBytes(Path("DST"), "old\r\n");
    const FileIdentity read = Identity("DST");
    CopyChecks checks;
    checks.destination = &read;
    test_dir = scratch_.root();
    test_old_ino = read.ino;
    plan = &p;
    writers.clear();
    dir_sync_hook = [] {
      dir_sync_hook = nullptr;
      writers.push_back(StartWriter(test_dir, test_old_ino, "", plan->old_flags,
                                    "old-writer\r\n", plan->old_hold_ms));
      if (plan->new_at_look == 0) StartNewWriter();
      // The next file sync is the recipient file's, behind the first
      // writer's lines: the old file still has its second name.
      if (plan->old_again) {
        file_sync_hook = [] {
          file_sync_hook = nullptr;
          writers.push_back(StartWriter(test_dir, test_old_ino, "", kAppend,
                                        "old-writer-2\r\n"));
        };
      }
    };
    if (p.new_at_look > 0) {
      lease_look_hook = [](int count) {
        if (count == plan->new_at_look) StartNewWriter();
      };
    }
    EXPECT_EQ(Copy("SRC", "DST", &checks), p.status) << p.what << ": " << Why();
    dir_sync_hook = nullptr;
    file_sync_hook = nullptr;
    lease_look_hook = nullptr;
    for (const pid_t w : writers) {
      int status = -1;
      waitpid(w, &status, 0);
      EXPECT_EQ(status, 0) << p.what;
    }
    // Every writer's line is in the recipient file, behind the new lines,
    // or in the old file kept beside it.
    const std::string dst = ReadFileBytes(Path("DST"));
    EXPECT_EQ(dst.compare(0, 9, "cleaned\r\n"), 0) << p.what << Visible(dst);
    std::string kept;
    for (const std::string& n : HiddenNames()) {
      kept += ReadFileBytes(Path(n));
      EXPECT_EQ(n.compare(0, 10, kOldFilePrefix), 0) << p.what << n;
      unlink(Path(n).c_str());
    }
    EXPECT_EQ(Visible(kept), Visible(p.kept == nullptr ? "" : p.kept))
        << p.what;
    const bool old_kept = p.kept != nullptr;
    EXPECT_EQ(dst.find("old-writer\r\n") != std::string::npos, !old_kept)
        << p.what << ": " << Visible(dst);
    EXPECT_EQ(dst.find("new-writer\r\n") != std::string::npos,
              p.new_at_look >= 0)
        << p.what << ": " << Visible(dst);
    EXPECT_EQ(dst.find("old-writer-2\r\n") != std::string::npos, p.old_again)
        << p.what << ": " << Visible(dst);
  }
}

// A copy killed right after the rename, while a program that opened the
// old file waits for the lease: that program's line goes into the old
// file, which keeps its second name, and the next run brings it back.
TEST_F(CopyFileTest, AKilledCopysOldFileIsBroughtBack) {
  if (!LeasesGranted(scratch_.root())) GTEST_SKIP() << "no leases here";
  WriteFileBytes(Path("SRC"), "cleaned\r\n");
  WriteFileBytes(Path("DST"), "old\r\n");
  const FileIdentity read = Identity("DST");
  test_dir = scratch_.root();
  test_old_ino = read.ino;
  // The writer, orphaned by the kill, becomes this process's to wait for.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t child = fork();
  if (child == 0) {
    dir_sync_hook = [] {
      StartWriter(test_dir, test_old_ino, "", O_WRONLY | O_APPEND,
                  "old-writer\r\n");
      raise(SIGKILL);
    };
    CopyChecks checks;
    checks.destination = &read;
    Copy("SRC", "DST", &checks);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  // The writer goes on once the lease is gone with the copy.
  int writer_status = -1;
  EXPECT_GT(waitpid(-1, &writer_status, 0), 0);
  EXPECT_EQ(writer_status, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(ReadFileBytes(Path("DST")), "cleaned\r\n");
  // The next run's first copy into the directory.
  const std::vector<LeftOldFile> left =
      BringBackOldFiles(dir_fd_, OldFileLeftovers(dir_fd_, kLater));
  EXPECT_TRUE(left.empty()) << left[0].name << ": " << left[0].why.what;
  WriteFileBytes(Path("SRC"), "other\r\n");
  WriteFileBytes(Path("OTHER"), "x\r\n");
  EXPECT_EQ(Copy("SRC", "OTHER"), CopyStatus::kCopied);
  EXPECT_EQ(Visible(ReadFileBytes(Path("DST"))),
            Visible("cleaned\r\nold-writer\r\n"));
  EXPECT_TRUE(HiddenNames().empty());
}

// The old files that killed copies left: each goes once nothing is lost
// by it, and stays, with its reason, otherwise.
TEST_F(CopyFileTest, BringsBackWhatKilledCopiesLeft) {
  const std::string old = "u1@h (A)\r\nu2@h (B)\r\n";
  const struct {
    const char* what;
    std::string leftover;  // its bytes; "=" for a second name of DST
    const char* dst;       // DST's bytes, nullptr for none
    const char* why;       // nullptr when it goes
    std::string after;     // DST's bytes after
  } cases[] = {
      {"a second name of the recipient file", "=", "u1@h\r\nu2@h\r\n", nullptr,
       "u1@h\r\nu2@h\r\n"},
      {"nothing added", old, "u1@h\r\nu2@h\r\n", nullptr, "u1@h\r\nu2@h\r\n"},
      {"a line added", old + "w@h\r\n", "u1@h\r\nu2@h\r\n", nullptr,
       "u1@h\r\nu2@h\r\nw@h\r\n"},
      {"a line added, already brought back", old + "w@h\r\n",
       "u1@h\r\nu2@h\r\nw@h\r\n", nullptr, "u1@h\r\nu2@h\r\nw@h\r\n"},
      {"rewritten", "v1@h (A)\r\nu2@h (B)\r\nw@h\r\n", "u1@h\r\nu2@h\r\n",
       "it changed after its copy read it", "u1@h\r\nu2@h\r\n"},
      {"cut short", "u1@h (A)\r\n", "u1@h\r\nu2@h\r\n",
       "it changed after its copy read it", "u1@h\r\nu2@h\r\n"},
      {"its recipient file gone", old + "w@h\r\n", nullptr,
       "its recipient file is gone", ""},
  };
  ByteSum sum;
  sum.Add(old.data(), old.size());
  char tail[48];
  snprintf(tail, sizeof tail, ".%zu.%016llx", old.size(),
           static_cast<unsigned long long>(sum.Value()));
  const std::string name = std::string(kOldFilePrefix) + "DST" + tail;
  for (const auto& c : cases) {
    unlink(Path("DST").c_str());
    if (c.dst != nullptr) WriteFileBytes(Path("DST"), c.dst);
    if (c.leftover == "=") {
      ASSERT_EQ(link(Path("DST").c_str(), Path(name).c_str()), 0);
    } else {
      WriteFileBytes(Path(name), c.leftover);
    }
    WriteFileBytes(Path(".keep"), "keep");
    const std::vector<LeftOldFile> left =
        BringBackOldFiles(dir_fd_, OldFileLeftovers(dir_fd_, kLater));
    if (c.why == nullptr) {
      EXPECT_TRUE(left.empty()) << c.what;
      EXPECT_EQ(HiddenNames(), std::vector<std::string>{".keep"}) << c.what;
    } else {
      ASSERT_EQ(left.size(), 1u) << c.what;
      EXPECT_EQ(left[0].name, name) << c.what;
      EXPECT_STREQ(left[0].why.what, c.why) << c.what;
      EXPECT_EQ(ReadFileBytes(Path(name)), c.leftover) << c.what;
      unlink(Path(name).c_str());
    }
    if (c.dst != nullptr) {
      EXPECT_EQ(Visible(ReadFileBytes(Path("DST"))), Visible(c.after))
          << c.what;
    } else {
      EXPECT_FALSE(FileExists(Path("DST"))) << c.what;
    }
  }
  // Other names with the prefix are no copy's: they stay.
  WriteFileBytes(Path(std::string(kOldFilePrefix) + "x"), "x");
  const std::vector<LeftOldFile> left =
      BringBackOldFiles(dir_fd_, OldFileLeftovers(dir_fd_, kLater));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_STREQ(left[0].why.what, "not a name the copy gives");
}

// The copy takes only the bytes the run wrote to the temporary file, in
// the file it emptied.
TEST_F(CopyFileTest, TakesOnlyWhatTheRunWrote) {
  WriteFileBytes(Path("SRC"), "cleaned\r\n");
  const WrittenFile ours = Written("SRC");
  WrittenFile other_file = ours;
  other_file.ino += 1;
  WrittenFile shorter = ours;
  shorter.length -= 1;
  WrittenFile other_bytes = ours;
  other_bytes.sum.Add("x", 1);
  WrittenFile not_own = ours;
  not_own.own = false;
  const struct {
    const char* what;
    const WrittenFile* written;
  } cases[] = {{"another file", &other_file},
               {"another length", &shorter},
               {"other bytes", &other_bytes},
               {"no longer the run's own", &not_own}};
  for (const char* old_content : {"old\r\n", "cleaned\r\n"}) {
    for (const auto& c : cases) {
      WriteFileBytes(Path("DST"), old_content);
      CopyChecks checks;
      checks.source = c.written;
      EXPECT_EQ(Copy("SRC", "DST", &checks), CopyStatus::kSourceNotOurs)
          << c.what;
      EXPECT_EQ(Why(), "not the file this run wrote; left for the next run -")
          << c.what;
      EXPECT_EQ(ReadFileBytes(Path("DST")), old_content) << c.what;
      EXPECT_TRUE(HiddenNames().empty()) << c.what;
    }
  }
  WriteFileBytes(Path("DST"), "old\r\n");
  CopyChecks checks;
  checks.source = &ours;
  EXPECT_EQ(Copy("SRC", "DST", &checks), CopyStatus::kCopied);
  EXPECT_EQ(ReadFileBytes(Path("DST")), "cleaned\r\n");
}

}  // namespace

namespace {

// Where no lease can show whether another program has the file open for
// writing, the copy leaves it and says why and what helps, unless the risk
// is accepted: then it replaces it, and says it did so unguarded. A file
// system the lease sees every writer on, one that only lacks a swap, and a
// new destination are no such case.
TEST_F(CopyFileTest, AGuardBlindToWritersLeavesTheFileUnlessAccepted) {
  if (!LeasesGranted(scratch_.root())) GTEST_SKIP() << "no leases here";
  const struct {
    const char* what;
    int lease;        // the lease's refusal, 0: granted
    long fs;          // the file system the host reports, 0: as it is
    bool exchange;    // whether the file system swaps
    const char* why;  // the start of the reason, nullptr: guarded
  } cases[] = {
      {"guarded", 0, 0, true, nullptr},
      {"not the owner", EACCES, 0, true,
       "no lease can show whether another program has it open for writing "
       "(not this user's file, and no CAP_LEASE): run qfix as its owner, "
       "as root or with CAP_LEASE, or accept the risk with --unguarded -"},
      {"no leases", EINVAL, 0, true,
       "the file system grants no lease (Invalid argument), so none can "
       "show whether another program has it open for writing; or accept "
       "the risk with --unguarded -"},
      {"fuse", 0, 0x65735546, true, "a lease on fuse cannot see"},
      {"overlay", 0, 0x794c7630, true, "a lease on overlay cannot see"},
      {"nfs", 0, 0x6969, true, "a lease on nfs cannot see"},
      {"cifs", 0, 0xff534d42, true, "a lease on cifs cannot see"},
      // Without a swap the new file is renamed over, and the lease on the
      // old file still sees an open that began meanwhile.
      {"no swap", 0, 0, false, nullptr},
  };
  for (const auto& c : cases) {
    for (const bool accepted : {false, true}) {
      const std::string what =
          std::string(c.what) + (accepted ? ", accepted" : "");
      WriteFileBytes(Path("SRC"), "cleaned\r\n");
      WriteFileBytes(Path("DST"), "old\r\n");
      CopyChecks checks;
      checks.unguarded = accepted;
      lease_error = c.lease;
      fs_type = c.fs;
      exchange_refused = !c.exchange;
      const CopyStatus status = Copy("SRC", "DST", &checks);
      lease_error = 0;
      fs_type = 0;
      exchange_refused = false;
      const bool blind = c.why != nullptr;
      EXPECT_EQ(status, !blind     ? CopyStatus::kCopied
                        : accepted ? CopyStatus::kCopiedUnguarded
                                   : CopyStatus::kUnguarded)
          << what << ": " << Why();
      EXPECT_EQ(ReadFileBytes(Path("DST")),
                blind && !accepted ? "old\r\n" : "cleaned\r\n")
          << what;
      if (blind && !accepted) {
        EXPECT_EQ(Why().compare(0, strlen(c.why), c.why), 0)
            << what << ": " << Why();
      }
      EXPECT_TRUE(HiddenNames().empty()) << what;
    }
  }
  // A new destination replaces nothing, so nothing is at risk.
  exchange_refused = true;
  fs_type = 0x65735546;
  EXPECT_EQ(Copy("SRC", "NEW.TO"), CopyStatus::kCopied) << Why();
  exchange_refused = false;
  fs_type = 0;
  EXPECT_EQ(ReadFileBytes(Path("NEW.TO")), "cleaned\r\n");
}

}  // namespace
