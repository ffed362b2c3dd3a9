// INTRUDE.COM: a command interpreter for QFIX.COM (COMSPEC) that stands
// where a second writer of the temporary file can stand on DOS, between
// QFIX.COM's last line and its check after the copy. It takes the tail
// "/C copy SOURCE DEST>nul" and, by the first letter of DEST's name:
//   E  empties SOURCE and writes another file's lines into it, then copies
//   A  appends a line behind the run's, then copies
//   S  changes one byte, the length the same, then copies
//   L  copies, then writes another file's lines into SOURCE (too late to
//      matter)
//   G  removes DEST and copies nothing (as a COPY short of memory does)
//   X  writes another file's lines into SOURCE and removes DEST
//   R  copies another file's lines into DEST and makes it read-only, so
//      that its old bytes cannot be put back
//   N  copies, then removes SENT.TO beside DEST, as a gateway that sends
//      a message whose turn has not come yet
// and any other letter just copies. Ends with 0; 6 when the tail is not of
// that form.
#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"

namespace {

constexpr uint16_t kPathSize = 80;
const char kOtherLines[] = "f29@example.org\r\nf29b@example.org\r\n";

void WriteOtherLines(const char* path) {
  const DosResult f = DosCreate(path, 0);
  if (f.carry) DosExit(7);
  DosWrite(f.ax, kOtherLines, sizeof kOtherLines - 1);
  DosClose(f.ax);
}

// Opens `path` for reading and writing at `position` (0xFFFFFFFF: its end).
uint16_t OpenAt(const char* path, uint32_t position) {
  const DosResult f = DosOpen(path, 2);
  if (f.carry) DosExit(7);
  uint32_t at = 0;
  if (position == 0xFFFFFFFF) {
    DosSeek(f.ax, 2, 0, &at);
  } else {
    DosSeek(f.ax, 0, position, &at);
  }
  return f.ax;
}

void Copy(const char* from, const char* to) {
  const DosResult source = DosOpen(from, 0);
  const DosResult dest = DosCreate(to, 0);
  if (source.carry || dest.carry) DosExit(7);
  char buffer[256];
  for (;;) {
    const DosResult got = DosRead(source.ax, buffer, sizeof buffer);
    if (got.carry || got.ax == 0) break;
    DosWrite(dest.ax, buffer, got.ax);
  }
  DosClose(dest.ax);
  DosClose(source.ax);
}

// 43h/01h: sets the attributes of `path`.
void SetAttributes(const char* path, uint16_t attributes) {
  uint16_t ax = 0x4301;
  asm volatile("int $0x21"
               : "+a"(ax)
               : "c"(attributes),
                 "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(path)))
               : "cc", "memory");
}

}  // namespace

extern "C" [[noreturn]] void StartWithoutMemory() { DosExit(5); }

extern "C" [[noreturn]] void DosMain() {
  // The command tail at PSP:80h: a count, then the text.
  const uint16_t psp = ProgramSegment();
  char tail[128];
  const uint16_t count = FarRead8(psp, 0x80);
  for (uint16_t i = 0; i < count; ++i) {
    tail[i] = static_cast<char>(FarRead8(psp, static_cast<uint16_t>(0x81 + i)));
  }
  uint16_t at = 0;
  while (at < count && tail[at] == ' ') ++at;
  if (at + 3 > count || tail[at] != '/' || tail[at + 1] != 'C') DosExit(6);
  at = static_cast<uint16_t>(at + 3);
  CopyPaths paths;
  char source[kPathSize];
  char dest[kPathSize];
  if (!SplitCopyCommand(tail + at, static_cast<uint16_t>(count - at), &paths) ||
      !CopyAsciiz(tail + at + paths.source_start, paths.source_length, source,
                  kPathSize) ||
      !CopyAsciiz(tail + at + paths.dest_start, paths.dest_length, dest,
                  kPathSize)) {
    DosExit(6);
  }
  const char letter = dest[DirectoryPartLength(dest, AsciizLength(dest))];
  switch (letter) {
    case 'E':
      WriteOtherLines(source);
      Copy(source, dest);
      break;
    case 'A': {
      const uint16_t f = OpenAt(source, 0xFFFFFFFF);
      DosWrite(f, "x\r\n", 3);
      DosClose(f);
      Copy(source, dest);
      break;
    }
    case 'S': {
      const uint16_t f = OpenAt(source, 0);
      DosWrite(f, "#", 1);
      DosClose(f);
      Copy(source, dest);
      break;
    }
    case 'L':
      Copy(source, dest);
      WriteOtherLines(source);
      break;
    case 'G':
      DosDelete(dest);
      break;
    case 'X':
      WriteOtherLines(source);
      DosDelete(dest);
      break;
    case 'R':
      WriteOtherLines(dest);
      SetAttributes(dest, 0x01);
      break;
    case 'N': {
      Copy(source, dest);
      char sent[kPathSize];
      const uint16_t dir = DirectoryPartLength(dest, AsciizLength(dest));
      static const char kSent[] = "SENT.TO";
      if (!CopyAsciiz(dest, dir, sent, kPathSize) ||
          !CopyAsciiz(kSent, sizeof kSent - 1, sent + dir,
                      static_cast<uint16_t>(kPathSize - dir))) {
        DosExit(6);
      }
      DosDelete(sent);
      break;
    }
    default:
      Copy(source, dest);
      break;
  }
  DosExit(0);
}
