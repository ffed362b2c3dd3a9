// The start of the run on DOS: the checks and take-overs before the queue
// pass.
#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"
#include "platform/fatal.h"
#include "queue/queue_pass.h"

extern "C" {
// The constructors of statics, between two symbols of the linker script.
using Constructor = void (*)();
extern Constructor __init_array_start[];
extern Constructor __init_array_end[];
}

namespace {

// A start-up failure: CR LF, the text and CR LF, nothing more.
[[noreturn]] void StartFailure(const char* text) {
  DosDirectOutput('\r');
  DosDirectOutput('\n');
  while (*text != '\0') DosDirectOutput(*text++);
  DosDirectOutput('\r');
  DosDirectOutput('\n');
  DosExit(1);
}

// Takes the largest block DOS can give the program (a .COM has it already)
// and checks the memory chain on the way.
void TakeMemory() {
  const uint16_t psp = ProgramSegment();
  uint16_t largest = 0;
  DosResult probe = DosResize(psp, 0xFFFF, &largest);
  MemoryVerdict verdict;
  if (probe.carry && probe.ax != kDosNotEnoughMemory) {
    verdict = CheckStartMemory(true, probe.ax, 0);
  } else {
    if (!probe.carry) largest = 0xFFFF;
    uint16_t unused = 0;
    DosResult taken = DosResize(psp, largest, &unused);
    verdict = CheckStartMemory(taken.carry, taken.ax, largest);
  }
  switch (verdict) {
    case MemoryVerdict::kNone:
      break;
    case MemoryVerdict::kOutOfMemory:
      StartFailure("Out of memory");
    case MemoryVerdict::kArenaError:
      StartFailure("DOS memory-arena error");
    case MemoryVerdict::kHeapCorrupt:
      StartFailure("Far heap corrupt");
  }
  dos_state.block_paragraphs = largest;
}

// The version check at start, with its two endings.
void CheckDosVersion(uint16_t version) {
  switch (CheckVersion(version)) {
    case VersionVerdict::kSupported:
      break;
    case VersionVerdict::kTooOldSilent:
      DosExitVersion1();
    case VersionVerdict::kTooOldMessage:
      StartFailure("Requires DOS 2.10 or later");
  }
}

// The command tail: `QFIX /?` gets the usage, with the version that
// `qfix --version` names, on standard output, and errorlevel 0; any other
// tail but blanks a line naming its first word and the usage on standard
// error (handle 2), and the usage error's errorlevel, as `qfix` refuses an
// argument it does not take. Before anything is taken over or touched.
void AnswerCommandTail() {
  constexpr uint16_t kTail = 0x80;  // in the PSP: the length, the bytes
  const uint16_t psp = ProgramSegment();
  char tail[127];
  uint16_t length = FarRead8(psp, kTail);
  if (length > sizeof tail) length = sizeof tail;
  for (uint16_t i = 0; i < length; ++i) {
    tail[i] =
        static_cast<char>(FarRead8(psp, static_cast<uint16_t>(kTail + 1 + i)));
  }
  const TailReading reading = ReadCommandTail(tail, length);
  if (reading.asks == TailAsks::kRun) return;
  static const char kUsage[] = "Usage: QFIX [/?]\r\n";
  if (reading.asks == TailAsks::kUsageError) {
    static const char kHead[] = "qfix: not an argument QFIX takes: '";
    static const char kEnd[] = "'\r\n";
    DosWrite(2, kHead, sizeof kHead - 1);
    DosWrite(2, tail + reading.word_start, reading.word_length);
    DosWrite(2, kEnd, sizeof kEnd - 1);
    DosWrite(2, kUsage, sizeof kUsage - 1);
    DosExit(kErrorlevelUsage);
  }
  static const char kVersion[] = "qfix " QFIX_VERSION "\r\n";
  static const char kAbout[] =
      "Cuts the parenthesised comment out of every recipient line of the\r\n"
      "outbox \\VELDRANE\\OUTBOX\\*.TO on the current drive and logs each "
      "line,\r\n"
      "old and new; COMSPEC names the interpreter that copies them back.\r\n"
      "Errorlevel 0: done; 1: ended with a report; 2: a file was left as it\r\n"
      "was; 64: usage error; 66: no outbox; 74: the log not written whole.\r\n"
      "See QFIX.TXT.\r\n";
  DosWrite(1, kVersion, sizeof kVersion - 1);
  DosWrite(1, kUsage, sizeof kUsage - 1);
  DosWrite(1, kAbout, sizeof kAbout - 1);
  DosExit(0);
}

}  // namespace

// The start when DOS gave the program less than its 64 KiB (start.S): on
// DOS's stack, touching no static storage, which may lie beyond the block.
extern "C" [[noreturn]] void StartWithoutMemory() {
  CheckDosVersion(DosGetVersion());
  StartFailure("Out of memory");
}

extern "C" [[noreturn]] void DosMain() {
  for (Constructor* c = __init_array_start; c != __init_array_end; ++c) (*c)();

  dos_state.version = DosGetVersion();
  CheckDosVersion(dos_state.version);
  AnswerCommandTail();

  TakeMemory();

  const DosResult input = DosDeviceInfo(0);
  const DosResult output = DosDeviceInfo(1);
  dos_state.stdin_console = !input.carry && IsConsoleInput(input.ax);
  dos_state.stdout_console = !output.carry && IsConsoleOutput(output.ax);

  dos_state.saved_divide = DosGetVector(0x00);
  dos_state.saved_overflow = DosGetVector(0x04);
  dos_state.saved_critical = DosGetVector(0x24);
  dos_state.user_break = DosGetBreak();
  TakeOverSettings();

  QueuePass();
}
