// CRITTEST.COM: QFIX.COM's backend with a start of its own that raises a
// critical error (INT 24h, as DOS would) or a processor fault, so that
// DOSBox, which never raises INT 24h itself, runs the real handlers. The
// first character of the command tail picks the case:
//   A  disk not ready          B  write-protected disk
//   C  character device not ready   D  printer out of paper
//   L  disk not ready, then the directory search of the module DIR
//   Z  divide error (INT 00h)  O  overflow (INT 04h)
// For INT 24h it prints "action N" (what the handler told DOS), then ends
// the run as a service wrapper would after the call.
#include "dir/dir.h"
#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"
#include "platform/fatal.h"

namespace {

// A device driver's header: the attribute word at offset 4.
struct DeviceHeader {
  uint16_t next_offset, next_segment, attributes, strategy, interrupt;
  char name[8];
};
DeviceHeader block_device{0xFFFF, 0xFFFF, 0x0000, 0, 0, {}};
DeviceHeader character_device{0xFFFF, 0xFFFF, 0x8000, 0, 0, {}};
NameTable names;

// INT 24h as DOS issues it: AH the flags, AL the drive, DI the kind,
// BP:SI the driver's header. Returns the action in AL.
uint8_t RaiseCriticalError(uint16_t ax, uint16_t di,
                           const DeviceHeader* header) {
  uint16_t a = ax;
  asm volatile(
      "pushl %%ebp\n\t"
      "movw %%cs, %%bp\n\t"
      "int $0x24\n\t"
      "popl %%ebp"
      : "+a"(a)
      : "D"(di), "S"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(header)))
      : "cc", "memory");
  return Low(a);
}

void Put(const char* text) {
  while (*text != '\0') DosDirectOutput(*text++);
}

__attribute__((noinline)) void DivideByZero() {
  asm volatile(
      "xorw %%dx, %%dx\n\t"
      "movw $1, %%ax\n\t"
      "xorw %%cx, %%cx\n\t"
      "divw %%cx"
      :
      :
      : "ax", "cx", "dx", "cc");
}

__attribute__((noinline)) void Overflow() {
  asm volatile(
      "movb $0x7F, %%al\n\t"
      "addb $1, %%al\n\t"
      "into"
      :
      :
      : "ax", "cc");
}

}  // namespace

extern "C" [[noreturn]] void StartWithoutMemory() { DosExit(5); }

extern "C" [[noreturn]] void DosMain() {
  dos_state.version = DosGetVersion();
  dos_state.saved_divide = DosGetVector(0x00);
  dos_state.saved_overflow = DosGetVector(0x04);
  dos_state.saved_critical = DosGetVector(0x24);
  dos_state.user_break = DosGetBreak();
  TakeOverSettings();

  // The command tail at PSP:80h: a count, then the text.
  const uint16_t psp = ProgramSegment();
  char which = ' ';
  for (uint16_t i = 0; i < FarRead8(psp, 0x80) && which == ' '; ++i) {
    which = static_cast<char>(FarRead8(psp, static_cast<uint16_t>(0x81 + i)));
  }
  uint8_t action = 0xFF;
  switch (which) {
    case 'A':  // reading drive C: (AL 2), Fail, Retry and Ignore allowed
      action = RaiseCriticalError(0x3802, 0x0002, &block_device);
      break;
    case 'B':  // writing drive C:
      action = RaiseCriticalError(0x3902, 0x0000, &block_device);
      break;
    case 'C':
      action = RaiseCriticalError(0xB800, 0x0002, &character_device);
      break;
    case 'D':
      action = RaiseCriticalError(0xB900, 0x0009, &character_device);
      break;
    case 'L': {
      action = RaiseCriticalError(0x3802, 0x0002, &block_device);
      Put("action ");
      DosDirectOutput(static_cast<char>('0' + (action & 0x0F)));
      Put("\r\n");
      uint16_t count = 0;
      const uint16_t attr = 16;
      ListFiles(Literal("\\*.*"), names, attr, count);
      break;
    }
    case 'Z':
      DivideByZero();
      break;
    case 'O':
      Overflow();
      break;
  }
  Put("action ");
  DosDirectOutput(static_cast<char>('0' + (action & 0x0F)));
  Put("\r\n");
  CheckCriticalError(__builtin_return_address(0));
  EndRun();
}
