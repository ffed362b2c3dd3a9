// SCRDUMP.COM: runs D:\QFIX.COM with the output it was given (the screen,
// when the test does not redirect it), then writes the 80x25 text screen as
// it stands, character and attribute bytes, to C:\SCREEN.BIN. What the
// screen showed is then a file a test can read.
//
// With E in its command tail, standard error (handle 2) goes to C:\ERR.TXT
// (with E1 to E9, C:\ERR1.TXT and on) for QFIX.COM, and SCRDUMP.COM ends
// with QFIX.COM's exit status.
//
// With K in its command tail it types Enter for
// QFIX.COM while it runs: on every timer tick (INT 1Ch) at which the BIOS
// keyboard buffer is empty it puts the key there, so that a pause that
// first empties the buffer still gets its key.
#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"

// The timer-tick vector as it was, for the handler to chain to.
extern "C" Vector previous_tick;
Vector previous_tick;

// INT 1Ch: puts Enter (scan code 1Ch, character 0Dh) into an empty BIOS
// keyboard buffer (head at 40h:1Ah, tail at 40h:1Ch, buffer 1Eh to 3Dh).
extern "C" __attribute__((naked)) void TickEntry() {
  asm volatile(
      "pushw %ds\n\t"
      "pushw %ax\n\t"
      "pushw %bx\n\t"
      "movw $0x40, %ax\n\t"
      "movw %ax, %ds\n\t"
      "movw 0x1A, %ax\n\t"
      "cmpw 0x1C, %ax\n\t"
      "jne 1f\n\t"
      "movw 0x1C, %bx\n\t"
      "movw $0x1C0D, (%bx)\n\t"
      "addw $2, %bx\n\t"
      "cmpw $0x3E, %bx\n\t"
      "jb 2f\n\t"
      "movw $0x1E, %bx\n"
      "2:\n\t"
      "movw %bx, 0x1C\n"
      "1:\n\t"
      "popw %bx\n\t"
      "popw %ax\n\t"
      "popw %ds\n\t"
      "ljmpw *%cs:previous_tick");
}

namespace {

constexpr uint16_t kScreenBytes = 80 * 25 * 2;
char screen[kScreenBytes];

uint16_t OffsetOf(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// 46h: makes `to` a second handle of the file of `from`.
void ForceDuplicate(uint16_t from, uint16_t to) {
  uint16_t ax = 0x4600;
  asm volatile("int $0x21" : "+a"(ax) : "b"(from), "c"(to) : "cc", "memory");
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
  // Room for the child: this program keeps its own 64 KiB.
  if (DosResize(psp, kProgramParagraphs, &largest).carry) DosExit(2);

  char tail[kTailSize];
  tail[0] = 0;
  tail[1] = '\r';
  struct __attribute__((packed)) {
    uint16_t environment, tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment, fcb2_offset, fcb2_segment;
  } block{0, OffsetOf(tail), psp, 0x5C, psp, 0x6C, psp};
  bool type_keys = false;
  bool errors_to_file = false;
  char errors_path[] = "C:\\ERR.TXT\0";
  for (uint16_t i = 0; i < FarRead8(psp, 0x80); ++i) {
    const uint8_t c = FarRead8(psp, static_cast<uint16_t>(0x81 + i));
    const uint8_t next = FarRead8(psp, static_cast<uint16_t>(0x82 + i));
    type_keys = type_keys || c == 'K';
    if (c == 'E') {
      errors_to_file = true;
      // E1 to E9: C:\ERR1.TXT and on, for runs side by side.
      if (next >= '1' && next <= '9') {
        const char numbered[] = {
            'C', ':', '\\', 'E', 'R', 'R', static_cast<char>(next),
            '.', 'T', 'X',  'T', '\0'};
        for (uint16_t k = 0; k < sizeof numbered; ++k) {
          errors_path[k] = numbered[k];
        }
      }
    }
  }
  if (errors_to_file) {
    const DosResult errors = DosCreate(errors_path, 0);
    if (errors.carry) DosExit(4);
    ForceDuplicate(errors.ax, 2);
    DosClose(errors.ax);
  }
  if (type_keys) {
    previous_tick = DosGetVector(0x1C);
    DosSetVector(
        0x1C,
        Vector{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(TickEntry)),
               psp});
  }
  const uint32_t result = DosExecRaw("D:\\QFIX.COM", &block);
  if (type_keys) {
    DosSetVector(0x1C, previous_tick);
    // Keys not taken stay out of the shell's way.
    FarWrite16(0x40, 0x1C, FarRead16(0x40, 0x1A));
  }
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
  DosExit(errors_to_file ? ChildStatus() : 0);
}
