// LOWMEM.COM: runs D:\QFIX.COM with only about 40 KiB of memory free, less
// than the 64 KiB segment it needs: it takes all the rest for itself
// first. Ends with QFIX.COM's exit status.
#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"

namespace {

constexpr uint16_t kLeftFree = 0x0A00;  // paragraphs: 40 KiB

uint16_t OffsetOf(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// 48h: allocates `paragraphs`; the largest free block in *largest when
// that fails.
DosResult Allocate(uint16_t paragraphs, uint16_t* largest) {
  uint16_t ax = 0x4800;
  uint16_t bx = paragraphs;
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(ax), "+b"(bx)
               :
               : "cc", "memory");
  *largest = bx;
  return DosResult{ax, carry};
}

// 49h: frees the block at `segment`.
void Free(uint16_t segment) {
  uint16_t ax = 0x4900;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w1, %%es\n\t"
      "int $0x21\n\t"
      "popw %%es"
      : "+a"(ax)
      : "d"(segment)
      : "cc", "memory");
}

// 4Dh: the exit status of the child that ended last.
uint8_t ChildStatus() {
  uint16_t ax = 0x4D00;
  asm volatile("int $0x21" : "+a"(ax) : : "cc");
  return Low(ax);
}

}  // namespace

extern "C" [[noreturn]] void StartWithoutMemory() { DosExit(5); }

extern "C" [[noreturn]] void DosMain() {
  const uint16_t psp = ProgramSegment();
  uint16_t largest = 0;
  if (DosResize(psp, kProgramParagraphs, &largest).carry) DosExit(2);
  Allocate(0xFFFF, &largest);
  if (largest <= kLeftFree) DosExit(3);
  const DosResult hog = Allocate(largest - kLeftFree, &largest);
  if (hog.carry) DosExit(3);

  char tail[2] = {0, '\r'};
  struct __attribute__((packed)) {
    uint16_t environment, tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment, fcb2_offset, fcb2_segment;
  } block{0, OffsetOf(tail), psp, 0x5C, psp, 0x6C, psp};
  const uint32_t result = DosExecRaw("D:\\QFIX.COM", &block);
  Free(hog.ax);
  if ((result >> 16) != 0) DosExit(4);
  DosExit(ChildStatus());
}
