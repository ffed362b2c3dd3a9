// The host's file operations and deletes: which error each failure gives.
#include "platform/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/delete.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/run_hold.h"
#include "tests/fatal_stand_in.h"
#include "tests/posix/open_temp_drive.h"
#include "tests/temp_drive.h"
#include "tests/test_util.h"

namespace {

constexpr int kNone = 0;
constexpr int kNotFound = 53;
constexpr int kDiskFull = 61;
constexpr int kTooMany = 67;
constexpr int kDenied = 70;
constexpr int kAccess = 75;
constexpr int kNoPath = 76;

constexpr OpenPurpose kRead = OpenPurpose::kRead;
constexpr OpenPurpose kCreate = OpenPurpose::kCreate;
constexpr OpenPurpose kAppend = OpenPurpose::kAppend;

class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenTempDrive(drive_));
    drive_.Dir("d");
    drive_.File("d/FILE.TO", "old");
    drive_.File("d/RO.TO", "old", 0444);
    drive_.Dir("d/SUB.TO");
    drive_.Link("d/LINK.TO", "FILE.TO");
    drive_.Fifo("d/FIFO.TO");
    drive_.Socket("d/SOCK.TO");
  }
  // The error opening `path` for `purpose` gives, 0 when it opens.
  int OpenError(const std::string& path, OpenPurpose purpose) {
    return ErrorOf([&] {
      HostHandle h = HostOpen(TextOf(path), purpose, nullptr);
      HostClose(h, nullptr);
    });
  }
  TempDrive drive_;
};

TEST_F(HostFileTest, OpenErrorsByPurpose) {
  struct Case {
    const char* path;
    int read, create, append;
  };
  const Case cases[] = {
      {"\\d\\FILE.TO", kNone, kNone, kNone},
      {"\\D\\file.to", kNone, kNone, kNone},
      {"\\d\\NEW.TO", kNotFound, kNone, kNone},
      {"\\nodir\\A.TO", kNoPath, kNoPath, kNoPath},
      {"\\d\\FILE.TO\\A.TO", kNoPath, kNoPath, kNoPath},
      {"\\d\\RO.TO", kNone, kAccess, kAccess},      // read-only, even as root
      {"\\d\\SUB.TO", kAccess, kAccess, kAccess},   // a directory
      {"\\d\\LINK.TO", kAccess, kAccess, kAccess},  // system entries
      {"\\d\\FIFO.TO", kAccess, kAccess, kAccess},
      {"\\d\\SOCK.TO", kAccess, kAccess, kAccess},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenError(c.path, kRead), c.read) << c.path;
    EXPECT_EQ(OpenError(c.path, kCreate), c.create) << c.path;
    drive_.Link("d/LINK.TO", "FILE.TO");
    EXPECT_EQ(OpenError(c.path, kAppend), c.append) << c.path;
  }
  // Nothing refused was changed or followed.
  EXPECT_EQ(drive_.Read("d/RO.TO"), "old");
}

TEST_F(HostFileTest, CreateEmptiesOrMakesAnUpperCaseFile) {
  HostHandle h = HostOpen(Literal("\\d\\file.TO"), kCreate, nullptr);
  HostClose(h, nullptr);
  EXPECT_EQ(drive_.Read("d/FILE.TO"), "");
  h = HostOpen(Literal("\\d\\tempxr.to"), kCreate, nullptr);
  HostWrite(h, "abc", 3, nullptr);
  HostClose(h, nullptr);
  EXPECT_EQ(drive_.Read("d/TEMPXR.TO"), "abc");
  h = HostOpen(Literal("\\d\\new.to"), kAppend, nullptr);
  HostClose(h, nullptr);
  EXPECT_TRUE(drive_.Exists("d/NEW.TO"));
  EXPECT_FALSE(drive_.Exists("d/new.to"));
}

TEST_F(HostFileTest, ReadSeekSizeTruncate) {
  drive_.File("d/DATA", "0123456789");
  HostHandle h = HostOpen(Literal("\\d\\data"), kAppend, nullptr);
  EXPECT_EQ(HostSize(h, nullptr), 10u);
  EXPECT_EQ(HostSeek(h, 4, nullptr), 4u);
  char buf[16];
  EXPECT_EQ(HostRead(h, buf, 3, nullptr), 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  HostTruncate(h, nullptr);
  EXPECT_EQ(HostRead(h, buf, sizeof buf, nullptr), 0);
  HostClose(h, nullptr);
  EXPECT_EQ(drive_.Read("d/DATA"), "0123456");
}

// Runs `step` with the soft limit of `resource` at `limit`, then restores it.
int WithLimit(int resource, rlim_t limit, const std::function<void()>& step) {
  rlimit saved;
  getrlimit(resource, &saved);
  rlimit lowered = saved;
  lowered.rlim_cur = limit;
  setrlimit(resource, &lowered);
  int error = ErrorOf(step);
  setrlimit(resource, &saved);
  return error;
}

TEST_F(HostFileTest, NoFreeHandleGivesWhatEachStepSays) {
  // The lowest free descriptor: with the limit there, none is left.
  int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  const struct {
    OpenPurpose purpose;
    int error;
  } cases[] = {{kRead, kNotFound}, {kCreate, kTooMany}, {kAppend, kAccess}};
  for (const auto& c : cases) {
    int error = WithLimit(RLIMIT_NOFILE, probe, [&] {
      HostHandle h = HostOpen(Literal("\\d\\FILE.TO"), c.purpose, nullptr);
      HostClose(h, nullptr);
    });
    EXPECT_EQ(error, c.error) << static_cast<int>(c.purpose);
  }
  // The same when the host has descriptors left but the table of open files
  // (8 slots) is full, and the file named is not emptied.
  std::vector<HostHandle> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(HostOpen(Literal("\\d\\FILE.TO"), kRead, nullptr));
  }
  for (const auto& c : cases) {
    EXPECT_EQ(OpenError("\\d\\FILE.TO", c.purpose), c.error)
        << static_cast<int>(c.purpose);
  }
  for (HostHandle h : open) HostClose(h, nullptr);
  EXPECT_EQ(drive_.Read("d/FILE.TO"), "old");
  EXPECT_EQ(OpenError("\\d\\FILE.TO", kCreate), kNone);
}

TEST_F(HostFileTest, ShortWriteIsDiskFull) {
  signal(SIGXFSZ, SIG_IGN);
  HostHandle h = HostOpen(Literal("\\d\\BIG"), kCreate, nullptr);
  std::string block(512, 'x');
  int error = WithLimit(RLIMIT_FSIZE, 100,
                        [&] { HostWrite(h, block.data(), 512, nullptr); });
  HostCloseQuietly(h);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(error, kDiskFull);
  EXPECT_EQ(drive_.Read("d/BIG").size(), 100u);
}

TEST_F(HostFileTest, LockHeldByAnotherOpenIsPermissionDenied) {
  // A lock on the whole file, and a record lock.
  int other = open(drive_.Path("d/FILE.TO").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_EQ(OpenError("\\d\\FILE.TO", kRead), kDenied);
  EXPECT_EQ(OpenError("\\d\\FILE.TO", kAppend), kDenied);
  flock(other, LOCK_UN);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &lock), 0);
  EXPECT_EQ(OpenError("\\d\\FILE.TO", kRead), kDenied);
  EXPECT_EQ(OpenError("\\d\\FILE.TO", kCreate), kDenied);
  close(other);
  EXPECT_EQ(OpenError("\\d\\FILE.TO", kRead), kNone);
  EXPECT_EQ(drive_.Read("d/FILE.TO"), "old");
  // The look for a lock on the whole file takes one and keeps it while the
  // file is open (shared for reading, exclusive for writing); the close
  // gives it back.
  other = open(drive_.Path("d/FILE.TO").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  for (OpenPurpose purpose : {kRead, kAppend}) {
    HostHandle h = HostOpen(Literal("\\d\\FILE.TO"), purpose, nullptr);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB) == 0, purpose == kRead);
    flock(other, LOCK_UN);
    HostClose(h, nullptr);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    flock(other, LOCK_UN);
  }
  close(other);
}

// Another program's lock keeps the opens out that it conflicts with: an
// exclusive one every open, a shared one the opens that write (which must
// ask for an exclusive lock to see it), of either kind: a lock on the
// whole file and a record lock.
TEST_F(HostFileTest, LocksOfAnotherProgramByKind) {
  const struct {
    const char* what;
    bool record;  // an OFD record lock, else flock
    bool shared;
    int read, append, create;
  } kCases[] = {
      {"flock, exclusive", false, false, kDenied, kDenied, kDenied},
      {"flock, shared", false, true, kNone, kDenied, kDenied},
      {"record lock, exclusive", true, false, kDenied, kDenied, kDenied},
      {"record lock, shared", true, true, kNone, kDenied, kDenied},
  };
  for (const auto& c : kCases) {
    const int other = open(drive_.Path("d/FILE.TO").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    if (c.record) {
      struct flock lock = {};
      lock.l_type = c.shared ? F_RDLCK : F_WRLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(fcntl(other, F_OFD_SETLK, &lock), 0) << c.what;
    } else {
      ASSERT_EQ(flock(other, c.shared ? LOCK_SH : LOCK_EX), 0) << c.what;
    }
    EXPECT_EQ(OpenError("\\d\\FILE.TO", kRead), c.read) << c.what;
    EXPECT_EQ(OpenError("\\d\\FILE.TO", kAppend), c.append) << c.what;
    EXPECT_EQ(OpenError("\\d\\FILE.TO", kCreate), c.create) << c.what;
    close(other);
    EXPECT_EQ(drive_.Read("d/FILE.TO"), "old") << c.what;
  }
}

// From its emptying to its copy the temporary file is the run's own: no
// other program can lock it, of either kind, while the run's own opens of
// it go through without a look; another file put in its place is looked at
// again. Given back (before the copy), it may be locked again.
TEST_F(HostFileTest, EmptiedFileIsHeldUntilGivenBack) {
  const std::string temp = drive_.Path("d/TEMPXR.TO");
  // Whether another program may take a lock on the whole file and a record
  // lock on it now.
  const auto others_may_lock = [&temp] {
    const int other = open(temp.c_str(), O_RDWR);
    struct flock record = {};
    record.l_type = F_RDLCK;
    record.l_whence = SEEK_SET;
    const bool whole = flock(other, LOCK_SH | LOCK_NB) == 0;
    const bool part = fcntl(other, F_OFD_SETLK, &record) == 0;
    close(other);
    EXPECT_EQ(whole, part);
    return whole && part;
  };
  HostClose(HostOpen(Literal("\\d\\TEMPXR.TO"), kCreate, nullptr), nullptr);
  EXPECT_FALSE(others_may_lock());
  // Closed quietly, as at the end of a failed run, the same.
  HostCloseQuietly(HostOpen(Literal("\\d\\TEMPXR.TO"), kCreate, nullptr));
  EXPECT_FALSE(others_may_lock());
  for (OpenPurpose purpose : {kAppend, kRead, kAppend}) {
    EXPECT_EQ(OpenError("\\d\\TEMPXR.TO", purpose), kNone);
  }
  EXPECT_FALSE(others_may_lock());
  drive_.File("d/NEW", "");
  ASSERT_EQ(rename(drive_.Path("d/NEW").c_str(), temp.c_str()), 0);
  const int other = open(temp.c_str(), O_RDWR);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_EQ(OpenError("\\d\\TEMPXR.TO", kAppend), kDenied);
  close(other);
  HostClose(HostOpen(Literal("\\d\\TEMPXR.TO"), kCreate, nullptr), nullptr);
  EXPECT_FALSE(others_may_lock());
  ReleaseTemporaryFile();
  EXPECT_TRUE(others_may_lock());
  EXPECT_EQ(OpenError("\\d\\TEMPXR.TO", kAppend), kNone);
}

// The line on standard error names the host entry that the open's look-up
// found: by a host name in lower case, or by the path a file opened before
// is remembered by.
TEST_F(HostFileTest, FailureLineNamesTheEntryTheLookUpFound) {
  drive_.Dir("low");
  drive_.File("low/t.to", "t", 0444);
  drive_.File("d/T.TO", "t");
  HostClose(HostOpen(Literal("\\d\\T.TO"), kAppend, nullptr), nullptr);
  int other = open(drive_.Path("d/T.TO").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  const std::string root = drive_.root();
  struct Case {
    const char* path;
    OpenPurpose purpose;
    std::string line;
  } cases[] = {
      {"\\d\\T.TO", kAppend,
       "qfix: \\d\\T.TO: " + root + "/d/T.TO: locked by another program\n"},
      {"\\LOW\\T.TO", kAppend,
       "qfix: \\LOW\\T.TO: " + root +
           "/low/t.to: read-only (its owner write bit is clear)\n"},
      {"\\low\\NONE.TO", kRead,
       "qfix: \\low\\NONE.TO: " + root +
           "/low/NONE.TO: No such file or directory\n"},
      {"\\d\\NO\\X.TO", kCreate,
       "qfix: \\d\\NO\\X.TO: " + root + "/d/NO: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    OpenError(c.path, c.purpose);
    ::testing::internal::CaptureStderr();
    WriteFailureNote();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line)
        << Visible(c.path);
  }
  close(other);
}

// --- Deleting
// ------------------------------------------------------------------

TEST_F(HostFileTest, DeleteOneFile) {
  struct Case {
    const char* path;
    int error;
  };
  const Case cases[] = {
      {"\\d\\file.to", kNone},      {"\\d\\FILE.TO", kNotFound},
      {"\\nodir\\A.TO", kNotFound}, {"\\d\\RO.TO", kAccess},
      {"\\d\\SUB.TO", kNotFound},   {"\\d\\LINK.TO", kNotFound},
      {"\\d\\FIFO.TO", kNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { DeleteFiles(TextOf(c.path)); }), c.error) << c.path;
  }
  EXPECT_FALSE(drive_.Exists("d/FILE.TO"));
  for (const char* kept : {"d/RO.TO", "d/SUB.TO", "d/LINK.TO", "d/FIFO.TO"}) {
    EXPECT_TRUE(drive_.Exists(kept)) << kept;
  }
}

// One DOS name, one host file: however the path spells it, the opens and
// the delete reach the upper-case spelling and never its twin.
TEST_F(HostFileTest, TwinsAreOneFileForTheOpensAndTheDelete) {
  drive_.File("d/t.to", "lower");
  drive_.File("d/T.TO", "upper");
  drive_.File("d/u.To", "mixed");
  drive_.File("d/U.to", "other");
  for (const char* path : {"\\d\\t.to", "\\D\\T.TO", "\\d\\T.to"}) {
    HostHandle h = HostOpen(TextOf(path), kAppend, nullptr);
    HostSeek(h, HostSize(h, nullptr), nullptr);
    HostWrite(h, "+", 1, nullptr);
    HostClose(h, nullptr);
  }
  HostHandle h = HostOpen(Literal("\\d\\u.to"), kCreate, nullptr);
  HostClose(h, nullptr);
  EXPECT_EQ(drive_.Read("d/T.TO"), "upper+++");
  EXPECT_EQ(drive_.Read("d/t.to"), "lower");
  EXPECT_EQ(drive_.Read("d/U.to"), "");  // "U.to" < "u.To"
  EXPECT_EQ(drive_.Read("d/u.To"), "mixed");
  DeleteFiles(Literal("\\d\\t.to"));
  EXPECT_FALSE(drive_.Exists("d/T.TO"));
  EXPECT_EQ(drive_.Read("d/t.to"), "lower");
}

// A directory on the way swapped for a symbolic link between two opens, as
// another program might do mid-run: the open finds the path missing and
// nothing outside the drive is touched.
TEST_F(HostFileTest, DirectorySwappedForALinkIsMissing) {
  TempDrive outside;
  outside.File("FILE.TO", "outside");
  HostClose(HostOpen(Literal("\\d\\file.to"), kAppend, nullptr), nullptr);
  ASSERT_EQ(rename(drive_.Path("d").c_str(), drive_.Path("old").c_str()), 0);
  drive_.Link("d", outside.root());
  for (OpenPurpose purpose : {kRead, kCreate, kAppend}) {
    EXPECT_EQ(OpenError("\\d\\FILE.TO", purpose), kNoPath);
    EXPECT_EQ(OpenError("\\d\\NEW.TO", purpose), kNoPath);
  }
  EXPECT_EQ(ErrorOf([] { DeleteFiles(Literal("\\d\\FILE.TO")); }), kNotFound);
  EXPECT_EQ(outside.Read("FILE.TO"), "outside");
  EXPECT_EQ(outside.Listing("").size(), 1u);
}

// The file opened again for appending is checked as on its first open: a
// FIFO or a read-only file that took its place is refused, and a lock
// another program took since is seen.
TEST_F(HostFileTest, ReopenedFileIsCheckedAgain) {
  drive_.File("d/T.TO", "t");
  HostClose(HostOpen(Literal("\\d\\T.TO"), kAppend, nullptr), nullptr);
  ASSERT_EQ(chmod(drive_.Path("d/T.TO").c_str(), 0444), 0);
  EXPECT_EQ(OpenError("\\d\\T.TO", kAppend), kAccess);
  ASSERT_EQ(unlink(drive_.Path("d/T.TO").c_str()), 0);
  drive_.Fifo("d/T.TO");
  EXPECT_EQ(OpenError("\\d\\T.TO", kAppend), kAccess);
  EXPECT_EQ(OpenError("\\d\\T.TO", kRead), kAccess);
  ASSERT_EQ(unlink(drive_.Path("d/T.TO").c_str()), 0);
  drive_.File("d/T.TO", "t");
  HostClose(HostOpen(Literal("\\d\\T.TO"), kAppend, nullptr), nullptr);
  int other = open(drive_.Path("d/T.TO").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_EQ(OpenError("\\d\\T.TO", kAppend), kDenied);
  close(other);
  // The size appending starts from is the file's as it is now,
  drive_.File("d/T.TO", "0123456789");
  HostHandle h = HostOpen(Literal("\\d\\T.TO"), kAppend, nullptr);
  EXPECT_EQ(HostSize(h, nullptr), 10u);
  HostClose(h, nullptr);
  // and after a write, the size the write made.
  h = HostOpen(Literal("\\d\\T.TO"), kAppend, nullptr);
  HostSeek(h, 10, nullptr);
  HostWrite(h, "ab", 2, nullptr);
  EXPECT_EQ(HostSize(h, nullptr), 12u);
  HostClose(h, nullptr);
}

TEST_F(HostFileTest, DeleteWithWildcardsRemovesEveryOrdinaryMatch) {
  drive_.Dir("w");
  drive_.File("w/A.TMP", "");
  drive_.File("w/b.tmp", "");
  drive_.File("w/C.TO", "");
  drive_.File("w/.H.TMP", "");
  drive_.Dir("w/D.TMP");
  drive_.Link("w/L.TMP", "C.TO");
  DeleteFiles(Literal("\\w\\*.TMP"));
  EXPECT_EQ(drive_.Listing("w").size(), 4u);
  for (const char* kept : {"w/C.TO", "w/.H.TMP", "w/D.TMP", "w/L.TMP"}) {
    EXPECT_TRUE(drive_.Exists(kept)) << kept;
  }
  EXPECT_EQ(ErrorOf([] { DeleteFiles(Literal("\\w\\*.TMP")); }), kNotFound);
  drive_.File("w/R.TMP", "", 0444);
  EXPECT_EQ(ErrorOf([] { DeleteFiles(Literal("\\w\\?.TMP")); }), kAccess);
  EXPECT_TRUE(drive_.Exists("w/R.TMP"));
}

// A file whose DOS attributes, as Samba stores them, say read-only is
// read-only for every step, as one without its owner write bit: it opens
// for reading only and is not deleted, by its name or by a pattern. Hidden
// and system ones open by their names, as on DOS.
TEST_F(HostFileTest, StoredReadOnlyIsReadOnlyForEveryStep) {
  // Samba 4.17's record: version 5, the attributes valid, then the word.
  const auto record = [](char attributes) {
    return std::string("\0\0\5\0\5\0\0\0\x11\0\0\0", 12) + attributes +
           std::string(11, '\0');
  };
  drive_.Dir("s");
  const struct {
    const char* name;
    char attributes;
    int read, create, append, remove;
  } cases[] = {
      {"RO.TO", 0x21, kNone, kAccess, kAccess, kAccess},
      {"HIDDEN.TO", 0x22, kNone, kNone, kNone, kNone},
      {"SYSTEM.TO", 0x24, kNone, kNone, kNone, kNone},
  };
  for (const auto& c : cases) {
    const std::string path = drive_.Path(std::string("s/") + c.name);
    drive_.File(std::string("s/") + c.name, "old");
    const std::string value = record(c.attributes);
    if (setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(),
                 0) != 0) {
      GTEST_SKIP() << "the scratch file system keeps no user.* "
                      "attributes";
    }
    const std::string dos = std::string("\\s\\") + c.name;
    EXPECT_EQ(OpenError(dos, kRead), c.read) << c.name;
    EXPECT_EQ(OpenError(dos, kAppend), c.append) << c.name;
    EXPECT_EQ(OpenError(dos, kCreate), c.create) << c.name;
    ReleaseTemporaryFile();
    EXPECT_EQ(ErrorOf([&] { DeleteFiles(TextOf(dos)); }), c.remove) << c.name;
  }
  EXPECT_EQ(drive_.Read("s/RO.TO"), "old");
  drive_.File("s/RO2.TO", "old");
  const std::string value = record(0x01);
  ASSERT_EQ(setxattr(drive_.Path("s/RO2.TO").c_str(), "user.DOSATTRIB",
                     value.data(), value.size(), 0),
            0);
  EXPECT_EQ(ErrorOf([] { DeleteFiles(Literal("\\s\\*.TO")); }), kAccess);
  EXPECT_TRUE(drive_.Exists("s/RO.TO"));
}

}  // namespace
