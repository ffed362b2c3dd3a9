// The directory walk that the search and the delete share, against real host
// directories: twins, names left out, and its one rule for host failures as
// the search and the delete report it.
#include "platform/posix/directory_walk.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dir/dir.h"
#include "platform/delete.h"
#include "platform/host.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "tests/fatal_stand_in.h"
#include "tests/posix/open_temp_drive.h"
#include "tests/posix/stat_faults.h"
#include "tests/temp_drive.h"
#include "tests/test_util.h"

namespace {

class DirectoryWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenTempDrive(drive_));
    StringSpaceReset();
    drive_.Dir("d");
  }
  void TearDown() override { stat_error = 0; }

  // The host names walked for `path`, and the passed-over ones as
  // "name>chosen" ("name>" for a name of the wrong form).
  std::vector<std::string> Walked(const char* path,
                                  std::set<std::string>* passed) {
    DirectoryWalk walk;
    EXPECT_EQ(walk.Walk(path, strlen(path),
                        [&](const char* host, const char* chosen) {
                          passed->insert(std::string(host) + ">" + chosen);
                        }),
              WalkStatus::kListed)
        << path;
    std::vector<std::string> names;
    WalkEntry e;
    while (walk.Next(&e)) names.push_back(e.host_name);
    EXPECT_FALSE(walk.failed()) << path;
    return names;
  }

  // The host names of `dir` in the host's order that are among `of`.
  std::vector<std::string> HostOrder(const std::string& dir,
                                     const std::set<std::string>& of) {
    std::vector<std::string> order;
    for (const std::string& n : drive_.Listing(dir)) {
      if (of.count(n) != 0) order.push_back(n);
    }
    return order;
  }

  TempDrive drive_;
};

TEST_F(DirectoryWalkTest, OneHostEntryForEachDosName) {
  struct Case {
    std::vector<std::string> names;  // host names of one DOS name
    std::string chosen;
  };
  const Case cases[] = {
      {{"a.to", "A.TO", "A.to"}, "A.TO"},  // the upper-case spelling wins
      {{"a.tO", "a.To"}, "a.To"},          // else the smallest in byte order
      {{"\xE9.to", "\xE9.TO"}, "\xE9.TO"},
  };
  for (const Case& c : cases) {
    TempDrive drive;
    ASSERT_TRUE(OpenTempDrive(drive));
    drive.Dir("d");
    for (const std::string& n : c.names) drive.File("d/" + n, n);
    drive.File("d/B.TO", "");
    std::set<std::string> passed;
    std::vector<std::string> got = Walked("\\d\\*.TO", &passed);
    // The chosen entry stands where it stands in the directory order.
    const std::set<std::string> listed = {c.chosen, "B.TO"};
    std::vector<std::string> order;
    for (const std::string& n : drive.Listing("d")) {
      if (listed.count(n) != 0) order.push_back(n);
    }
    EXPECT_EQ(got, order) << Visible(c.chosen);
    std::set<std::string> expected;
    for (const std::string& n : c.names) {
      if (n != c.chosen) expected.insert(n + ">" + c.chosen);
    }
    EXPECT_EQ(passed, expected) << Visible(c.chosen);
  }
}

// More names not in upper case than one window of the walk holds: each DOS
// name is given once, by the spelling chosen over the whole directory,
// wherever in the listing its other spelling stands.
TEST_F(DirectoryWalkTest, TwinsAcrossWindowsOfTheListing) {
  constexpr int kPairs = 5000;
  for (int i = 0; i < kPairs; ++i) {
    const std::string base = "d/x" + std::to_string(i);
    drive_.File(base + ".tO", "");
    drive_.File(base + ".To", "");  // "T" before "t": the one chosen
  }
  std::set<std::string> passed;
  const std::vector<std::string> got = Walked("\\d\\*.TO", &passed);
  std::set<std::string> expected_given, expected_passed;
  for (int i = 0; i < kPairs; ++i) {
    const std::string base = "x" + std::to_string(i);
    expected_given.insert(base + ".To");
    expected_passed.insert(base + ".tO>" + base + ".To");
  }
  EXPECT_EQ(got.size(), size_t{kPairs});
  EXPECT_TRUE(std::set<std::string>(got.begin(), got.end()) == expected_given);
  EXPECT_TRUE(passed == expected_passed);
}

TEST_F(DirectoryWalkTest, NamesOfTheWrongFormThatThePatternWouldCatch) {
  for (const char* n :
       {"A.TO", "toolongname.to", "two.dots.TO", "sp ace.to", "abcdefghij.to",
        "a.tox", "b.t", "plain", ".to", "a.to."}) {
    drive_.File(std::string("d/") + n, "");
  }
  std::set<std::string> passed;
  EXPECT_EQ(Walked("\\d\\*.TO", &passed), std::vector<std::string>{"A.TO"});
  EXPECT_EQ(passed,
            (std::set<std::string>{"toolongname.to>", "two.dots.TO>",
                                   "sp ace.to>", "abcdefghij.to>", ".to>"}));
  passed.clear();
  Walked("\\d\\A*.TO", &passed);
  EXPECT_EQ(passed, (std::set<std::string>{"abcdefghij.to>"}));
}

// An error describing a listed entry: gone, it is no entry; a failure of
// the host ends the search and the delete alike, before anything is removed.
TEST_F(DirectoryWalkTest, OneRuleForHostFailures) {
  struct Case {
    int error;
    int search;  // what FindFirst ends the run with, 0: goes on without it
    int remove;  // what the delete ends the run with
  };
  const Case cases[] = {
      {ENOENT, 0, 0},
      {EIO, 57, 57},
      {EACCES, 75, 75},
      {ENOMEM, 7, 53},
  };
  for (const Case& c : cases) {
    drive_.Dir("w");
    drive_.File("w/A.TMP", "");
    drive_.File("w/B.TMP", "");
    stat_error = c.error;
    stat_failing_name = "B.TMP";
    NameTable table;
    uint16_t count = 0;
    Module module = Module::kQfix;
    int search = 0;
    try {
      ListFiles(Literal("\\w\\*.TMP"), table, 0, count);
    } catch (const Fatal& f) {
      search = static_cast<int>(f.code);
      module = f.module;
    }
    EXPECT_EQ(search, c.search) << strerrorname_np(c.error);
    if (search == 0) {
      EXPECT_EQ(count, 1) << strerrorname_np(c.error);
    } else {
      EXPECT_EQ(module, Module::kDir) << strerrorname_np(c.error);
    }
    EXPECT_EQ(ErrorOf([] { DeleteFiles(Literal("\\w\\*.TMP")); }), c.remove)
        << strerrorname_np(c.error);
    stat_error = 0;
    // The delete went on without the entry, or removed nothing.
    EXPECT_EQ(drive_.Exists("w/A.TMP"), c.remove != 0)
        << strerrorname_np(c.error);
    EXPECT_TRUE(drive_.Exists("w/B.TMP")) << strerrorname_np(c.error);
    drive_.File("w/A.TMP", "");
  }
}

TEST_F(DirectoryWalkTest, DeleteTakesTheChosenTwinOnly) {
  drive_.File("d/t.to", "lower");
  drive_.File("d/T.TO", "upper");
  for (const char* spelt : {"\\d\\t.to", "\\d\\T.TO", "\\d\\?.TO"}) {
    drive_.File("d/T.TO", "upper");
    DeleteFiles(TextOf(spelt));
    EXPECT_FALSE(drive_.Exists("d/T.TO")) << spelt;
    EXPECT_EQ(drive_.Read("d/t.to"), "lower") << spelt;
  }
}

// --- The lines on standard error -------------------------------------------

TEST(FailureNoteTest, LinesEscapeWhatIsNotPrintableAscii) {
  struct Case {
    std::vector<std::string> fields;
    const char* line;
  };
  const Case cases[] = {
      {{"\\A.TO", "/d/A.TO", "Is a directory"},
       "qfix: \\A.TO: /d/A.TO: Is a directory\n"},
      {{"\\A.TO", std::string("/d/a\x1b[2Jb\n\x7f\xe9\0", 13)},
       "qfix: \\A.TO: /d/a\\x1B[2Jb\\x0A\\x7F\\xE9\\x00\n"},
      {{}, "qfix\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    switch (c.fields.size()) {
      case 0:
        line = NoteLine({});
        break;
      case 2:
        line = NoteLine({c.fields[0], c.fields[1]});
        break;
      default:
        line = NoteLine({c.fields[0], c.fields[1], c.fields[2]});
    }
    EXPECT_EQ(Visible(line), Visible(c.line));
  }
}

TEST_F(DirectoryWalkTest, HostPathAsFarAsItGoes) {
  drive_.Dir("d/Sub");
  drive_.File("d/Sub/F.TO", "");
  drive_.Link("d/lnk", "Sub");
  const std::string root = drive_.root();
  struct Case {
    const char* path;
    std::string host;
    int error;
  };
  const Case cases[] = {
      {"\\D\\SUB\\f.to", root + "/d/Sub/F.TO", 0},
      {"\\d\\sub\\", root + "/d/Sub", 0},
      {"\\d\\none\\F.TO", root + "/d/none", ENOENT},
      {"\\d\\sub\\f.to\\X", root + "/d/Sub/F.TO", ENOTDIR},
      {"\\nowhere", root + "/nowhere", ENOENT},
      // A component that is no name, and one above the root, are missing.
      {"\\d\\a+b\\F.TO", root + "/d/a+b", ENOENT},
      {"\\d\\sub\\*.TO", root + "/d/Sub/*.TO", ENOENT},
      {"\\..\\d", root + "/..", ENOENT},
      // A link where a directory should be is there, but not followed.
      {"\\d\\LNK\\F.TO", root + "/d/lnk", ELOOP},
  };
  for (const Case& c : cases) {
    int error = -1;
    EXPECT_EQ(HostPathAsFarAsItGoes(c.path, strlen(c.path), &error), c.host)
        << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

}  // namespace
