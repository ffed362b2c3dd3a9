// The host's error numbers as DOS errors: one row an error number, one
// column a step of the backend.
#include "platform/posix/host_error.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// The order here sets the columns: entry i is checked against dos[i] of each row and named by
// kStepNames[i], so a step added or moved must change in all three places.
constexpr HostStep kSteps[] = {
    HostStep::kOpenRead, HostStep::kOpenCreate,   HostStep::kOpenAppend,
    HostStep::kCreate,   HostStep::kCreateAppend, HostStep::kAccess,
    HostStep::kWrite,    HostStep::kDelete,       HostStep::kList,
    HostStep::kStart,
};
constexpr const char* kStepNames[] = {
    "open read", "open create", "open append", "create", "create append",
    "access",    "write",       "delete",      "list",   "start",
};
constexpr size_t kStepCount = sizeof kSteps / sizeof kSteps[0];

// 0 in the list column: the search goes on, as DOS's would, with "not
// there" (IsHostFailure false).
struct Row {
  int error;
  // A row written with too few numbers still compiles: the missing ones at its end become 0, which
  // then counts as the expected error.
  int dos[kStepCount];
};

// Read across: ENOSPC is 53 when opening to read, 61 at a write, 0 in a listing and 5 at a start.
const Row kRows[] = {
    //       read crea appe new  newa acc  wri  del  list start
    {EIO, {57, 57, 57, 57, 57, 57, 57, 57, 57, 5}},
    {EROFS, {70, 70, 70, 70, 70, 70, 70, 70, 70, 5}},
    {ENOMEDIUM, {71, 71, 71, 71, 71, 71, 71, 71, 71, 5}},
    {EMEDIUMTYPE, {72, 72, 72, 72, 72, 72, 72, 72, 72, 5}},
    {ENXIO, {68, 68, 68, 68, 68, 68, 68, 68, 68, 5}},
    {ENODEV, {68, 68, 68, 68, 68, 68, 68, 68, 68, 5}},
    {EMFILE, {53, 67, 75, 67, 75, 75, 75, 53, 67, 5}},
    {ENFILE, {53, 67, 75, 67, 75, 75, 75, 53, 67, 5}},
    {ENOMEM, {7, 7, 7, 7, 7, 75, 75, 53, 7, 7}},
    {EAGAIN, {70, 70, 70, 70, 70, 70, 70, 53, 0, 7}},
    {EBUSY, {70, 70, 70, 70, 70, 70, 70, 75, 0, 5}},
    {ETXTBSY, {70, 70, 70, 70, 70, 70, 70, 75, 0, 5}},
    {ENOSPC, {53, 75, 75, 67, 67, 75, 61, 53, 0, 5}},
    {EDQUOT, {53, 75, 75, 67, 67, 75, 61, 53, 0, 5}},
    {EFBIG, {53, 75, 75, 75, 75, 75, 61, 53, 0, 5}},
    {EACCES, {75, 75, 75, 75, 75, 75, 75, 75, 75, 5}},
    {EPERM, {75, 75, 75, 75, 75, 75, 75, 75, 75, 5}},
    {EISDIR, {75, 75, 75, 75, 75, 75, 75, 75, 0, 5}},
    {ELOOP, {75, 75, 75, 75, 75, 75, 75, 53, 0, 5}},
    {ENOENT, {53, 76, 76, 76, 76, 75, 75, 53, 0, 5}},
    {ENOTDIR, {53, 76, 76, 76, 76, 75, 75, 53, 0, 5}},
    {EINVAL, {53, 75, 75, 75, 75, 75, 75, 53, 0, 5}},
    {EOVERFLOW, {53, 75, 75, 75, 75, 75, 75, 53, 0, 5}},
};

TEST(HostErrorTest, EveryStepOfEveryError) {
  for (const Row& row : kRows) {
    for (size_t i = 0; i < kStepCount; ++i) {
      const HostStep step = kSteps[i];
      int got = static_cast<int>(DosError(step, row.error));
      // Only the list step asks IsHostFailure, and this tests both of its answers: ENOENT must
      // give false to turn into 0, while EIO must give true to keep its 57. Deleting with ENOENT
      // skips this and stays 53.
      if (step == HostStep::kList && !IsHostFailure(row.error)) got = 0;
      // EXPECT rather than ASSERT, so one run reports every wrong cell.
      EXPECT_EQ(got, row.dos[i])
          << strerrorname_np(row.error) << " at " << kStepNames[i];
    }
  }
}

}  // namespace
