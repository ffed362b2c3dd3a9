// The module DIR over the in-memory DOS directory search.
#include "dir/dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_platform.h"
#include "tests/test_util.h"

namespace {

const std::string kSpec = "\\veldrane\\outbox\\*.TO";

// What one listing left behind, copied out of the table. The vector counts from 0, so slots[0]
// holds table slot 1.
struct Listed {
  uint16_t count;
  std::vector<std::string> slots;  // slots 1 to count
};

// Resets the fake before each listing and leaves its records in place afterwards, so a test can
// still read the interrupts and search patterns through fake::Get(). The table is static and keeps
// names from earlier calls, so only slots up to the count are copied. The count starts at 999, so
// a ListFiles that never set it would show.
Listed List(const std::vector<fake::Entry>& entries,
            const std::string& spec = kSpec, uint16_t attr = 16) {
  fake::State& s = fake::Reset();
  s.listing = entries;
  s.use_listing = true;
  static NameTable table;
  uint16_t count = 999;
  ListFiles(TextOf(spec), table, attr, count);
  Listed out{count, {}};
  // The second bound keeps the loop inside the table if the count comes back too large.
  for (uint16_t k = 1; k <= count && k <= kNameTableSize; ++k) {
    out.slots.push_back(Str(table.slot[k]));
  }
  return out;
}

// The 13-character form of a name: the name, a NUL, then spaces. "A.TO" gives 4 + 1 + 8
// characters. The name may have at most 12, or the padding length would wrap below zero.
std::string Field(const std::string& name) {
  std::string f = name + std::string(1, '\0');
  return f + std::string(13 - f.size(), ' ');
}

TEST(ListFiles, Slots) {
  struct Case {
    const char* what;
    std::vector<fake::Entry> entries;
    std::vector<std::string> slots;
  };
  const Case kCases[] = {
      {"none", {}, {}},
      {"one file", {{"A.TO", 0}}, {Field("A.TO")}},
      {"a shorter name after a longer one",
       {{"ABCDEFGH.TO", 0}, {"B.TO", 0}},
       {Field("ABCDEFGH.TO"), Field("B.TO")}},
      {"a subdirectory and a read-only file are listed",
       {{"X.TO", 0x10}, {"R.TO", 0x01}},
       {Field("X.TO"), Field("R.TO")}},
      {"hidden and system entries are not",
       {{"H.TO", 0x02}, {"S.TO", 0x04}, {"C.TO", 0x20}},
       {Field("C.TO")}},
      {"directory order, not sorted",
       {{"Z.TO", 0}, {"A.TO", 0}, {"M.TO", 0}},
       {Field("Z.TO"), Field("A.TO"), Field("M.TO")}},
      {"other extensions do not match",
       {{"A.TX", 0}, {"A.TOO", 0}, {"ATO", 0}, {"B.TO", 0}},
       {Field("B.TO")}},
  };
  for (const Case& c : kCases) {
    const Listed l = List(c.entries);
    EXPECT_EQ(l.count, c.slots.size()) << c.what;
    // A wrong count does not stop the test, so both sizes bound the loop.
    for (size_t i = 0; i < c.slots.size() && i < l.slots.size(); ++i) {
      EXPECT_EQ(Visible(l.slots[i]), Visible(c.slots[i])) << c.what;
    }
  }
}

TEST(ListFiles, TwelveCharacterNameFillsItsSlot) {
  const Listed l = List({{"ABCDEFGH.TXT", 0}}, "\\veldrane\\outbox\\*.*");
  ASSERT_EQ(l.count, 1);
  // The explicit length keeps the NUL, at which a plain C string would end. 12 characters and the
  // NUL fill all 13, with no padding.
  EXPECT_EQ(Visible(l.slots[0]), Visible(std::string("ABCDEFGH.TXT\0", 13)));
}

// The pattern is *.* so that the dot entries can match at all. A.TO must land in slot 1, with no
// gap left for them.
TEST(ListFiles, DotEntriesAreSkippedNotCounted) {
  const Listed l =
      List({{".", 0x10}, {"..", 0x10}, {"A.TO", 0}}, "\\veldrane\\outbox\\*.*");
  ASSERT_EQ(l.count, 1);
  EXPECT_EQ(Visible(l.slots[0]), Visible(Field("A.TO")));
}

// Numbering starts at 0, so the last of 255 stored names is F254.TO.
std::vector<fake::Entry> Numbered(int n) {
  std::vector<fake::Entry> entries;
  for (int i = 0; i < n; ++i)
    entries.push_back({"F" + std::to_string(i) + ".TO", 0});
  return entries;
}

TEST(ListFiles, AtMost255) {
  for (int n : {254, 255, 256, 300}) {
    const Listed l = List(Numbered(n));
    const int stored = n < 255 ? n : 255;
    EXPECT_EQ(l.count, stored) << n << " entries";
    EXPECT_EQ(Visible(l.slots.back()),
              Visible(Field("F" + std::to_string(stored - 1) + ".TO")))
        << n << " entries";
    // After the 255th name one more find-next is made and set aside.
    const size_t finds = n < 255 ? n + 1 : 256;
    // The extra 1 is the call that sets the record's address. With 254 entries, 254 finds succeed
    // and one more reports the end, making 256 interrupts; from 255 entries on there are 257.
    EXPECT_EQ(fake::Get().interrupts.size(), 1 + finds) << n << " entries";
  }
}

// The scan of a run that takes its queue a table at a time, call after
// call on one search of 300 entries: names passed over are not stored,
// a full table stops the search with no further step, the next call goes
// on where it stopped, and a call after the end begins a new search.
TEST(ListNewFiles, GoesOnWithTheSearchATableAtATime) {
  fake::State& s = fake::Reset();
  s.listing = Numbered(300);
  s.use_listing = true;
  static NameTable table;
  const PassOverFn even = [](Text field) {
    return (field.data[1] - '0') % 2 == 0 && field.data[2] == '.';
  };
  struct Step {
    const char* what;
    PassOverFn pass_over;
    uint16_t room;
    bool count_all;
    bool go_on;
    uint16_t count;
    uint32_t found, beyond;
    bool ended, fresh;
    const char* first;  // the first slot's name
  };
  const Step kSteps[] = {
      {"a full table stops the search", nullptr, 255, false, false, 255, 255, 0,
       false, true, "F0.TO"},
      {"the next call goes on", nullptr, 255, false, true, 45, 45, 0, true,
       false, "F255.TO"},
      {"after the end a new search, F0 to F8 even passed over", even, 255,
       false, true, 255, 260, 0, false, true, "F1.TO"},
      {"counting to the end", nullptr, 10, true, false, 10, 300, 290, true,
       true, "F0.TO"},
  };
  for (const Step& st : kSteps) {
    Listing l;
    ListNewFiles(TextOf(kSpec), table, 16, st.pass_over, st.room, st.count_all,
                 st.go_on, l);
    EXPECT_EQ(l.count, st.count) << st.what;
    EXPECT_EQ(l.found, st.found) << st.what;
    EXPECT_EQ(l.beyond, st.beyond) << st.what;
    EXPECT_EQ(l.ended, st.ended) << st.what;
    EXPECT_EQ(l.fresh, st.fresh) << st.what;
    EXPECT_EQ(Visible(Str(table.slot[1])), Visible(Field(st.first))) << st.what;
  }
  EXPECT_EQ(s.find_specs.size(), 3u);  // the second call made no find-first
}

// Calls ListFiles directly, because both listings must share one prefilled table.
TEST(ListFiles, SlotsAboveTheCountStayAsTheyWere) {
  fake::State& s = fake::Reset();
  s.use_listing = true;
  s.listing = {{"A.TO", 0}};
  NameTable table;
  for (Text& t : table.slot) t = Literal("old");
  uint16_t count = 0;
  ListFiles(TextOf(kSpec), table, 16, count);
  EXPECT_EQ(Str(table.slot[1]), Field("A.TO"));
  EXPECT_EQ(Str(table.slot[2]), "old");
  s.listing.clear();
  ListFiles(TextOf(kSpec), table, 16, count);
  EXPECT_EQ(count, 0);
  // An empty listing resets the count but not the slots, so only the count tells which names are
  // current.
  EXPECT_EQ(Str(table.slot[1]), Field("A.TO"));
}

// The registers of each service, as DOS defines them.
TEST(ListFiles, Registers) {
  List({{"A.TO", 0}});
  const std::vector<Registers>& r = fake::Get().interrupts;
  // Set the record's address, find first, then the find next that ends the search.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].ax, 0x1A00);
  EXPECT_NE(r[0].ds, 0);  // DS:DX, the record
  EXPECT_EQ(r[1].ax, 0x4E00);
  EXPECT_EQ(r[1].cx, 16);
  EXPECT_EQ(r[2].ax, 0x4F00);
  // The search pattern goes to DOS as ASCIIZ, exactly as given.
  ASSERT_EQ(fake::Get().find_specs.size(), 1u);
  EXPECT_EQ(fake::Get().find_specs[0], kSpec);
}

// Only the low four bits of AX decide, whatever the carry flag says.
TEST(FindStatus, LowFourBitsOfAx) {
  fake::Reset();
  EXPECT_EQ(FindNext(), 2);  // no search running: 18 (12h), no more files
}

TEST(ClearFindRecord, ResetValuesAndSearchStateUntouched) {
  FindRecord r;
  // A nonzero fill, so that clearing the search state would be noticed.
  for (uint8_t& b : r.SearchState) b = 0x55;
  r.FileAttr = 1;
  r.FileTime = 2;
  r.FileDate = 3;
  r.FileSize = 4;
  ClearFindRecord(r);
  EXPECT_EQ(r.SearchState[0], 0x55);
  EXPECT_EQ(r.SearchState[20], 0x55);
  EXPECT_EQ(r.FileAttr + r.FileTime + r.FileDate + r.FileSize, 0u);
  EXPECT_EQ(std::string(r.FileName, 13), std::string(13, ' '));
}

TEST(ListFiles, NamesOutOfStringSpaceInModuleDir) {
  fake::State& s = fake::Reset();
  s.use_listing = true;
  s.listing = Numbered(100);
  // Room for 650 characters, while 100 names of 13 need 1300.
  s.string_space = 13 * 50;
  NameTable table;
  uint16_t count = 0;
  try {
    ListFiles(TextOf(kSpec), table, 16, count);
    ADD_FAILURE() << "100 names fitted in room for 50";
  } catch (const Fatal& f) {
    EXPECT_EQ(f.code, ErrorCode::kOutOfStringSpace);
    EXPECT_EQ(f.module, Module::kDir);
  }
  // The module is back to its earlier value even though ListFiles was left by an exception.
  EXPECT_EQ(CurrentModule(), Module::kQfix);
}

}  // namespace
