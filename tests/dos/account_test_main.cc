// ACCTEST.COM: QFIX.COM's backend with a start of its own that writes the
// temporary file as the pass does (emptied, then "a" and "b" appended, a
// line an open), then lets another writer change it, as another run on the
// same drive would between the last line and the copy, and asks for the
// copy back onto \VELDRANE\OUTBOX\A.TO. The first character of the command
// tail picks the other writer:
//   N  none          E  empties it and writes another file's lines
//   A  appends a line behind the run's    S  changes a byte, not the length
// Standard error (handle 2) goes to \ERR.TXT on the current drive; the
// run ends as the pass does, with its errorlevel.
#include "platform/command.h"
#include "platform/delete.h"
#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"
#include "platform/fatal.h"
#include "platform/text_file.h"

namespace {

constexpr Text kTemp = Literal("\\veldrane\\temp\\TEMPXR.to");
const char kTempPath[] = "\\veldrane\\temp\\TEMPXR.to";

// 46h: makes `to` a second handle of the file of `from`.
void ForceDuplicate(uint16_t from, uint16_t to) {
  uint16_t ax = 0x4600;
  asm volatile("int $0x21" : "+a"(ax) : "b"(from), "c"(to) : "cc", "memory");
}

void AppendLine(const char* line) {
  TextFile* temp = OpenForAppending(kTemp);
  WriteLine(temp, Text{line, AsciizLength(line)});
  CloseFile(temp);
}

// The other writer, straight through DOS.
void ChangeTemporaryFile(char how) {
  if (how == 'N') return;
  const DosResult f =
      how == 'E' ? DosCreate(kTempPath, 0) : DosOpen(kTempPath, 2);
  if (f.carry) DosExit(7);
  uint32_t at = 0;
  if (how == 'E') DosWrite(f.ax, "f29@example.org\r\n", 17);
  if (how == 'A') {
    DosSeek(f.ax, 2, 0, &at);
    DosWrite(f.ax, "x\r\n", 3);
  }
  if (how == 'S') DosWrite(f.ax, "#", 1);
  DosClose(f.ax);
}

}  // namespace

extern "C" [[noreturn]] void StartWithoutMemory() { DosExit(5); }

extern "C" [[noreturn]] void DosMain() {
  dos_state.version = DosGetVersion();
  // A .COM holds the largest block: the memory the interpreter is handed.
  uint16_t largest = 0;
  DosResize(ProgramSegment(), 0xFFFF, &largest);
  dos_state.block_paragraphs = largest;
  dos_state.saved_divide = DosGetVector(0x00);
  dos_state.saved_overflow = DosGetVector(0x04);
  dos_state.saved_critical = DosGetVector(0x24);
  dos_state.user_break = DosGetBreak();
  TakeOverSettings();

  const DosResult errors = DosCreate("\\ERR.TXT", 0);
  if (errors.carry) DosExit(7);
  ForceDuplicate(errors.ax, 2);
  DosClose(errors.ax);

  const uint16_t psp = ProgramSegment();
  const char how =
      FarRead8(psp, 0x80) > 1 ? static_cast<char>(FarRead8(psp, 0x82)) : 'N';
  CloseFile(OpenForWriting(kTemp));
  AppendLine("a");
  AppendLine("b");
  ChangeTemporaryFile(how);
  RunCommand(
      Literal("copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\A.TO>nul"));
  DeleteFiles(kTemp);
  EndRun();
}
