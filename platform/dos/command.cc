// The command-interpreter call: EXEC (4B00h) of the program COMSPEC names.
#include "platform/command.h"

#include "platform/dos/copy_check.h"
#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"
#include "platform/dos/interpreter.h"
#include "platform/fatal.h"

namespace {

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

uint16_t OffsetOf(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

__attribute__((noinline)) void RunCommand(Text command) {
  const void* site = __builtin_return_address(0);
  char tail[kTailSize];
  if (!BuildCommandTail(command.data, command.length, tail)) {
    FatalError(ErrorCode::kIllegalFunctionCall, site);
  }
  char program[kInterpreterPathSize];
  if (!FindInterpreter(program)) {
    FatalError(ErrorCode::kIllegalFunctionCall, site);
  }

  CopyCheck check;
  const bool checked = PrepareCheck(command.data, command.length, &check);
  if (checked && !BeforeCopy(&check)) return;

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
    if (checked) CopyNotRun(check);
    const uint16_t error = static_cast<uint16_t>(result);
    FatalError(error == kDosNotEnoughMemory ? ErrorCode::kOutOfMemory
                                            : ErrorCode::kIllegalFunctionCall,
               site);
  }
  if (checked) AfterCopy(check);
}
