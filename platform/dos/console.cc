// Console output: straight into text video memory when standard output is
// the console, through DOS handle 1 when it is redirected.
#include "platform/console.h"

#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"
#include "platform/log_account.h"

namespace {

constexpr uint16_t kStandardOutput = 1;
constexpr uint8_t kNormal = 0x07;  // light grey on black

// The BIOS data area (segment 40h).
constexpr uint16_t kBiosData = 0x40;
constexpr uint16_t kVideoMode = 0x49;
constexpr uint16_t kColumns = 0x4A;
constexpr uint16_t kPageStart = 0x4E;
constexpr uint16_t kActivePage = 0x62;
constexpr uint16_t kLastRow = 0x84;  // EGA and later; 0 before

// Notes the first write of the log that standard output did not take
// whole: refused, short (a full disk) or struck by a critical error.
bool TakenWhole(const DosResult& written, uint16_t size) {
  ErrorCode failure = ErrorCode::kDiskFull;
  if (CriticalErrorPending()) {
    failure = ErrorCode::kDeviceIoError;
  } else if (written.carry) {
    failure = ErrorCode::kPathFileAccessError;
  } else if (written.ax == size) {
    return true;
  }
  if (dos_state.log_failure == 0) {
    dos_state.log_failure = static_cast<uint8_t>(failure);
  }
  return false;
}

// Redirected: NUL left out, CR and LF as CR LF, then CR LF; written in
// chunks. A write not taken whole goes in the log's account; the pass
// goes on.
void PrintRedirected(Text text) {
  constexpr uint16_t kChunk = 128;
  char chunk[kChunk];
  uint16_t fill = 0;
  bool whole = true;
  auto flush = [&chunk, &fill, &whole] {
    if (fill > 0) {
      whole = TakenWhole(DosWrite(kStandardOutput, chunk, fill), fill) && whole;
    }
    ForgetCriticalError();
    fill = 0;
  };
  for (uint16_t i = 0; i <= text.length; ++i) {
    // The position behind the text stands for its line end.
    const char c = i < text.length ? text.data[i] : '\n';
    if (c == '\0') continue;
    if (fill + 2 > kChunk) flush();
    if (c == '\r' || c == '\n') {
      chunk[fill++] = '\r';
      chunk[fill++] = '\n';
    } else {
      chunk[fill++] = c;
    }
  }
  flush();
  CountLogLine(whole);
}

// The screen: each character into the cell at the cursor in the normal
// attribute; a CR or LF in the text starts a new line, a NUL shows nothing.
// The BIOS moves the cursor and scrolls.
void PrintOnScreen(Text text) {
  const uint8_t mode = FarRead8(kBiosData, kVideoMode);
  const uint8_t page = FarRead8(kBiosData, kActivePage);
  const bool text_mode = mode <= 3 || mode == 7;
  if (!text_mode) {
    // Graphics modes have no character cells: the BIOS draws the text.
    for (uint16_t i = 0; i < text.length; ++i) {
      const char c = text.data[i];
      if (c == '\0') continue;
      if (c == '\r' || c == '\n') {
        BiosTeletype(page, '\r');
        BiosTeletype(page, '\n');
      } else {
        BiosTeletype(page, c);
      }
    }
    BiosTeletype(page, '\r');
    BiosTeletype(page, '\n');
    return;
  }
  const uint16_t video = mode == 7 ? 0xB000 : 0xB800;
  const uint8_t columns = FarRead8(kBiosData, kColumns);
  const uint8_t last_row = FarRead8(kBiosData, kLastRow);
  const uint8_t rows = last_row == 0 ? 25 : static_cast<uint8_t>(last_row + 1);
  const uint16_t page_start = FarRead16(kBiosData, kPageStart);
  const uint16_t position = BiosGetCursor(page);
  ScreenCursor cursor{High(position), Low(position)};
  auto scroll = [&] {
    BiosScrollUp(static_cast<uint8_t>(rows - 1),
                 static_cast<uint8_t>(columns - 1), kNormal);
  };
  for (uint16_t i = 0; i <= text.length; ++i) {
    const char c = i < text.length ? text.data[i] : '\n';
    if (c == '\0') continue;
    if (c == '\r' || c == '\n') {
      if (NewLine(&cursor, rows)) scroll();
      continue;
    }
    FarWrite16(video,
               CellOffset(page_start, cursor.row, cursor.column, columns),
               Pack(kNormal, static_cast<uint8_t>(c)));
    if (AdvanceCursor(&cursor, rows, columns)) scroll();
  }
  BiosSetCursor(page, cursor.row, cursor.column);
}

}  // namespace

void PrintLine(Text text) {
  if (dos_state.stdout_console) {
    PrintOnScreen(text);
    CountLogLine(true);
  } else {
    PrintRedirected(text);
  }
}
