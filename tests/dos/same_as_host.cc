/*
 * Compares a DOS run with a host run, first log block by log block, then file by file; the
 * non-fatal checks let one call report several differences.
 */
#include "tests/dos/same_as_host.h"

#include <gtest/gtest.h>

#include "tests/dos/differential.h"
#include "tests/test_util.h"

void ExpectSameAsHost(const std::string& dos_log, const Files& dos_files,
                      const std::string& host_log, const Files& host_files,
                      const std::vector<std::string>& names) {
  const auto got_blocks = LogByFile(dos_log, names);
  const auto want_blocks = LogByFile(host_log, names);
  // Catches surplus DOS blocks, which the loop over the host's blocks would never visit.
  EXPECT_EQ(got_blocks.size(), want_blocks.size());
  for (const auto& [name, block] : want_blocks) {
    const auto it = got_blocks.find(name);
    if (it == got_blocks.end()) {
      ADD_FAILURE() << "no block for " << name << " in " << Visible(dos_log);
      continue;
    }
    EXPECT_EQ(Visible(it->second), Visible(block)) << name;
  }
  EXPECT_EQ(Names(dos_files), Names(host_files));
  for (const auto& [name, bytes] : host_files) {
    // Testing count first keeps at() from throwing when the DOS side lacks the file.
    EXPECT_EQ(Visible(dos_files.count(name) ? dos_files.at(name) : "<gone>"),
              Visible(bytes))
        << name;
  }
}
