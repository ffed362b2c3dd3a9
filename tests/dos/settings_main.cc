// SETTINGS.COM: shows what QFIX.COM does with the settings it takes over.
//
// Run as the parent, it switches extended break checking on, runs
// D:\QFIX.COM and then prints whether the break setting and the vectors of
// INT 00h, 04h and 24h are as they were. Run by QFIX.COM as its command
// interpreter (COMSPEC; its command tail then begins with /C) it prints the
// break setting it finds and whether those vectors are handed back or still
// point into QFIX.COM, its parent. Everything goes to standard output.
#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"

namespace {

constexpr uint8_t kVectors[] = {0x00, 0x04, 0x24};
constexpr uint16_t kParentPsp = 0x16;  // in the PSP

uint16_t OffsetOf(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

void Put(const char* text) {
  while (*text != '\0') DosDirectOutput(*text++);
}

void PutVectorName(uint8_t number) {
  Put(", INT ");
  DosDirectOutput("0123456789ABCDEF"[number >> 4]);
  DosDirectOutput("0123456789ABCDEF"[number & 0xF]);
  Put("h ");
}

void PutBreak() { Put(DosGetBreak() != 0 ? "break on" : "break off"); }

// 4Dh: the exit status of the child that ended last.
uint8_t ChildStatus() {
  uint16_t ax = 0x4D00;
  asm volatile("int $0x21" : "+a"(ax) : : "cc");
  return Low(ax);
}

[[noreturn]] void AsInterpreter(uint16_t psp) {
  const uint16_t parent = FarRead16(psp, kParentPsp);
  Put("child: ");
  PutBreak();
  for (uint8_t number : kVectors) {
    PutVectorName(number);
    Put(DosGetVector(number).segment == parent ? "still QFIX.COM's"
                                               : "handed back");
  }
  Put("\r\n");
  DosExit(0);
}

}  // namespace

extern "C" [[noreturn]] void StartWithoutMemory() { DosExit(5); }

extern "C" [[noreturn]] void DosMain() {
  const uint16_t psp = ProgramSegment();
  // The tail: a count at 80h, the text from 81h.
  const uint8_t count = FarRead8(psp, 0x80);
  for (uint16_t i = 0; i + 1 < count; ++i) {
    if (FarRead8(psp, static_cast<uint16_t>(0x81 + i)) == '/' &&
        FarRead8(psp, static_cast<uint16_t>(0x82 + i)) == 'C') {
      AsInterpreter(psp);
    }
    if (FarRead8(psp, static_cast<uint16_t>(0x81 + i)) != ' ') break;
  }

  uint16_t largest = 0;
  if (DosResize(psp, kProgramParagraphs, &largest).carry) DosExit(2);
  const uint8_t user_break = DosGetBreak();
  DosSetBreak(1);
  Vector before[3];
  for (int i = 0; i < 3; ++i) before[i] = DosGetVector(kVectors[i]);

  char tail[2] = {0, '\r'};
  struct __attribute__((packed)) {
    uint16_t environment, tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment, fcb2_offset, fcb2_segment;
  } block{0, OffsetOf(tail), psp, 0x5C, psp, 0x6C, psp};
  const uint32_t result = DosExecRaw("D:\\QFIX.COM", &block);
  if ((result >> 16) != 0) DosExit(4);

  Put("after: ");
  PutBreak();
  for (int i = 0; i < 3; ++i) {
    const Vector now = DosGetVector(kVectors[i]);
    PutVectorName(kVectors[i]);
    Put(now.segment == before[i].segment && now.offset == before[i].offset
            ? "as before"
            : "changed");
  }
  Put("\r\n");
  DosSetBreak(user_break);
  DosExit(ChildStatus());
}
