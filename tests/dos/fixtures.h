// The drives both DOS tiers run through QFIX.COM and the host build: the
// rewrite table, the reading rules, the buffer's edges, the walk-through,
// many files and random drives from fixed seeds.
#ifndef QFIX_TESTS_DOS_FIXTURES_H_
#define QFIX_TESTS_DOS_FIXTURES_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// An outbox's files by name.
using Files = std::map<std::string, std::string>;

// The names of `files`, in order.
std::vector<std::string> Names(const Files& files);

// One file per line of the rewrite rule's table and its edge cases.
Files RewriteTable();
// The reading rules, a file for each.
Files ReadingRules();
// Lines and marks on both sides of the 512-byte buffer's edge, and a file
// long enough that the temporary file grows over many buffers.
Files BufferEdges();
// The one file of the walk-through.
Files WalkThrough();
// N001.TO and on, two lines each.
Files ManyFiles(int count);
// A drive of a few files of random bytes, weighted towards the characters
// the rules look at; names in 8.3 form, some of them not recipient files.
Files RandomFiles(uint32_t seed, uint32_t max_size);

struct Fixture {
  std::string label;
  Files files;
};

// The drives of the differential runs: the walk-through, the rewrite
// table, the reading rules, the buffer edges, an empty outbox, one without
// recipient files, 255 files, and 16 random drives (seeds 1 to 16).
std::vector<Fixture> DifferentialFixtures();

#endif  // QFIX_TESTS_DOS_FIXTURES_H_
