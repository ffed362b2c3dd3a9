// The glyph table a terminal gets, per locale: UTF-8 glyphs in a UTF-8
// locale, the locale's own bytes or "?" in any other, and never a control
// byte. The 8-bit locales are made for the test by localedef in a scratch
// directory that LOCPATH names.
#include "platform/posix/cp437.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/run_program.h"
#include "tests/temp_drive.h"
#include "tests/test_util.h"

// glibc's newlocale builds the list of directories to search from LOCPATH
// on every call and never frees it; the test's locales are found through
// LOCPATH, so LeakSanitizer is told to pass over that one allocation.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}

namespace {

std::string Shown(const GlyphTable& table, int byte) {
  return std::string(table.bytes[byte], table.length[byte]);
}

GlyphTable TableFor(const char* locale) {
  GlyphTable table;
  Cp437GlyphsForLocale(locale, &table);
  return table;
}

class Cp437LocaleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDrive;
    made_ = true;
    for (const char* const* made : kMade) {
      Program localedef;
      localedef.argv = {"localedef", "-i",    made[1],
                        "-f",        made[2], dir_->Path(made[0])};
      made_ = made_ && RunProgram(localedef).status == 0;
    }
    setenv("LOCPATH", dir_->root().c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("LOCPATH");
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(made_) << "localedef could not make the 8-bit locales (the "
                          "package locales holds their sources)";
  }

  // The locales made: name, localedef's input and its character map.
  static constexpr const char* kMade[][3] = {
      {"en_US.ISO-8859-1", "en_US", "ISO-8859-1"},
      {"ru_RU.KOI8-R", "ru_RU", "KOI8-R"},
  };
  static TempDrive* dir_;
  static bool made_;
};

TempDrive* Cp437LocaleTest::dir_ = nullptr;
bool Cp437LocaleTest::made_ = false;

struct LocaleCase {
  const char* locale;
  uint8_t byte;
  const char* shown;
};

const LocaleCase kLocaleCases[] = {
    // ASCII only: the printable ASCII glyphs, NUL as a blank, else "?"
    {"C", 0x41, "A"},
    {"C", 0x7E, "~"},
    {"C", 0x20, " "},
    {"C", 0x00, " "},
    {"C", 0x01, "?"},
    {"C", 0x1B, "?"},
    {"C", 0x7F, "?"},
    {"C", 0x82, "?"},
    {"C", 0x9B, "?"},
    {"C", 0xC9, "?"},
    {"C", 0xFF, "?"},
    {"POSIX", 0x41, "A"},
    {"POSIX", 0x1B, "?"},
    {"POSIX", 0xE1, "?"},
    // UTF-8: every glyph
    {"C.UTF-8", 0x41, "A"},
    {"C.UTF-8", 0x00, " "},
    {"C.UTF-8", 0x01, "\u263a"},
    {"C.UTF-8", 0x1B, "\u2190"},
    {"C.UTF-8", 0x7F, "\u2302"},
    {"C.UTF-8", 0x82, "\u00e9"},
    {"C.UTF-8", 0xC9, "\u2554"},
    {"C.UTF-8", 0xFF, "\u00a0"},
    {"C.utf8", 0xCD, "\u2550"},
    // ISO-8859-1: the Latin-1 letters and signs, no box drawing, no symbols
    {"en_US.ISO-8859-1", 0x41, "A"},
    {"en_US.ISO-8859-1", 0x00, " "},
    {"en_US.ISO-8859-1", 0x81, "\xfc"},
    {"en_US.ISO-8859-1", 0x82, "\xe9"},
    {"en_US.ISO-8859-1", 0x9B, "\xa2"},
    {"en_US.ISO-8859-1", 0x14, "\xb6"},
    {"en_US.ISO-8859-1", 0x15, "\xa7"},
    {"en_US.ISO-8859-1", 0xE1, "\xdf"},
    {"en_US.ISO-8859-1", 0xE6, "\xb5"},
    {"en_US.ISO-8859-1", 0xF8, "\xb0"},
    {"en_US.ISO-8859-1", 0xFF, "\xa0"},
    {"en_US.ISO-8859-1", 0x01, "?"},
    {"en_US.ISO-8859-1", 0x1B, "?"},
    {"en_US.ISO-8859-1", 0x7F, "?"},
    {"en_US.ISO-8859-1", 0x9E, "?"},
    {"en_US.ISO-8859-1", 0xB0, "?"},
    {"en_US.ISO-8859-1", 0xC9, "?"},
    {"en_US.ISO-8859-1", 0xE0, "?"},
    // KOI8-R: box drawing at A0h and above; what it keeps at 80h to 9Fh
    // would be C1 control bytes to an 8-bit terminal, so "?"
    {"ru_RU.KOI8-R", 0x41, "A"},
    {"ru_RU.KOI8-R", 0xCD, "\xa0"},
    {"ru_RU.KOI8-R", 0xBA, "\xa1"},
    {"ru_RU.KOI8-R", 0xC4, "?"},
    {"ru_RU.KOI8-R", 0xDB, "?"},
    {"ru_RU.KOI8-R", 0xFF, "?"},
    {"ru_RU.KOI8-R", 0x82, "?"},
    // Not installed: the name's character set decides, UTF-8 or ASCII
    {"qfix_NOWHERE.UTF-8", 0xC9, "\u2554"},
    {"qfix_NOWHERE.utf8@euro", 0x82, "\u00e9"},
    {"qfix_NOWHERE.ISO-8859-1", 0x41, "A"},
    {"qfix_NOWHERE.ISO-8859-1", 0x82, "?"},
    {"qfix_NOWHERE", 0x82, "?"},
    {"qfix_NOWHERE.UTF-16", 0x82, "?"},
    {"qfix_NOWHERE@UTF-8", 0x82, "?"},
};

TEST_F(Cp437LocaleTest, GlyphPerLocale) {
  for (const LocaleCase& c : kLocaleCases) {
    EXPECT_EQ(Visible(Shown(TableFor(c.locale), c.byte)), Visible(c.shown))
        << c.locale << ", byte " << std::hex << static_cast<int>(c.byte);
  }
}

// In every locale each byte shows as 1 to kGlyphBytesMax bytes and printable
// ASCII as itself; outside UTF-8 no byte sent is a C0 or C1 control or DEL.
// UTF-8 gets exactly Cp437Glyph, and ASCII only the printable ASCII.
TEST_F(Cp437LocaleTest, EveryByteOfEveryLocale) {
  const struct {
    const char* locale;
    bool utf8;
  } kLocales[] = {
      {"C", false},
      {"POSIX", false},
      {"C.UTF-8", true},
      {"en_US.ISO-8859-1", false},
      {"ru_RU.KOI8-R", false},
      {"qfix_NOWHERE", false},
  };
  for (const auto& l : kLocales) {
    const GlyphTable table = TableFor(l.locale);
    int shown_non_ascii = 0;
    for (int b = 0; b < 256; ++b) {
      const std::string shown = Shown(table, b);
      ASSERT_GE(shown.size(), 1u) << l.locale << " " << b;
      ASSERT_LE(shown.size(), static_cast<size_t>(kGlyphBytesMax));
      if (b >= 0x20 && b < 0x7F) {
        EXPECT_EQ(shown, std::string(1, static_cast<char>(b))) << l.locale;
      }
      if (l.utf8) {
        char glyph[3];
        EXPECT_EQ(shown, std::string(glyph, Cp437Glyph(b, glyph)))
            << l.locale << " " << b;
        continue;
      }
      for (unsigned char c : shown) {
        EXPECT_TRUE(c >= 0x20 && !(c >= 0x7F && c <= 0x9F))
            << l.locale << ", byte " << b << ": " << Visible(shown);
      }
      if (static_cast<unsigned char>(shown[0]) >= 0x80) ++shown_non_ascii;
    }
    const std::string name = l.locale;
    if (name == "C" || name == "POSIX" || name == "qfix_NOWHERE") {
      EXPECT_EQ(shown_non_ascii, 0) << l.locale;
    } else if (!l.utf8) {
      EXPECT_GT(shown_non_ascii, 0) << l.locale;
    }
  }
}

// The locale the environment names, in setlocale's order; an empty value
// counts as unset.
TEST(Cp437Environment, CtypeLocaleOfEnvironment) {
  const struct {
    const char* lc_all;  // nullptr: unset
    const char* lc_ctype;
    const char* lang;
    const char* want;
  } kCases[] = {
      {nullptr, nullptr, nullptr, "C"},
      {nullptr, nullptr, "en_US.ISO-8859-1", "en_US.ISO-8859-1"},
      {nullptr, "C.UTF-8", "en_US.ISO-8859-1", "C.UTF-8"},
      {"POSIX", "C.UTF-8", "en_US.ISO-8859-1", "POSIX"},
      {"", "C.UTF-8", "en_US.ISO-8859-1", "C.UTF-8"},
      {"", "", "C.UTF-8", "C.UTF-8"},
      {"", "", "", "C"},
  };
  for (const auto& c : kCases) {
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    const char* values[] = {c.lc_all, c.lc_ctype, c.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i] == nullptr) {
        unsetenv(names[i]);
      } else {
        setenv(names[i], values[i], 1);
      }
    }
    EXPECT_STREQ(CtypeLocaleOfEnvironment(), c.want)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-")
        << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
