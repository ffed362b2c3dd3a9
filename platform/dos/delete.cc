// Deleting the files that match a pattern: find-first and find-next over a
// transfer area of the backend's own, then 41h for each file found.
#include "platform/delete.h"

#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"
#include "platform/fatal.h"

namespace {

constexpr uint16_t kPathSize = 128;
constexpr uint16_t kOrdinaryFiles = 0;  // read-only and archive files too
constexpr uint16_t kNameOffset = 30;    // of the name in the transfer area
constexpr uint16_t kNameSize = 13;

// DOS's find record: 21 bytes of search state, then the entry found.
uint8_t transfer_area[43];

}  // namespace

__attribute__((noinline)) void DeleteFiles(Text pattern) {
  const void* site = __builtin_return_address(0);
  char path[kPathSize];
  if (!CopyAsciiz(pattern.data, pattern.length, path, kPathSize)) {
    FatalError(ErrorCode::kFileNotFound, site);
  }
  const uint16_t dir_length = DirectoryPartLength(pattern.data, pattern.length);

  DosSetTransferArea(transfer_area);
  DosResult found = DosFindFirst(path, kOrdinaryFiles);
  CheckCriticalError(site);
  if (found.carry) FatalError(ErrorCode::kFileNotFound, site);
  while (!found.carry) {
    // The directory part of the pattern, then the name found.
    char target[kPathSize];
    uint16_t n = 0;
    for (; n < dir_length; ++n) target[n] = path[n];
    const char* name =
        reinterpret_cast<const char*>(transfer_area) + kNameOffset;
    for (uint16_t i = 0; i < kNameSize && name[i] != '\0'; ++i) {
      if (n + 1 >= kPathSize) FatalError(ErrorCode::kFileNotFound, site);
      target[n++] = name[i];
    }
    target[n] = '\0';
    const DosResult deleted = DosDelete(target);
    CheckCriticalError(site);
    if (deleted.carry) FatalError(MapDeleteError(deleted.ax), site);
    found = DosFindNext();
    CheckCriticalError(site);
  }
}
