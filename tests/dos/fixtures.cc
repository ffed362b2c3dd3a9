/*
 * Builds sets of small files in memory, as maps from file name to raw bytes, and touches no disk.
 * DifferentialFixtures gathers the hand-written sets, a generated set of 255 files and sixteen
 * pseudo-random ones under labels. The builders share no state and depend only on their arguments,
 * so every run gets the same bytes.
 */
#include "tests/dos/fixtures.h"

#include <cstdio>
#include <random>

std::vector<std::string> Names(const Files& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

Files RewriteTable() {
  const char* lines[] = {
      "addr (Full Name)",
      "(Full Name) addr",
      "alpha (beta) gamma",
      "alpha(beta)gamma",
      "one (two) three (four) five",
      "one (two (three) four) five",
      "((a))",
      "(a)(b)c",
      "x) y (z",
      "a)(b",
      "()",
      "a (b",
      "a) b",
      "addr",
      "",
      "    ",
      "   (only a comment)   ",
      "\tleft (x)\t",
      "  a  b  (c)  d  e  ",
      "((",
      "))",
      "1) alice@example.com (Alice)",
      ":-) bob (Bob)",
      "a) b (c) d",
  };
  std::string body;
  for (const char* line : lines) body += std::string(line) + "\r\n";
  return {{"TABLE.TO", body}};
}

Files ReadingRules() {
  std::string high;
  for (int c = 0x80; c <= 0xFF; ++c) high += static_cast<char>(c);
  // Literals are split after \x1A because a hex escape would swallow a following a or b as another
  // digit. NULS.TO needs its explicit length, as a plain C string would stop at the first NUL; 13
  // also takes in the literal's own terminator, so three NULs end the file.
  return {
      {"EMPTY.TO", ""},
      {"ZFIRST.TO",
       "\x1A"
       "a (b)\r\n"},
      {"MIDZ.TO",
       "a (b)\r\nlast\x1A"
       "behind (x)\r\n"},
      {"NOEND.TO", "a (b)\r\nno end (x)"},
      {"BLANKS.TO", "\r\n\r\n\r\n"},
      {"LONECR.TO", "a (b)\rc\r\n"},
      {"CRCRLF.TO", "a\r\r\nb\r\n"},
      {"LFONLY.TO", "one (1)\ntwo\nthree\n"},
      {"LFCR.TO", "a\n\rb (c)\r\nd\n\n\re\r\n"},
      {"LFCUTS.TO", "al (Al\nbo (Bo)\ncy (Cy)\n"},
      {"LFBACK.TO", "a (x)\nb\n\r\n"},
      {"NULS.TO", std::string("a\0b (c\0)\r\n\0\0", 13)},
      {"LONG.TO", std::string(150, 'x') + " (" + std::string(100, 'y') + ") " +
                      std::string(46, 'z') + "\r\n"},
      {"HIGH.TO", high + " (" + high + ")\r\n"},
      {"SPACES.TO", "   \r\n \t \r\n"},
  };
}

Files BufferEdges() {
  // With 510 bytes ahead, EDGE1's CRLF fills offsets 510 and 511, while EDGE2's one extra byte
  // leaves CR at 511 and LF at 512. EDGE3 puts \x1A at 512.
  const std::string a510(510, 'a');
  std::string big;
  for (int i = 1; i <= 300; ++i) {
    big += "user" + std::to_string(i) + " (Name " + std::to_string(i) + ")\r\n";
  }
  return {
      {"EDGE1.TO", a510 + "\r\nb (c)\r\n"},
      {"EDGE2.TO", a510 + "a\r\nnext\r\n"},
      {"EDGE3.TO", a510 + "aa\x1A"
                          "junk\r\n"},
      {"EDGE4.TO", a510 + "a" + std::string(1, '\0') + "\r\nz\r\n"},
      {"EDGE5.TO", a510 + "a\n\rb\r\n"},
      {"BIG.TO", big},
  };
}

Files WalkThrough() { return {{"A.TO", "addr (Full Name)\r\n"}}; }

Files ManyFiles(int count) {
  Files files;
  for (int i = 1; i <= count; ++i) {
    // Even a ten-digit number fits: 14 characters and the NUL.
    char name[16];
    snprintf(name, sizeof name, "N%03d.TO", i);
    files[name] = "user" + std::to_string(i) + " (Name " + std::to_string(i) +
                  ")\r\nplain" + std::to_string(i) + "\r\n";
  }
  return files;
}

Files RandomFiles(uint32_t seed, uint32_t max_size) {
  std::mt19937 rng(seed);
  // Here n must not be zero. Each draw advances the shared generator, so adding or reordering a
  // pick changes everything after it for that seed.
  auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const std::string specials =
      std::string("() ()  \t\r\n\r\n\n\r", 14) + std::string(1, '\0');
  Files files;
  const uint32_t count = 1 + pick(6);
  // A repeated name overwrites its entry without growing the map, so the loop counts distinct
  // names.
  while (files.size() < count) {
    std::string name;
    const uint32_t length = 1 + pick(8);
    for (uint32_t i = 0; i < length; ++i) {
      name += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"[pick(37)];
    }
    name += pick(5) == 0 ? ".TXT" : ".TO";
    std::string body;
    const uint32_t size = pick(max_size);
    const bool ctrl_z = pick(4) == 0;
    for (uint32_t i = 0; i < size; ++i) {
      const uint32_t kind = pick(10);
      if (kind < 4) {
        body += specials[pick(static_cast<uint32_t>(specials.size()))];
      } else if (kind < 5) {
        body += static_cast<char>(0x80 + pick(128));
      } else {
        body += static_cast<char>('a' + pick(26));
      }
      // These marks come on top of size, so a body can outgrow it.
      if (ctrl_z && pick(100) == 0) body += '\x1A';
    }
    files[name] = body;
  }
  return files;
}

std::vector<Fixture> DifferentialFixtures() {
  std::vector<Fixture> fixtures = {
      {"walk-through", WalkThrough()},
      {"rewrite table", RewriteTable()},
      {"reading rules", ReadingRules()},
      {"buffer edges", BufferEdges()},
      {"empty outbox", {}},
      {"no recipient files", {{"A.TXT", "x (y)\r\n"}, {"TO", "x (y)\r\n"}}},
      {"255 files", ManyFiles(255)},
  };
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    // Sizes stay below the limit before marks: at most 399 bytes for seeds 1 to 12, then 2999.
    fixtures.push_back({"seed " + std::to_string(seed),
                        RandomFiles(seed, seed <= 12 ? 400 : 3000)});
  }
  return fixtures;
}
