// Files through DOS handles, and the string space, for the shared platform
// code.
#include "platform/host.h"

#include "platform/dos/dos_logic.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"
#include "platform/dos/interpreter.h"
#include "platform/dos/temp_account.h"
#include "platform/fatal.h"

extern "C" char __string_space_start[];
extern "C" char __string_space_end[];

namespace {

// DOS takes paths of at most 64 characters behind the drive; room for more
// costs nothing here.
constexpr uint16_t kPathSize = 128;
constexpr uint8_t kReadOnly = 0x00;   // compatibility mode, read access
constexpr uint8_t kReadWrite = 0x02;  // compatibility mode, read and write
constexpr uint8_t kFromStart = 0;
constexpr uint8_t kFromCurrent = 1;
constexpr uint8_t kFromEnd = 2;

uint8_t DosMajor() { return Low(dos_state.version); }

// The extended error of the call that just failed, on DOS 3.0 and later;
// asked before any other call replaces it.
uint16_t ExtendedError() { return DosMajor() >= 3 ? DosExtendedError() : 0; }

[[noreturn]] void Fail(const FailureMapping& mapping, uint16_t extended,
                       const void* site) {
  if (mapping.kind == FileFailure::kRefused) {
    FatalError(RefusalError(DosMajor(), extended), site);
  }
  FatalError(mapping.code, site);
}

// A path as DOS takes it; one too long for the buffer is a path DOS could
// not find.
bool ToAsciiz(Text path, char* out) {
  return CopyAsciiz(path.data, path.length, out, kPathSize);
}

// Closes a handle whose open a critical error struck, keeping that error.
void CloseCaught(uint16_t handle) { DosClose(handle); }

HostHandle Create(const char* path, const void* site) {
  const DosResult created = DosCreate(path, 0);
  if (!created.carry && CriticalErrorPending()) CloseCaught(created.ax);
  CheckCriticalError(site);
  if (!created.carry) return created.ax;
  const uint16_t extended = ExtendedError();
  bool exists = false;
  if (created.ax == kDosAccessDenied) {
    exists = !DosGetAttributes(path).carry;
    CheckCriticalError(site);
  }
  Fail(MapCreateError(created.ax, exists), extended, site);
}

}  // namespace

char* StringSpaceStorage(uint32_t* size) {
  *size = static_cast<uint32_t>(__string_space_end - __string_space_start);
  return __string_space_start;
}

namespace {

// The open of HostOpen, before the account notes it. With `absent_ok`, a
// file to be read that DOS does not find (error 2 alone: no file by that
// name in a directory that is there) gives kNoHostHandle; every other
// failure keeps its report, 4 (no free handle) among them.
HostHandle OpenPath(Text text, OpenPurpose purpose, bool absent_ok,
                    const void* site) {
  char path[kPathSize];
  if (!ToAsciiz(text, path)) {
    Fail(purpose == OpenPurpose::kRead
             ? MapOpenForReadError(kDosPathNotFound)
             : MapCreateError(kDosPathNotFound, false),
         0, site);
  }
  if (purpose == OpenPurpose::kCreate) return Create(path, site);
  const DosResult opened =
      DosOpen(path, purpose == OpenPurpose::kRead ? kReadOnly : kReadWrite);
  if (!opened.carry && CriticalErrorPending()) CloseCaught(opened.ax);
  CheckCriticalError(site);
  if (!opened.carry) return opened.ax;
  if (purpose == OpenPurpose::kAppend && opened.ax == kDosFileNotFound) {
    return Create(path, site);
  }
  if (absent_ok && opened.ax == kDosFileNotFound) return kNoHostHandle;
  const uint16_t extended = ExtendedError();
  Fail(purpose == OpenPurpose::kRead ? MapOpenForReadError(opened.ax)
                                     : MapOpenForAppendError(opened.ax),
       extended, site);
}

}  // namespace

HostHandle HostOpen(Text text, OpenPurpose purpose, const void* site) {
  // The first emptying of the temporary file: the pass is about to log a
  // file that only the interpreter's copy can rewrite.
  if (purpose == OpenPurpose::kCreate) CheckRoomForInterpreter(site);
  const HostHandle handle = OpenPath(text, purpose, false, site);
  AccountOpen(static_cast<uint16_t>(handle), purpose);
  return handle;
}

HostHandle HostOpenIfPresent(Text text, const void* site) {
  const HostHandle handle = OpenPath(text, OpenPurpose::kRead, true, site);
  if (handle != kNoHostHandle) {
    AccountOpen(static_cast<uint16_t>(handle), OpenPurpose::kRead);
  }
  return handle;
}

uint16_t HostRead(HostHandle handle, char* buffer, uint16_t size,
                  const void* site) {
  const DosResult read = DosRead(static_cast<uint16_t>(handle), buffer, size);
  CheckCriticalError(site);
  if (read.carry) Fail(MapHandleError(read.ax), ExtendedError(), site);
  return read.ax;
}

void HostWrite(HostHandle handle, const char* buffer, uint16_t size,
               const void* site) {
  const DosResult written =
      DosWrite(static_cast<uint16_t>(handle), buffer, size);
  if (!written.carry) {
    AccountWrite(static_cast<uint16_t>(handle), buffer, written.ax);
  }
  CheckCriticalError(site);
  if (written.carry) Fail(MapHandleError(written.ax), ExtendedError(), site);
  if (written.ax < size) FatalError(ErrorCode::kDiskFull, site);
}

void HostAppend(HostHandle handle, const char* buffer, uint16_t size,
                const void* site) {
  uint32_t at = 0;
  const DosResult moved =
      DosSeek(static_cast<uint16_t>(handle), kFromEnd, 0, &at);
  CheckCriticalError(site);
  if (moved.carry) Fail(MapHandleError(moved.ax), ExtendedError(), site);
  HostWrite(handle, buffer, size, site);
}

uint32_t HostSeek(HostHandle handle, uint32_t position, const void* site) {
  uint32_t at = 0;
  const DosResult moved =
      DosSeek(static_cast<uint16_t>(handle), kFromStart, position, &at);
  CheckCriticalError(site);
  if (moved.carry) Fail(MapHandleError(moved.ax), ExtendedError(), site);
  return at;
}

uint32_t HostSize(HostHandle handle, const void* site) {
  const uint16_t h = static_cast<uint16_t>(handle);
  uint32_t here = 0;
  uint32_t end = 0;
  DosResult moved = DosSeek(h, kFromCurrent, 0, &here);
  if (!moved.carry) moved = DosSeek(h, kFromEnd, 0, &end);
  if (!moved.carry) moved = DosSeek(h, kFromStart, here, &here);
  CheckCriticalError(site);
  if (moved.carry) Fail(MapHandleError(moved.ax), ExtendedError(), site);
  return end;
}

void HostTruncate(HostHandle handle, const void* site) {
  // A write of 0 bytes cuts the file at the file pointer.
  const DosResult cut = DosWrite(static_cast<uint16_t>(handle), nullptr, 0);
  CheckCriticalError(site);
  if (cut.carry) Fail(MapHandleError(cut.ax), ExtendedError(), site);
}

bool HostChangedLately(HostHandle handle, const void* site) {
  uint16_t date = 0;
  uint16_t time = 0;
  const DosResult got =
      DosGetFileTime(static_cast<uint16_t>(handle), &date, &time);
  CheckCriticalError(site);
  if (got.carry) Fail(MapHandleError(got.ax), ExtendedError(), site);
  const DosClock now = DosGetClock();
  return ChangedLately(date, time, PackDosDate(now.year, now.month, now.day),
                       PackDosTime(now.hours, now.minutes, now.seconds));
}

void HostClose(HostHandle handle, const void* site) {
  const uint16_t h = static_cast<uint16_t>(handle);
  const DosResult closed = DosClose(h);
  AccountClose(h);
  const uint16_t extended = closed.carry ? ExtendedError() : 0;
  // A close that a critical error failed may leave the handle open.
  if (CriticalErrorPending()) CloseCaught(h);
  CheckCriticalError(site);
  if (closed.carry) Fail(MapHandleError(closed.ax), extended, site);
}

void HostWriteQuietly(HostHandle handle, const char* buffer, uint16_t size) {
  DosWrite(static_cast<uint16_t>(handle), buffer, size);
  ForgetCriticalError();
}

void HostCloseQuietly(HostHandle handle) {
  DosClose(static_cast<uint16_t>(handle));
  AccountClose(static_cast<uint16_t>(handle));
  ForgetCriticalError();
}
