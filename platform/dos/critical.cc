// Critical errors (INT 24h). The handler only notes what DOS reported and
// tells DOS to fail the call (or, on DOS 2.x, to ignore the error); the
// service wrapper that made the call then ends the run with the report.
#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"
#include "platform/fatal.h"

namespace {

struct CriticalNote {
  bool pending;
  uint8_t ah;
  uint8_t kind;  // the low byte of DI
  uint16_t device_attributes;
};

CriticalNote note;

// The offset of a code address in the program's segment.
uint16_t OffsetOf(const void* site) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(site));
}

}  // namespace

// Runs inside INT 24h on the handler's own stack (start.S): no DOS call.
// Returns the action for DOS. The first error of a call is the one
// reported.
extern "C" uint8_t CriticalErrorNoted(uint32_t ax, uint32_t di,
                                      uint32_t attributes) {
  if (!note.pending) {
    note.pending = true;
    note.ah = High(static_cast<uint16_t>(ax));
    note.kind = Low(static_cast<uint16_t>(di));
    note.device_attributes = static_cast<uint16_t>(attributes);
  }
  return CriticalAction(High(static_cast<uint16_t>(ax)), dos_state.version);
}

bool CriticalErrorPending() { return note.pending; }

void ForgetCriticalError() { note.pending = false; }

void CheckCriticalError(const void* site) {
  if (!note.pending) return;
  note.pending = false;
  if (note.kind == kCriticalWriteProtect) DosDiskReset();
  EndWithReport(CriticalErrorCode(note.ah, note.kind, note.device_attributes),
                ProgramSegment(), OffsetOf(site));
}

// INT 00h and INT 04h (start.S): `code` is 11 or 6, the location the
// faulting instruction's.
extern "C" [[noreturn]] void ArithmeticFault(uint32_t code, uint32_t segment,
                                             uint32_t offset) {
  EndWithReport(static_cast<ErrorCode>(code), static_cast<uint16_t>(segment),
                static_cast<uint16_t>(offset));
}
