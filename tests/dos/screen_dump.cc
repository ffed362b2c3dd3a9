// SCRDUMP.COM: runs D:\QFIX.COM with the output it was given (the screen,
// when the test does not redirect it), then writes the 80x25 text screen as
// it stands, character and attribute bytes, to C:\SCREEN.BIN. What the
// screen showed is then a file a test can read.
#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"

namespace {

constexpr uint16_t kScreenBytes = 80 * 25 * 2;
char screen[kScreenBytes];

uint16_t OffsetOf(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

extern "C" [[noreturn]] void DosMain() {
  const uint16_t psp = ProgramSegment();
  uint16_t largest = 0;
  // Room for the child: this program keeps its own 64 KiB.
  if (DosResize(psp, kProgramParagraphs, &largest).carry) DosExit(2);

  char tail[kTailSize];
  tail[0] = 0;
  tail[1] = '\r';
  struct __attribute__((packed)) {
    uint16_t environment, tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment, fcb2_offset, fcb2_segment;
  } block{0, OffsetOf(tail), psp, 0x5C, psp, 0x6C, psp};
  const uint32_t result = DosExecRaw("D:\\QFIX.COM", &block);
  if ((result >> 16) != 0) DosExit(3);

  for (uint16_t i = 0; i < kScreenBytes; i += 2) {
    const uint16_t cell = FarRead16(0xB800, i);
    screen[i] = static_cast<char>(Low(cell));
    screen[i + 1] = static_cast<char>(High(cell));
  }
  const DosResult file = DosCreate("C:\\SCREEN.BIN", 0);
  if (file.carry) DosExit(4);
  DosWrite(file.ax, screen, kScreenBytes);
  DosClose(file.ax);
  DosExit(0);
}
