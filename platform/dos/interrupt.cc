// The software-interrupt call, issuing the real interrupt.
#include "platform/interrupt.h"

#include <cstddef>

#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"

// start.S reads and writes the record at these offsets.
static_assert(offsetof(Registers, ax) == 0 && offsetof(Registers, bx) == 2 &&
                  offsetof(Registers, cx) == 4 &&
                  offsetof(Registers, dx) == 6 &&
                  offsetof(Registers, si) == 8 &&
                  offsetof(Registers, di) == 10 &&
                  offsetof(Registers, ds) == 12 &&
                  offsetof(Registers, es) == 14 &&
                  offsetof(Registers, carry) == 16,
              "register record layout");

extern "C" void InterruptRaw(uint32_t number, Registers* regs);

namespace {

constexpr uint8_t kDos = 0x21;
constexpr uint8_t kSetTransferArea = 0x1A;
constexpr uint8_t kFindFirst = 0x4E;
constexpr uint8_t kFindNext = 0x4F;

// The transfer area last set through this call, when it lies in the
// program's segment.
char* transfer_area = nullptr;

// After a find-first: whether DOS found the directory of the path at DS:DX,
// for the run's end, which tells a missing outbox from an empty one. Error
// 3 is "path not found"; "file not found" and "no more files" mean the
// directory is there.
void NoteSearchDirectory(const Registers& regs, const char* path) {
  dos_state.search_dir_missing = regs.carry && regs.ax == kDosPathNotFound;
  uint16_t length = 0;
  while (path[length] != '\0' && length < kSearchDirSize) ++length;
  length = DirectoryPartLength(path, length);
  for (uint16_t i = 0; i < length; ++i) dos_state.search_dir[i] = path[i];
  dos_state.search_dir_length = static_cast<uint8_t>(length);
}

}  // namespace

__attribute__((noinline)) void CallInterrupt(uint8_t number, Registers* regs) {
  const uint8_t service = High(regs->ax);
  if (number == kDos && service == kSetTransferArea) {
    transfer_area = regs->ds == ProgramSegment()
                        ? reinterpret_cast<char*>(uintptr_t{regs->dx})
                        : nullptr;
  }
  // A search step must leave the bytes behind the name's NUL as they were,
  // as DOS does; DOSBox writes the whole name field.
  const bool search = number == kDos && transfer_area != nullptr &&
                      (service == kFindFirst || service == kFindNext);
  char before[kFindNameSize];
  if (search) {
    for (uint16_t i = 0; i < kFindNameSize; ++i) {
      before[i] = transfer_area[kFindNameOffset + i];
    }
  }
  const bool find_first =
      number == kDos && service == kFindFirst && regs->ds == ProgramSegment();
  const char* path = reinterpret_cast<const char*>(uintptr_t{regs->dx});
  InterruptRaw(number, regs);
  if (find_first) NoteSearchDirectory(*regs, path);
  if (search && !regs->carry) {
    KeepBehindNul(transfer_area + kFindNameOffset, before);
  }
  // A critical error DOS raised during the call ends the run here, at the
  // caller's site.
  CheckCriticalError(__builtin_return_address(0));
}

FarAddress AddressOf(const void* object) {
  return SplitAddress(DataSegment(), reinterpret_cast<uintptr_t>(object));
}
