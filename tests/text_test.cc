// The shared text helpers that the hosts' lines use.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/text.h"

namespace {

TEST(TextTest, FormatDecimal) {
  const std::pair<uint32_t, const char*> kCases[] = {
      {0, "0"},
      {7, "7"},
      {765, "765"},
      {39745, "39745"},
      {4294967295u, "4294967295"}};
  for (const auto& c : kCases) {
    char out[10];
    EXPECT_EQ(std::string(out, FormatDecimal(c.first, out)), c.second);
  }
}

}  // namespace
