// The backend's state, and the settings the program takes over for the run.
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"

DosState dos_state;

extern "C" {
// The interrupt handlers' entry points (handlers.S).
void CriticalErrorEntry();
void DivideErrorEntry();
void OverflowEntry();
}

namespace {

Vector EntryVector(void (*entry)()) {
  return Vector{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry)),
                ProgramSegment()};
}

}  // namespace

void TakeOverSettings() {
  DosSetVector(0x00, EntryVector(DivideErrorEntry));
  DosSetVector(0x04, EntryVector(OverflowEntry));
  DosSetVector(0x24, EntryVector(CriticalErrorEntry));
  DosSetBreak(0);
  dos_state.taken_over = true;
}

void GiveBackSettings() {
  if (!dos_state.taken_over) return;
  DosSetVector(0x00, dos_state.saved_divide);
  DosSetVector(0x04, dos_state.saved_overflow);
  DosSetVector(0x24, dos_state.saved_critical);
  DosSetBreak(dos_state.user_break);
  dos_state.taken_over = false;
}
