/*
 * Finds the command interpreter's path through the program's environment and, once per run, tests
 * whether memory can hold that interpreter. The test reads the file's header and size and derives
 * the paragraphs needed. A failed probe returns silently; only a computed shortage ends the run.
 */
#include "platform/dos/interpreter.h"

#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"
#include "platform/fatal.h"

namespace {

constexpr uint16_t kEnvironmentSegment = 0x2C;  // in the PSP
constexpr uint16_t kEnvironmentMax = 32768;     // DOS's limit of a block

// The program's environment block and the bytes it may hold, from the
// paragraph DOS keeps in front of it; 0 when it has none.
uint16_t Environment(uint16_t* limit) {
  const uint16_t env = FarRead16(ProgramSegment(), kEnvironmentSegment);
  *limit = 0;
  if (env == 0) return 0;
  // Widened before multiplying: 4096 paragraphs are 65536 bytes, which 16 bits would turn into 0;
  // the cap then gives 32768.
  uint32_t size = static_cast<uint32_t>(FarRead16(env - 1, 3)) * 16;
  *limit =
      static_cast<uint16_t>(size > kEnvironmentMax ? kEnvironmentMax : size);
  return env;
}

bool checked = false;

}  // namespace

bool FindInterpreter(char* program) {
  uint16_t limit = 0;
  const uint16_t env = Environment(&limit);
  Comspec found = Comspec::kAbsent;
  if (env != 0) {
    auto byte_at = [env](uint16_t i) {
      return static_cast<char>(FarRead8(env, i));
    };
    found = FindComspec(byte_at, limit, program, kInterpreterPathSize);
  }
  if (found == Comspec::kAbsent) {
    static const char kDefault[] = "\\COMMAND.COM";
    CopyAsciiz(kDefault, sizeof(kDefault) - 1, program, kInterpreterPathSize);
  }
  return found != Comspec::kUnusable;
}

__attribute__((noinline)) void CheckRoomForInterpreter(const void* site) {
  if (checked) return;
  // Set before the probe, so an early return also uses up the one check.
  checked = true;
  char program[kInterpreterPathSize];
  if (!FindInterpreter(program)) return;
  const DosResult opened = DosOpen(program, 0);
  uint8_t header[kExeHeaderSize] = {};
  // Carry starts set, so a failed open leaves by the same return as a failed read.
  DosResult got{0, true};
  uint32_t size = 0;
  if (!opened.carry) {
    got = DosRead(opened.ax, header, sizeof header);
    if (DosSeek(opened.ax, 2, 0, &size).carry) got.carry = true;
    DosClose(opened.ax);
  }
  // Noted, then cleared, so that a critical error raised by this probe does not stay pending for
  // later calls.
  const bool critical = CriticalErrorPending();
  ForgetCriticalError();
  if (got.carry || critical) return;
  uint16_t limit = 0;
  const uint16_t env = Environment(&limit);
  auto byte_at = [env](uint16_t i) {
    return static_cast<char>(FarRead8(env, i));
  };
  const uint32_t need = InterpreterParagraphs(
      header, got.ax, size,
      EnvironmentCopyBytes(env == 0 ? 0 : EnvironmentLength(byte_at, limit),
                           AsciizLength(program), Low(dos_state.version)));
  if (ParagraphsToGive(dos_state.block_paragraphs) < need) {
    FatalError(ErrorCode::kOutOfMemory, site);
  }
}
