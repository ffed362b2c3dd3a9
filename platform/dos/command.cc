// The command-interpreter call: EXEC (4B00h) of the program COMSPEC names.
#include "platform/command.h"

#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"
#include "platform/fatal.h"

namespace {

constexpr uint16_t kProgramSize = 128;
constexpr uint16_t kEnvironmentSegment = 0x2C;  // in the PSP
constexpr uint16_t kEnvironmentMax = 32768;     // DOS's limit of a block

#pragma pack(push, 1)
struct ExecBlock {
  uint16_t environment;  // 0: a copy of the program's own
  uint16_t tail_offset;
  uint16_t tail_segment;
  uint16_t fcb1_offset;  // PSP:5Ch and PSP:6Ch, as the program got them
  uint16_t fcb1_segment;
  uint16_t fcb2_offset;
  uint16_t fcb2_segment;
};
#pragma pack(pop)

// The interpreter's path from the environment block, else \COMMAND.COM;
// false when COMSPEC names nothing that could be started.
bool FindInterpreter(char* program) {
  const uint16_t psp = ProgramSegment();
  const uint16_t env = FarRead16(psp, kEnvironmentSegment);
  Comspec found = Comspec::kAbsent;
  if (env != 0) {
    // The block's size, from the paragraph DOS keeps in front of it.
    uint32_t limit = static_cast<uint32_t>(FarRead16(env - 1, 3)) * 16;
    if (limit > kEnvironmentMax) limit = kEnvironmentMax;
    auto byte_at = [env](uint16_t i) {
      return static_cast<char>(FarRead8(env, i));
    };
    found = FindComspec(byte_at, static_cast<uint16_t>(limit), program,
                        kProgramSize);
  }
  if (found == Comspec::kAbsent) {
    static const char kDefault[] = "\\COMMAND.COM";
    CopyAsciiz(kDefault, sizeof(kDefault) - 1, program, kProgramSize);
  }
  return found != Comspec::kUnusable;
}

uint16_t OffsetOf(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// The check after the copy back: the two files of "copy SOURCE DEST>nul",
// as ASCIIZ paths, and the destination as the command spells it.
constexpr uint16_t kPathSize = 80;
struct CopyCheck {
  char source[kPathSize];
  char dest[kPathSize];
  const char* dest_text;
  uint16_t dest_length;
};

// False when `command` is no copy of two paths that fit.
bool PrepareCheck(const char* command, uint16_t length, CopyCheck* check) {
  CopyPaths paths;
  check->dest_text = command;
  check->dest_length = 0;
  if (!SplitCopyCommand(command, length, &paths)) return false;
  check->dest_text = command + paths.dest_start;
  check->dest_length = paths.dest_length;
  return CopyAsciiz(command + paths.source_start, paths.source_length,
                    check->source, kPathSize) &&
         CopyAsciiz(check->dest_text, paths.dest_length, check->dest,
                    kPathSize);
}

// One file of the check, open for reading, with its size.
struct CheckedFile {
  uint16_t handle;
  bool open;
  uint32_t size;
};

bool OpenToCheck(const char* path, CheckedFile* f) {
  const DosResult opened = DosOpen(path, 0);
  f->open = !opened.carry;
  if (!f->open) return false;
  f->handle = opened.ax;
  uint32_t at = 0;
  return !DosSeek(f->handle, 2, 0, &f->size).carry &&
         !DosSeek(f->handle, 0, 0, &at).carry;
}

struct HandleReader {
  uint16_t handle;
  int32_t operator()(char* buffer, uint16_t count) const {
    const DosResult r = DosRead(handle, buffer, count);
    return r.carry ? -1 : r.ax;
  }
};

constexpr uint16_t kChunk = 256;

enum class CopyOutcome : uint8_t {
  kMade,     // DEST holds the bytes of SOURCE
  kNotMade,  // it does not, or that cannot be told
  kGone,     // DEST is no more: the interpreter removed it
};

// Whether the copy back was made. Anything that keeps it from telling (a
// file that cannot be opened or read, a critical error meanwhile) counts as
// a copy not made. Touches neither file.
__attribute__((noinline)) CopyOutcome CheckCopy(const CopyCheck& check) {
  CheckedFile source{0, false, 0};
  CheckedFile dest{0, false, 0};
  char a[kChunk];
  char b[kChunk];
  const bool same =
      OpenToCheck(check.source, &source) && OpenToCheck(check.dest, &dest) &&
      SameBytes(source.size, dest.size, HandleReader{source.handle},
                HandleReader{dest.handle}, a, b, kChunk);
  if (source.open) DosClose(source.handle);
  if (dest.open) DosClose(dest.handle);
  const DosResult there = DosGetAttributes(check.dest);
  const bool critical = CriticalErrorPending();
  ForgetCriticalError();
  if (same && !critical) return CopyOutcome::kMade;
  return there.carry && there.ax == kDosFileNotFound && !critical
             ? CopyOutcome::kGone
             : CopyOutcome::kNotMade;
}

// Writes the bytes of SOURCE into DEST, made anew: for a recipient file
// that the interpreter removed and did not write again, so that its lines
// live on in it rather than only in the temporary file, which the pass
// deletes next. False when a step fails.
__attribute__((noinline)) bool WriteAgain(const CopyCheck& check) {
  const DosResult source = DosOpen(check.source, 0);
  if (source.carry) return false;
  const DosResult dest = DosCreate(check.dest, 0);
  bool ok = !dest.carry;
  char buffer[kChunk];
  while (ok) {
    const DosResult got = DosRead(source.ax, buffer, kChunk);
    if (got.carry || got.ax == 0) {
      ok = !got.carry;
      break;
    }
    const DosResult put = DosWrite(dest.ax, buffer, got.ax);
    ok = !put.carry && put.ax == got.ax;
  }
  if (!dest.carry) ok = !DosClose(dest.ax).carry && ok;
  DosClose(source.ax);
  ForgetCriticalError();
  return ok;
}

void WriteToStandardError(const char* text, uint16_t length) {
  DosWrite(2, text, length);
}

// One line on standard error (handle 2, which a ">" on the command line
// does not take) for the recipient file whose copy back failed: `what`
// tells what became of it.
void SayCopyFailed(const CopyCheck& check, const char* what,
                   uint16_t what_length) {
  static const char kHead[] = "qfix: ";
  WriteToStandardError(kHead, sizeof(kHead) - 1);
  WriteToStandardError(check.dest_text, check.dest_length);
  WriteToStandardError(what, what_length);
}

// After the interpreter has returned, before the temporary file is
// deleted: the interpreter tells nothing of a copy that failed (its
// message, if any, went to the screen), so the files are compared. A file
// left as it was gets its line; one that the interpreter removed is
// written again from the temporary file. Either way the run ends with
// errorlevel 2, and the pass goes on.
void CheckCopyBack(const char* command, uint16_t length) {
  CopyCheck check;
  if (!PrepareCheck(command, length, &check)) return;
  CopyOutcome outcome = CheckCopy(check);
  if (outcome == CopyOutcome::kMade) return;
  dos_state.copy_not_made = true;
  if (outcome == CopyOutcome::kGone && WriteAgain(check) &&
      CheckCopy(check) == CopyOutcome::kMade) {
    static const char kWritten[] =
        ": the copy back failed and removed it; written again from the "
        "temporary file\r\n";
    SayCopyFailed(check, kWritten, sizeof(kWritten) - 1);
    return;
  }
  static const char kGone[] = ": the copy back failed and removed it\r\n";
  static const char kLeft[] = ": not rewritten: the copy back failed\r\n";
  if (outcome == CopyOutcome::kGone) {
    SayCopyFailed(check, kGone, sizeof(kGone) - 1);
  } else {
    SayCopyFailed(check, kLeft, sizeof(kLeft) - 1);
  }
}

}  // namespace

__attribute__((noinline)) void RunCommand(Text command) {
  const void* site = __builtin_return_address(0);
  char tail[kTailSize];
  if (!BuildCommandTail(command.data, command.length, tail)) {
    FatalError(ErrorCode::kIllegalFunctionCall, site);
  }
  char program[kProgramSize];
  if (!FindInterpreter(program)) {
    FatalError(ErrorCode::kIllegalFunctionCall, site);
  }

  const uint16_t psp = ProgramSegment();
  ExecBlock block{0, OffsetOf(tail), psp, 0x5C, psp, 0x6C, psp};

  // The child gets the memory above the program's segment and the user's
  // own settings; the program takes both back when it returns.
  uint16_t largest = 0;
  DosResize(psp, kProgramParagraphs, &largest);
  GiveBackSettings();
  const uint32_t result = DosExecRaw(program, &block);
  TakeOverSettings();
  // A critical error in the child is the child's affair.
  ForgetCriticalError();
  if (DosResize(psp, dos_state.block_paragraphs, &largest).carry &&
      largest >= kProgramParagraphs) {
    // Something the child left behind holds part of the memory.
    DosResize(psp, largest, &largest);
  }

  if ((result >> 16) != 0) {
    const uint16_t error = static_cast<uint16_t>(result);
    FatalError(error == kDosNotEnoughMemory ? ErrorCode::kOutOfMemory
                                            : ErrorCode::kIllegalFunctionCall,
               site);
  }
  CheckCopyBack(command.data, command.length);
}
