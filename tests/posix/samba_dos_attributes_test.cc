/*
 * Feeds a table of stored attribute values, binary records and plain hex texts alike, to
 * ParseSambaDosAttributes and compares both its verdict and the attributes it hands back. Binary
 * rows are spelled in hex and turned into bytes by FromHex while the table is initialised; one
 * test then walks the table. Rejected rows matter as much as accepted ones: many differ from a
 * good record by a single byte or field.
 */
#include "platform/posix/samba_dos_attributes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two digits make one byte, so "2100" gives 21h 00h; an odd last digit is dropped silently. A pair
// that does not start as a number makes std::stoi throw while kCases is initialised, outside any
// test, which ends the program.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The records are Samba 4.17's own: version 5 as its smbd wrote it after a
// client's `setmode A.TO +r`, the others as its NDR library packs them.
struct Case {
  const char* what;
  // A std::string because values hold NULs; a literal with a NUL inside needs its length given, or
  // it would be cut there.
  std::string value;
  bool parsed;
  // A record whose validity lacks the attributes bit (10h instead of 11h) still parses, with 0
  // here.
  uint32_t attributes;  // when parsed
};

// Numbers are little-endian and aligned, so the text's length moves the padding. "0x27" and its
// NUL take 5 bytes: one pad byte, the two versions at 6 and 8, two more pad bytes, validity at 12,
// attributes at 16. A 4-byte text needs no padding at all.
const Case kCases[] = {
    // Version 5, as smbd 4.17 writes it: an empty text, the version twice,
    // validity 11h (attributes, creation time), attributes, creation time
    {"v5 read-only",
     FromHex("000005000500000011000000210000003d290766df9add01"), true, 0x21},
    {"v5 hidden", FromHex("00000500050000001100000022000000df1f0766df9add01"),
     true, 0x22},
    {"v5 system", FromHex("00000500050000001100000024000000006b0766df9add01"),
     true, 0x24},
    {"v5 all three",
     FromHex("00000500050000001100000027000000178d0766df9add01"), true, 0x27},
    {"v5 attributes not valid",
     FromHex("000005000500000010000000270000000000000000000000"), true, 0},
    {"v4",
     FromHex(
         "0000040004000000010000002100000000000000000000000000000000000000"),
     true, 0x21},
    // Versions 1 to 3 carry the attributes in hex in their text as well
    {"v3, a 4-byte text",
     FromHex("3078310003000300110000000100000000000000000000000000000000000000"
             "0000000000000000000000000000000000000000"),
     true, 0x01},
    {"v3, a 5-byte text",
     FromHex("3078323700000300030000001100000027000000000000000000000000000000"
             "000000000000000000000000000000000000000000000000"),
     true, 0x27},
    {"v3 attributes not valid",
     FromHex("0000030003000000100000002700000000000000000000000000000000000000"
             "0000000000000000000000000000000000000000"),
     true, 0},
    {"v2 with a name",
     FromHex("3078323700000200020000000000000027000000000000000000000000000000"
             "0000000000000000000000000000000000000000000000000000000000000000"
             "616200"),
     true, 0x27},
    {"v1, a 4-byte text",
     FromHex("3078310001000100010000000000000000000000000000000000000000000000"
             "00000000000000000000000000000000"),
     true, 0x01},
    {"v1, a 7-byte text",
     FromHex("3078313032310000010001002110000000000000000000000000000000000000"
             "0000000000000000000000000000000000000000"),
     true, 0x1021},
    // The hex text of older Samba
    {"hex text", "0x21", true, 0x21},
    {"hex text and its NUL", std::string("0x27\0", 5), true, 0x27},
    {"hex text, capitals", "0x1A", true, 0x1A},
    {"hex text, 8 digits", "0x00000001", true, 0x01},
    {"hex text, 9 digits", "0x000000001", false, 0},
    {"hex text without digits", "0x", false, 0},
    {"hex text, not hex", "0xZZ", false, 0},
    {"hex text, no 0x", "21", false, 0},
    {"hex text, two NULs", std::string("0x21\0\0", 6), false, 0},
    // Cut short, left over, unknown, garbage
    {"empty", "", false, 0},
    {"v5 a byte short",
     FromHex("000005000500000011000000210000003d290766df9add"), false, 0},
    {"v5 without its time", FromHex("00000500050000001100000021000000"), false,
     0},
    {"v5 a byte over",
     FromHex("000005000500000011000000210000003d290766df9add"
             "0100"),
     false, 0},
    {"only the text", std::string("\0", 1), false, 0},
    {"versions differ",
     FromHex("00000500040000001100000021000000df1f0766df9a"
             "dd01"),
     false, 0},
    {"version 6", FromHex("000006000600000011000000210000000000000000000000"),
     false, 0},
    {"version 0", FromHex("000000000000000011000000210000000000000000000000"),
     false, 0},
    {"v2 without the name's NUL",
     FromHex("3078323700000200020000000000000027000000000000000000000000000000"
             "0000000000000000000000000000000000000000000000000000000000000000"
             "6162"),
     false, 0},
    {"a text without its NUL", "read-only", false, 0},
    {"garbage", FromHex("ffffffffffffffffffffffffffffffffffffffffffffffff"),
     false, 0},
};

TEST(ParseSambaDosAttributes, Table) {
  for (const Case& c : kCases) {
    // A value no row expects, so a parser that returns true without storing anything fails even
    // where 0 is expected.
    uint32_t attributes = 0xDEADBEEF;
    const bool parsed = ParseSambaDosAttributes(
        reinterpret_cast<const unsigned char*>(c.value.data()), c.value.size(),
        &attributes);
    EXPECT_EQ(parsed, c.parsed) << c.what;
    // After a rejection nothing is asked of the output, and a wrong verdict has already been
    // reported above.
    if (parsed && c.parsed) {
      EXPECT_EQ(attributes, c.attributes) << c.what;
    }
  }
}

}  // namespace
