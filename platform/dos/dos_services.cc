// Each routine issues one interrupt. Registers that a service changes are
// outputs or saved around the call; DOS leaves the upper halves of the
// 32-bit registers alone. Segment registers other than FS are restored
// before the asm block ends: the compiler relies on DS = ES = SS.
#include "platform/dos/dos_services.h"

namespace {

// Keeps the low 16 bits of a pointer for DX, which is the whole address because the program lives
// in one 64 KiB segment.
uint16_t Offset(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

uint16_t DosGetVersion() {
  uint16_t ax = 0x3000;
  uint16_t bx = 0;
  uint16_t cx = 0;
  // 30h also answers in BX and CX. Both are named as outputs so that the compiler does not count
  // on their old values. DOS 2.10 gives AX = 0A02h: major 2 in AL, minor 10 in AH.
  asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "+c"(cx) : : "cc");
  return ax;
}

uint8_t DosGetBreak() {
  uint16_t ax = 0x3300;
  uint16_t dx = 0;
  asm volatile("int $0x21" : "+a"(ax), "+d"(dx) : : "cc");
  return static_cast<uint8_t>(dx);
}

void DosSetBreak(uint8_t on) {
  uint16_t ax = 0x3301;
  uint16_t dx = on;
  asm volatile("int $0x21" : "+a"(ax), "+d"(dx) : : "cc");
}

Vector DosGetVector(uint8_t number) {
  uint16_t ax = static_cast<uint16_t>(0x3500 | number);
  uint16_t bx;
  uint16_t es;
  // DOS answers in ES:BX, so the new ES is moved to DX before the old one is popped.
  asm volatile(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %2\n\t"
      "popw %%es"
      : "+a"(ax), "=b"(bx), "=d"(es)
      :
      : "cc");
  return Vector{bx, es};
}

void DosSetVector(uint8_t number, Vector vector) {
  uint16_t ax = static_cast<uint16_t>(0x2500 | number);
  // Offset and segment are in registers before DS changes, because a memory operand read after
  // that would come from the wrong segment.
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w2, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      : "+a"(ax)
      : "d"(vector.offset), "b"(vector.segment)
      : "cc", "memory");
}

DosResult DosDeviceInfo(uint16_t handle) {
  uint16_t ax = 0x4400;
  uint16_t dx = 0;
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(ax), "+d"(dx)
               : "b"(handle)
               : "cc");
  // DOS puts the information word in DX but an error code in AX. Folding them into one field lets
  // callers test carry and then read `ax` either way.
  return DosResult{carry ? ax : dx, carry};
}

// The block's segment travels through DX into ES. BX goes in as the size wanted and is copied to
// *largest whatever the outcome, so the start can ask for FFFFh paragraphs (1 MiB less 16 bytes)
// and learn from the refusal what it can have.
DosResult DosResize(uint16_t segment, uint16_t paragraphs, uint16_t* largest) {
  uint16_t ax = 0x4A00;
  uint16_t bx = paragraphs;
  bool carry;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w3, %%es\n\t"
      "int $0x21\n\t"
      "popw %%es"
      : "=@ccc"(carry), "+a"(ax), "+b"(bx)
      : "d"(segment)
      : "cc", "memory");
  *largest = bx;
  return DosResult{ax, carry};
}

// An existing file of that name is cut to length 0. The "memory" clobber makes the compiler store
// the path's bytes before the interrupt reads them.
DosResult DosCreate(const char* path, uint16_t attributes) {
  uint16_t ax = 0x3C00;
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(ax)
               : "c"(attributes), "d"(Offset(path))
               : "cc", "memory");
  return DosResult{ax, carry};
}

DosResult DosOpen(const char* path, uint8_t mode) {
  uint16_t ax = static_cast<uint16_t>(0x3D00 | mode);
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(ax)
               : "d"(Offset(path))
               : "cc", "memory");
  return DosResult{ax, carry};
}

DosResult DosClose(uint16_t handle) {
  uint16_t ax = 0x3E00;
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(ax)
               : "b"(handle)
               : "cc", "memory");
  return DosResult{ax, carry};
}

// On success AX is the count of bytes read: less than `size` near the end of a file, 0 at the end.
// The "memory" clobber tells the compiler that the buffer has changed.
DosResult DosRead(uint16_t handle, void* buffer, uint16_t size) {
  uint16_t ax = 0x3F00;
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(ax)
               : "b"(handle), "c"(size), "d"(Offset(buffer))
               : "cc", "memory");
  return DosResult{ax, carry};
}

// A full disk shows as carry clear with AX below `size`, so callers have to compare the count as
// well as test carry.
DosResult DosWrite(uint16_t handle, const void* buffer, uint16_t size) {
  uint16_t ax = 0x4000;
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(ax)
               : "b"(handle), "c"(size), "d"(Offset(buffer))
               : "cc", "memory");
  return DosResult{ax, carry};
}

DosResult DosDelete(const char* path) {
  uint16_t ax = 0x4100;
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(ax)
               : "d"(Offset(path))
               : "cc", "memory");
  return DosResult{ax, carry};
}

DosResult DosSeek(uint16_t handle, uint8_t method, uint32_t distance,
                  uint32_t* position) {
  uint16_t ax = static_cast<uint16_t>(0x4200 | method);
  // The distance goes in as CX:DX and the position comes back as DX:AX. 00012345h is split into CX
  // = 0001h and DX = 2345h. After a failure AX is an error code, so *position means nothing until
  // carry has been tested.
  uint16_t cx = static_cast<uint16_t>(distance >> 16);
  uint16_t dx = static_cast<uint16_t>(distance);
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(ax), "+c"(cx), "+d"(dx)
               : "b"(handle)
               : "cc");
  *position = (static_cast<uint32_t>(dx) << 16) | ax;
  return DosResult{ax, carry};
}

DosResult DosGetFileTime(uint16_t handle, uint16_t* date, uint16_t* time) {
  uint16_t ax = 0x5700;
  uint16_t cx = 0;
  uint16_t dx = 0;
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(ax), "+c"(cx), "+d"(dx)
               : "b"(handle)
               : "cc");
  *date = dx;
  *time = cx;
  return DosResult{ax, carry};
}

DosClock DosGetClock() {
  uint16_t ax = 0x2A00;
  uint16_t cx = 0;
  uint16_t dx = 0;
  asm volatile("int $0x21" : "+a"(ax), "+c"(cx), "+d"(dx) : : "cc");
  // The date has to be taken out here, since the second call overwrites CX and DX. DX = 0C1Fh is
  // month 12, day 31.
  DosClock clock{
      cx, static_cast<uint8_t>(dx >> 8), static_cast<uint8_t>(dx), 0, 0, 0};
  // AX is loaded anew because 2Ah left the day of the week in AL.
  ax = 0x2C00;
  asm volatile("int $0x21" : "+a"(ax), "+c"(cx), "+d"(dx) : : "cc");
  clock.hours = static_cast<uint8_t>(cx >> 8);
  clock.minutes = static_cast<uint8_t>(cx);
  clock.seconds = static_cast<uint8_t>(dx >> 8);
  return clock;
}

DosResult DosGetAttributes(const char* path) {
  uint16_t ax = 0x4300;
  uint16_t cx = 0;
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(ax), "+c"(cx)
               : "d"(Offset(path))
               : "cc", "memory");
  return DosResult{carry ? ax : cx, carry};
}

// DOS keeps this address and writes to it in later searches, so the area must outlive them.
void DosSetTransferArea(void* area) {
  uint16_t ax = 0x1A00;
  asm volatile("int $0x21" : "+a"(ax) : "d"(Offset(area)) : "cc", "memory");
}

DosResult DosFindFirst(const char* path, uint16_t attributes) {
  uint16_t ax = 0x4E00;
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(ax)
               : "c"(attributes), "d"(Offset(path))
               : "cc", "memory");
  return DosResult{ax, carry};
}

// Takes no argument because the search's state lies in the transfer area that DosFindFirst filled.
// That area must stay unchanged between the calls.
DosResult DosFindNext() {
  uint16_t ax = 0x4F00;
  bool carry;
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax) : : "cc", "memory");
  return DosResult{ax, carry};
}

uint16_t DosExtendedError() {
  // 59h destroys CL, DX, SI, DI, BP, DS and ES besides its results.
  uint16_t ax = 0x5900;
  // 59h requires BX = 0 on entry.
  uint16_t bx = 0;
  uint16_t cx, dx, si, di;
  // EBP may be the compiler's frame pointer and so cannot be listed as clobbered; it is pushed
  // instead.
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "+a"(ax), "+b"(bx), "=c"(cx), "=d"(dx), "=S"(si), "=D"(di)
      :
      : "cc", "memory");
  return ax;
}

void DosDiskReset() {
  uint16_t ax = 0x0D00;
  asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
}

void DosDirectOutput(char c) {
  uint16_t ax = 0x0600;
  // The cast keeps a character from 80h up from spreading its sign into DH.
  uint16_t dx = static_cast<uint8_t>(c);
  asm volatile("int $0x21" : "+a"(ax), "+d"(dx) : : "cc");
}

uint8_t DosFlushAndReadKey() {
  // AH = 0Ch empties the buffer, then DOS runs the input function named in AL, 07h. An extended
  // key reads as 0, with its second byte left for the next read.
  uint16_t ax = 0x0C07;
  asm volatile("int $0x21" : "+a"(ax) : : "cc");
  return static_cast<uint8_t>(ax);
}

void DosExit(uint8_t status) {
  uint16_t ax = static_cast<uint16_t>(0x4C00 | status);
  asm volatile("int $0x21" : : "a"(ax) : "memory");
  __builtin_unreachable();
}

void DosExitVersion1() {
  // INT 20h ends the program whose PSP is at CS, which a .COM's always is.
  asm volatile("int $0x20" : : : "memory");
  __builtin_unreachable();
}

uint16_t ProgramSegment() {
  uint16_t cs;
  // Not volatile: CS stays the same for the whole run, so the compiler may reuse an earlier
  // result.
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

uint16_t DataSegment() {
  uint16_t ds;
  asm("movw %%ds, %0" : "=r"(ds));
  return ds;
}

uint8_t FarRead8(uint16_t segment, uint16_t offset) {
  uint8_t value;
  // FS is left changed, as each far routine loads it anew. The offset is widened without sign
  // because the address uses a 32-bit register, which must stay within 0..FFFFh. The result may
  // share a register with an input, being written last.
  asm volatile(
      "movw %w1, %%fs\n\t"
      "movb %%fs:(%2), %0"
      : "=q"(value)
      : "r"(segment), "r"(static_cast<uint32_t>(offset))
      : "memory");
  return value;
}

// Both bytes must lie inside the segment, so `offset` is at most FFFEh.
uint16_t FarRead16(uint16_t segment, uint16_t offset) {
  uint16_t value;
  asm volatile(
      "movw %w1, %%fs\n\t"
      "movw %%fs:(%2), %0"
      : "=r"(value)
      : "r"(segment), "r"(static_cast<uint32_t>(offset))
      : "memory");
  return value;
}

void FarWrite16(uint16_t segment, uint16_t offset, uint16_t value) {
  asm volatile(
      "movw %w0, %%fs\n\t"
      "movw %w2, %%fs:(%1)"
      :
      : "r"(segment), "r"(static_cast<uint32_t>(offset)), "r"(value)
      : "memory");
}

uint16_t BiosGetCursor(uint8_t page) {
  uint16_t ax = 0x0300;
  uint16_t bx = static_cast<uint16_t>(page << 8);
  uint16_t cx, dx;
  asm volatile(
      "pushl %%ebp\n\t"
      "int $0x10\n\t"
      "popl %%ebp"
      : "+a"(ax), "+b"(bx), "=c"(cx), "=d"(dx)
      :
      : "cc");
  // Row and column come packed: 184Fh is row 24, column 79. The cursor's shape in CX is dropped.
  return dx;
}

void BiosSetCursor(uint8_t page, uint8_t row, uint8_t column) {
  uint16_t ax = 0x0200;
  uint16_t bx = static_cast<uint16_t>(page << 8);
  uint16_t dx = static_cast<uint16_t>((row << 8) | column);
  asm volatile(
      "pushl %%ebp\n\t"
      "int $0x10\n\t"
      "popl %%ebp"
      : "+a"(ax), "+b"(bx), "+d"(dx)
      :
      : "cc");
}

void BiosScrollUp(uint8_t last_row, uint8_t last_column, uint8_t attribute) {
  // Some BIOSes lose BP and DS in this service: both are saved.
  uint16_t ax = 0x0601;
  uint16_t bx = static_cast<uint16_t>(attribute << 8);
  uint16_t cx = 0;
  uint16_t dx = static_cast<uint16_t>((last_row << 8) | last_column);
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "int $0x10\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
      :
      : "cc", "memory");
}

void BiosTeletype(uint8_t page, char c) {
  // Without the inner cast a character such as E9h would extend to FFE9h and overwrite the 0Eh in
  // AH.
  uint16_t ax = static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c));
  uint16_t bx = static_cast<uint16_t>((page << 8) | 0x07);
  asm volatile(
      "pushl %%ebp\n\t"
      "int $0x10\n\t"
      "popl %%ebp"
      : "+a"(ax), "+b"(bx)
      :
      : "cc");
}
