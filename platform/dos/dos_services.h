// The DOS and BIOS services the DOS backend uses, one small routine each.
// Each issues its interrupt with the registers the service reads and writes
// named in full; nothing else is computed here (see dos_logic.h).
//
// Pointers are offsets into the program's one segment (CS = DS = ES = SS);
// a service that takes DS:DX or ES:BX gets the low 16 bits of the pointer.
#ifndef QFIX_PLATFORM_DOS_DOS_SERVICES_H_
#define QFIX_PLATFORM_DOS_DOS_SERVICES_H_

#include <cstdint>

// What most services give back: AX and the carry flag (set on failure, AX
// then holding the DOS error code).
struct DosResult {
  uint16_t ax;
  bool carry;
};

// 30h: AL = major version (0 under DOS 1.x), AH = minor.
uint16_t DosGetVersion();

// 33h/00h and 33h/01h: extended break checking, 0 off, 1 on.
uint8_t DosGetBreak();
void DosSetBreak(uint8_t on);

// 35h and 25h: the vector of an interrupt.
struct Vector {
  uint16_t offset;
  uint16_t segment;
};
Vector DosGetVector(uint8_t number);
void DosSetVector(uint8_t number, Vector vector);

// 44h/00h: the device information word of a handle (in AX on success).
DosResult DosDeviceInfo(uint16_t handle);

// 4Ah: resizes the block at `segment` to `paragraphs`. On failure AX is the
// error and *largest the largest size the block could have.
DosResult DosResize(uint16_t segment, uint16_t paragraphs, uint16_t* largest);

// File services on ASCIIZ paths and handles.
DosResult DosCreate(const char* path, uint16_t attributes);              // 3Ch
DosResult DosOpen(const char* path, uint8_t mode);                       // 3Dh
DosResult DosClose(uint16_t handle);                                     // 3Eh
DosResult DosRead(uint16_t handle, void* buffer, uint16_t size);         // 3Fh
DosResult DosWrite(uint16_t handle, const void* buffer, uint16_t size);  // 40h
DosResult DosDelete(const char* path);                                   // 41h
// 42h: moves the pointer by `distance` from `method` (0 start, 2 end); the
// new position in *position.
DosResult DosSeek(uint16_t handle, uint8_t method, uint32_t distance,
                  uint32_t* position);
// 43h/00h: the attributes of a path, in AX on success.
DosResult DosGetAttributes(const char* path);

// 5700h: the date and time of the file open as `handle`, packed as DOS
// keeps them (dos_logic.h).
DosResult DosGetFileTime(uint16_t handle, uint16_t* date, uint16_t* time);

// 2Ah and 2Ch: the clock's date (CX the year, DH the month, DL the day) and
// time (CH the hours, CL the minutes, DH the seconds, DL hundredths).
struct DosClock {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hours;
  uint8_t minutes;
  uint8_t seconds;
};
DosClock DosGetClock();

// 1Ah, 4Eh, 4Fh: the transfer area and the directory search.
void DosSetTransferArea(void* area);
DosResult DosFindFirst(const char* path, uint16_t attributes);
DosResult DosFindNext();

// 59h (DOS 3.0 and later): the extended error code of the last failure.
uint16_t DosExtendedError();

// 0Dh: writes out and forgets the disk buffers.
void DosDiskReset();

// 06h: writes one character (not FFh) to standard output; no break check.
void DosDirectOutput(char c);

// 0Ch with 07h: empties the keyboard buffer, then waits for a key and reads
// it without echo and without a break check.
uint8_t DosFlushAndReadKey();

// 4Ch: ends the process with `status`. 20h: the end under DOS 1.x.
[[noreturn]] void DosExit(uint8_t status);
[[noreturn]] void DosExitVersion1();

// 4B00h: runs the program `path` with the parameter block `block` and waits
// for it. Carry and the error code as usual. Written in asm (start.S): EXEC
// destroys every register, on DOS 2.x SS:SP too.
extern "C" uint32_t DosExecRaw(const char* path, void* block);

// The program's own segment (CS = DS = ES = SS = the PSP's segment): CS,
// and DS, the segment of the program's data.
uint16_t ProgramSegment();
uint16_t DataSegment();

// Bytes and words of memory outside the program's segment, through FS.
uint8_t FarRead8(uint16_t segment, uint16_t offset);
uint16_t FarRead16(uint16_t segment, uint16_t offset);
void FarWrite16(uint16_t segment, uint16_t offset, uint16_t value);

// INT 10h: cursor, scrolling and teletype output.
uint16_t BiosGetCursor(uint8_t page);  // 03h: DH = row, DL = column
void BiosSetCursor(uint8_t page, uint8_t row, uint8_t column);  // 02h
// 06h: scrolls the window rows 0..last_row, columns 0..last_column up by one
// line, filling the new line with spaces in `attribute`.
void BiosScrollUp(uint8_t last_row, uint8_t last_column, uint8_t attribute);
void BiosTeletype(uint8_t page, char c);  // 0Eh

#endif  // QFIX_PLATFORM_DOS_DOS_SERVICES_H_
