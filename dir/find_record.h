// The 43-byte block in which DOS returns each entry a directory search finds
// and keeps the state of the search between steps. Integers little-endian.
// The fields keep the names the system's documentation gives them, which the
// module DIR and its tests use, rather than a record's snake_case.
#ifndef QFIX_DIR_FIND_RECORD_H_
#define QFIX_DIR_FIND_RECORD_H_

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct FindRecord {
  uint8_t SearchState[21];  // DOS's own; find-first writes it, find-next
                            // reads and updates it; never written here
  uint8_t FileAttr;
  uint16_t FileTime;
  uint16_t FileDate;
  uint32_t FileSize;
  char FileName[13];  // NAME.EXT, a NUL, and whatever stood behind it
};
#pragma pack(pop)

static_assert(sizeof(FindRecord) == 43, "DOS defines the block as 43 bytes");
static_assert(offsetof(FindRecord, FileAttr) == 21, "attribute at 21");
static_assert(offsetof(FindRecord, FileTime) == 22, "time at 22");
static_assert(offsetof(FindRecord, FileDate) == 24, "date at 24");
static_assert(offsetof(FindRecord, FileSize) == 26, "size at 26");
static_assert(offsetof(FindRecord, FileName) == 30, "name at 30");

#endif  // QFIX_DIR_FIND_RECORD_H_
