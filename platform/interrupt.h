// The software-interrupt call: register values in, the registers after the
// interrupt out. On DOS it issues the interrupt; elsewhere the platform
// answers the DOS services its callers use (INT 21h: 1Ah set disk transfer
// area, 4Eh find first, 4Fh find next).
#ifndef QFIX_PLATFORM_INTERRUPT_H_
#define QFIX_PLATFORM_INTERRUPT_H_

#include <cstdint>

struct Registers {
  uint16_t ax, bx, cx, dx, si, di, ds, es;
  bool carry;  // the carry flag after the interrupt
};

void CallInterrupt(uint8_t number, Registers* regs);

// A segment:offset pair naming a byte of the program's memory, as DOS
// services take and return addresses.
struct FarAddress {
  uint16_t segment;
  uint16_t offset;
};

// The address of an object of the program, for a register pair such as
// DS:DX. The object must stay where it is while DOS uses the address.
FarAddress AddressOf(const void* object);

#endif  // QFIX_PLATFORM_INTERRUPT_H_
