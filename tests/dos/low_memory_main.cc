// LOWMEM.COM KIB PROGRAM: runs PROGRAM (a path, such as D:\QFIX.COM) with
// only about KIB KiB of memory free (decimal): it takes all the rest for
// itself first. KIB followed by "P" (LOWMEM.COM 11025P ...) is a number of
// 16-byte paragraphs instead, to the paragraph. Ends with the program's exit status; 6 when the command
// tail is not of that form, 2 to 4 when the memory or the start failed.
#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"

namespace {

// The longest program path taken, with its NUL.
constexpr uint16_t kPathSize = 64;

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
  // The command tail at PSP:80h: a count, then the text.
  const uint8_t count = FarRead8(psp, 0x80);
  uint16_t at = 0;
  auto next = [&]() -> char {
    return at < count ? static_cast<char>(FarRead8(psp, 0x81 + at)) : '\r';
  };
  while (next() == ' ') ++at;
  uint32_t kib = 0;
  while (next() >= '0' && next() <= '9' && kib < 640 * 64) {
    kib = kib * 10 + static_cast<uint32_t>(next() - '0');
    ++at;
  }
  uint32_t paragraphs = kib * 64;
  if (next() == 'P' || next() == 'p') {
    paragraphs = kib;
    kib = (paragraphs + 63) / 64;
    ++at;
  }
  while (next() == ' ') ++at;
  char path[kPathSize];
  uint16_t length = 0;
  while (next() != ' ' && next() != '\r' && length + 1 < kPathSize) {
    path[length++] = next();
    ++at;
  }
  path[length] = '\0';
  if (kib == 0 || kib >= 640 || length == 0) DosExit(6);
  const uint16_t left_free = static_cast<uint16_t>(paragraphs);

  uint16_t largest = 0;
  if (DosResize(psp, kProgramParagraphs, &largest).carry) DosExit(2);
  Allocate(0xFFFF, &largest);
  if (largest <= left_free) DosExit(3);
  const DosResult hog = Allocate(largest - left_free, &largest);
  if (hog.carry) DosExit(3);

  char tail[2] = {0, '\r'};
  struct __attribute__((packed)) {
    uint16_t environment, tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment, fcb2_offset, fcb2_segment;
  } block{0, OffsetOf(tail), psp, 0x5C, psp, 0x6C, psp};
  const uint32_t result = DosExecRaw(path, &block);
  Free(hog.ax);
  if ((result >> 16) != 0) DosExit(4);
  DosExit(ChildStatus());
}
