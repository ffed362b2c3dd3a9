// The lines on standard error (handle 2, which a ">" on the command line
// does not take) of what the pass passed over or left.
#include "platform/queue_notes.h"

#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"

namespace {

void Say(const char* text, uint16_t length) { DosWrite(2, text, length); }

template <uint16_t N>
void Say(const char (&text)[N]) {
  Say(text, N - 1);
}

void SayNumber(uint32_t value) {
  char digits[10];
  Say(digits, FormatDecimal(value, digits));
}

}  // namespace

void TellGone(Text path) {
  Say("qfix: ");
  Say(path.data, path.length);
  Say(": gone before its turn (sent meanwhile): passed over\r\n");
}

void TellFilesLeft(uint32_t left, uint32_t taken, LeftBecause why) {
  dos_state.files_left = true;
  Say("qfix: ");
  SayNumber(left);
  if (left == 1) {
    Say(" queued file");
  } else {
    Say(" queued files");
  }
  if (why == LeftBecause::kFirstCount) {
    Say(" left for the next run: this run took ");
    SayNumber(taken);
    Say(", as many as were queued at its start\r\n");
  } else {
    Say(" left out: a run takes at most ");
    SayNumber(taken);
    Say("\r\n");
  }
}
