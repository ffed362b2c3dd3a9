// ListFiles of the module DIR against real host directories, through the
// host's answers to the DOS find services.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dir/dir.h"
#include "platform/host.h"
#include "platform/interrupt.h"
#include "tests/fatal_stand_in.h"
#include "tests/posix/open_temp_drive.h"
#include "tests/temp_drive.h"
#include "tests/test_util.h"

namespace {

constexpr uint16_t kQueueAttr = 16;

class ListFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenTempDrive(drive_));
    StringSpaceReset();
    drive_.Dir("veldrane");
    drive_.Dir("veldrane/outbox");
  }

  // The names ListFiles stores for `spec`, each the text before its NUL;
  // every slot is checked to be the whole 13-character field.
  std::vector<std::string> List(const std::string& spec,
                                uint16_t attr = kQueueAttr) {
    uint16_t count = 0xFFFF;
    ListFiles(TextOf(spec), table_, attr, count);
    std::vector<std::string> names;
    for (uint16_t k = 1; k <= count; ++k) {
      std::string field = Str(table_.slot[k]);
      size_t nul = field.find('\0');
      EXPECT_EQ(field.size(), 13u) << Visible(field);
      EXPECT_NE(nul, std::string::npos) << Visible(field);
      std::string name = field.substr(0, nul);
      EXPECT_EQ(field, name + std::string(1, '\0') +
                           std::string(12 - name.size(), ' '))
          << Visible(field);
      names.push_back(name);
    }
    return names;
  }

  // The short names the host's directory order gives, of the host names
  // the test expects to be listed.
  std::vector<std::string> HostOrder(const std::string& dir,
                                     const std::set<std::string>& listed) {
    std::vector<std::string> order;
    for (const std::string& n : drive_.Listing(dir)) {
      if (listed.count(n) == 0) continue;
      std::string upper = n;
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? c - 32 : c;
      order.push_back(upper);
    }
    return order;
  }

  TempDrive drive_;
  NameTable table_;
};

// --- Names: case, 8.3 form, order ------------------------------------------

TEST_F(ListFilesTest, ListsValidShortNamesInUpperCaseInHostOrder) {
  const std::set<std::string> listed = {
      "A.TO",        "b.to",        "Mixed.To",    "ABCDEFGH.TO", "x1.to",
      "$#&'()-@.to", "^_`{}~!%.To", "\xE9\xFF.to", "noext.to"};
  const std::vector<std::string> unlisted = {
      "toolongna.to",  // base of 9
      "two.dots.to",   // two dots
      "sp ace.to",     // a space
      "plus+.to",     "semi;.to", "eq=.to", "com,ma.to", "br[.to", "q\".to",
      "a.tox",  // other extension
      "a.t",    // other extension
      ".TO",    // empty base (and hidden)
      "a.to.",  // trailing dot
  };
  for (const std::string& n : listed) drive_.File("veldrane/outbox/" + n, "x");
  for (const std::string& n : unlisted) {
    drive_.File("veldrane/outbox/" + n, "x");
  }
  std::vector<std::string> names = List("\\veldrane\\outbox\\*.TO");
  EXPECT_EQ(names, HostOrder("veldrane/outbox", listed));
  std::vector<std::string> expected = {
      "A.TO",        "B.TO",        "MIXED.TO",    "ABCDEFGH.TO", "X1.TO",
      "$#&'()-@.TO", "^_`{}~!%.TO", "\xE9\xFF.TO", "NOEXT.TO"};
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(ListFilesTest, PatternAndDirectoryIgnoreLetterCase) {
  drive_.File("veldrane/outbox/A.TO", "x");
  EXPECT_EQ(List("\\VELDRANE\\OUTBOX\\*.to"), std::vector<std::string>{"A.TO"});
  EXPECT_EQ(List("\\Veldrane\\Outbox\\a.TO"), std::vector<std::string>{"A.TO"});
}

TEST_F(ListFilesTest, WildcardsMatchBaseAndExtensionSeparately) {
  for (const char* n :
       {"A.TO", "AB.TO", "ABC.TO", "A.TX", "B", "BC", "XA.TO"}) {
    drive_.File(std::string("veldrane/outbox/") + n, "x");
  }
  struct Case {
    const char* pattern;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"A?.TO", {"A.TO", "AB.TO"}},  // ? also matches the padding
      {"A*.TO", {"A.TO", "AB.TO", "ABC.TO"}},
      {"A*", {}},  // no extension
      {"*", {"B", "BC"}},
      {"B?", {"B", "BC"}},
      {"*.T?", {"A.TO", "AB.TO", "ABC.TO", "A.TX", "XA.TO"}},
      {"A*XYZ.TO", {"A.TO", "AB.TO", "ABC.TO"}},  // after * the base is done
      {"?A.TO", {"XA.TO"}},
      {"A.TO", {"A.TO"}},
      {"ABCDEFGHIJ.TO", {}},  // cut to ABCDEFGH.TO
  };
  for (const Case& c : cases) {
    std::vector<std::string> got =
        List(std::string("\\veldrane\\outbox\\") + c.pattern);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.names)
        << c.pattern;
  }
}

// --- Kinds of entry ----------------------------------------------------------

TEST_F(ListFilesTest, SubdirectoryIsListedHiddenAndSystemEntriesAreNot) {
  drive_.File("veldrane/outbox/A.TO", "x");
  drive_.File("veldrane/outbox/R.TO", "x", 0444);  // read-only: listed
  drive_.Dir("veldrane/outbox/X.TO");
  drive_.File("veldrane/outbox/.H.TO", "x");     // hidden
  drive_.Link("veldrane/outbox/L.TO", "A.TO");   // link to a file
  drive_.Link("veldrane/outbox/LD.TO", "X.TO");  // link to a directory
  drive_.Link("veldrane/outbox/DANGLE.TO", "nowhere");
  drive_.Fifo("veldrane/outbox/F.TO");
  drive_.Socket("veldrane/outbox/S.TO");
  std::vector<std::string> names = List("\\veldrane\\outbox\\*.TO");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"A.TO", "R.TO", "X.TO"}));
  EXPECT_EQ(names.size(), 3u);
}

TEST_F(ListFilesTest, DotEntriesOfASubdirectoryAreSkippedNotCounted) {
  drive_.File("veldrane/outbox/A.TO", "x");
  drive_.File("veldrane/outbox/B", "x");
  std::vector<std::string> names = List("\\veldrane\\outbox\\*.*");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"A.TO", "B"}));
}

TEST_F(ListFilesTest, MissingOrEmptyDirectoryListsNothingAndKeepsSlots) {
  const Text kept = Literal("kept");
  for (Text& slot : table_.slot) slot = kept;
  for (const char* spec :
       {"\\veldrane\\outbox\\*.TO", "\\veldrane\\nobox\\*.TO",
        "\\nodrive\\outbox\\*.TO", "\\veldrane\\outbox\\*.TO\\*.TO"}) {
    uint16_t count = 7;
    ListFiles(TextOf(spec), table_, kQueueAttr, count);
    EXPECT_EQ(count, 0) << spec;
  }
  drive_.File("veldrane/outbox/A.TX", "x");
  uint16_t count = 7;
  ListFiles(Literal("\\veldrane\\outbox\\*.TO"), table_, kQueueAttr, count);
  EXPECT_EQ(count, 0);
  for (const Text& slot : table_.slot) EXPECT_EQ(Str(slot), "kept");
}

// --- Counts ------------------------------------------------------------------

TEST_F(ListFilesTest, StoresAtMost255InHostOrder) {
  for (int total : {255, 300}) {
    TempDrive drive;
    ASSERT_TRUE(OpenTempDrive(drive));
    StringSpaceReset();
    drive.Dir("q");
    for (int i = 0; i < total; ++i) {
      std::string name = "F" + std::to_string(i) + ".TO";
      drive.File("q/" + name, "");
    }
    std::vector<std::string> order;
    for (const std::string& n : drive.Listing("q")) order.push_back(n);
    order.resize(255);
    EXPECT_EQ(List("\\q\\*.TO"), order) << total;
  }
}

// The queue counted to its end past a full table, on the host's search:
// every entry the pattern matches is found, those behind the 255th are
// beyond the table.
TEST_F(ListFilesTest, CountingPastAFullTable) {
  struct Case {
    int queued;
    int other;  // entries the pattern does not match
    uint32_t beyond;
  };
  const Case cases[] = {{3, 0, 0}, {255, 40, 0}, {256, 0, 1}, {300, 40, 45}};
  for (const Case& c : cases) {
    TempDrive drive;
    ASSERT_TRUE(OpenTempDrive(drive));
    StringSpaceReset();
    drive.Dir("q");
    for (int i = 0; i < c.queued; ++i) {
      drive.File("q/F" + std::to_string(i) + ".TO", "");
    }
    for (int i = 0; i < c.other; ++i) {
      drive.File("q/F" + std::to_string(i) + ".TXT", "");
    }
    static NameTable table;
    Listing listing;
    ListNewFiles(Literal("\\q\\*.TO"), table, 16, nullptr, kNameTableSize, true,
                 false, listing);
    EXPECT_EQ(listing.count, std::min(c.queued, 255)) << c.queued;
    EXPECT_EQ(listing.found, static_cast<uint32_t>(c.queued)) << c.queued;
    EXPECT_EQ(listing.beyond, c.beyond) << c.queued;
  }
}

// --- The record: a shorter name after a longer one ---------------------------

TEST_F(ListFilesTest, ShorterNameAfterLongerCarriesNothingOfIt) {
  // Among these, some short name follows some long one in any order.
  for (int i = 0; i < 8; ++i) {
    drive_.File("veldrane/outbox/LONGNAM" + std::to_string(i) + ".TO", "x");
    drive_.File("veldrane/outbox/S" + std::to_string(i) + ".TO", "x");
  }
  std::vector<std::string> names = List("\\veldrane\\outbox\\*.TO");
  ASSERT_EQ(names.size(), 16u);  // List() checks each field's 13 characters
  bool short_after_long = false;
  for (size_t i = 1; i < names.size(); ++i) {
    if (names[i - 1].size() == 11 && names[i].size() == 5) {
      short_after_long = true;
    }
  }
  EXPECT_TRUE(short_after_long);
}

// --- The find services themselves
// ---------------------------------------------

class FindServiceTest : public ListFilesTest {
 protected:
  // find first (or next, when `spec` is null) into `record_`; the status.
  uint16_t Find(const char* spec, uint16_t attr) {
    Registers regs = {};
    if (spec != nullptr) {
      regs.ax = 0x4E00;
      regs.cx = attr;
      FarAddress at = AddressOf(spec);
      regs.ds = at.segment;
      regs.dx = at.offset;
    } else {
      regs.ax = 0x4F00;
    }
    CallInterrupt(0x21, &regs);
    EXPECT_EQ(regs.carry, regs.ax != 0);
    return regs.ax;
  }
  void SetTransferArea() {
    Registers regs = {};
    regs.ax = 0x1A00;
    FarAddress at = AddressOf(&record_);
    regs.ds = at.segment;
    regs.dx = at.offset;
    CallInterrupt(0x21, &regs);
  }
  // Every name of a search with `attr`, with its attribute byte.
  std::vector<std::pair<std::string, int>> All(const char* spec,
                                               uint16_t attr) {
    SetTransferArea();
    std::vector<std::pair<std::string, int>> out;
    for (uint16_t s = Find(spec, attr); s == 0; s = Find(nullptr, 0)) {
      out.push_back({record_.FileName, record_.FileAttr});
    }
    return out;
  }
  FindRecord record_;
};

TEST_F(FindServiceTest, WritesNameAndNulAndLeavesTheBytesBehind) {
  drive_.File("veldrane/outbox/AB.TO", "12345");
  SetTransferArea();
  for (char& c : record_.FileName) c = 'Z';
  ASSERT_EQ(Find("\\veldrane\\outbox\\*.TO", 16), 0);
  EXPECT_EQ(std::string(record_.FileName, 13),
            std::string("AB.TO\0ZZZZZZZ", 13));
  EXPECT_EQ(uint32_t{record_.FileSize}, 5u);  // a copy: the field is unaligned
  EXPECT_EQ(record_.FileAttr, 0x20);
  EXPECT_NE(uint16_t{record_.FileDate}, 0);
  EXPECT_EQ(Find(nullptr, 0), 18);
  EXPECT_EQ(Find(nullptr, 0), 18);
}

TEST_F(FindServiceTest, FailuresGiveDosErrors) {
  SetTransferArea();
  EXPECT_EQ(Find("\\veldrane\\outbox\\*.TO", 16), 18);  // nothing matches
  EXPECT_EQ(Find("\\veldrane\\nobox\\*.TO", 16), 3);
  EXPECT_EQ(Find("\\veldrane\\outbox\\a+b", 16), 2);  // not a pattern
}

TEST_F(FindServiceTest, MaskDecidesDirectoriesAndSystemEntries) {
  drive_.File("veldrane/outbox/F.TO", "x");
  drive_.File("veldrane/outbox/R.TO", "x", 0444);
  drive_.Dir("veldrane/outbox/D.TO");
  drive_.Link("veldrane/outbox/L.TO", "F.TO");
  using Names = std::set<std::pair<std::string, int>>;
  struct Case {
    uint16_t attr;
    Names names;
  };
  const Case cases[] = {
      {0, {{"F.TO", 0x20}, {"R.TO", 0x21}}},
      {16, {{"F.TO", 0x20}, {"R.TO", 0x21}, {"D.TO", 0x10}}},
      {2, {{"F.TO", 0x20}, {"R.TO", 0x21}}},
      {4, {{"F.TO", 0x20}, {"R.TO", 0x21}, {"L.TO", 0x04}}},
      {8, {}},  // volume labels only: the host has none
  };
  for (const Case& c : cases) {
    auto got = All("\\veldrane\\outbox\\*.TO", c.attr);
    EXPECT_EQ(Names(got.begin(), got.end()), c.names) << c.attr;
  }
}

TEST_F(FindServiceTest, SubdirectoryYieldsDotEntriesFirstRootDoesNot) {
  drive_.File("veldrane/outbox/A", "x");
  auto sub = All("\\veldrane\\outbox\\*.*", 16);
  ASSERT_EQ(sub.size(), 3u);
  EXPECT_EQ(sub[0], std::make_pair(std::string("."), 0x10));
  EXPECT_EQ(sub[1], std::make_pair(std::string(".."), 0x10));
  EXPECT_EQ(sub[2], std::make_pair(std::string("A"), 0x20));
  // Not without the directory bit, nor under a pattern with an extension.
  EXPECT_EQ(All("\\veldrane\\outbox\\*.*", 0).size(), 1u);
  EXPECT_EQ(All("\\veldrane\\outbox\\*.TO", 16).size(), 0u);
  auto root = All("\\*.*", 16);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0], std::make_pair(std::string("VELDRANE"), 0x10));
}

TEST_F(FindServiceTest, SearchStateLivesInTheRecord) {
  drive_.File("veldrane/outbox/A.TO", "x");
  drive_.File("veldrane/outbox/B.TO", "x");
  drive_.File("veldrane/outbox/C.TX", "x");
  SetTransferArea();
  ASSERT_EQ(Find("\\veldrane\\outbox\\*.TO", 16), 0);
  FindRecord first_search = record_;
  // A second search in the same area, then the first one resumed.
  ASSERT_EQ(Find("\\veldrane\\outbox\\*.TX", 16), 0);
  EXPECT_STREQ(record_.FileName, "C.TX");
  std::string one = first_search.FileName;
  record_ = first_search;
  ASSERT_EQ(Find(nullptr, 0), 0);
  std::set<std::string> both = {one, record_.FileName};
  EXPECT_EQ(both, (std::set<std::string>{"A.TO", "B.TO"}));
  EXPECT_EQ(Find(nullptr, 0), 18);
}

}  // namespace
