// The reading and writing rules of text files, over the host's raw file
// operations (platform/host.h). The same code serves every host.
#include "platform/text_file.h"

#include "platform/fatal.h"
#include "platform/host.h"

#ifndef QFIX_FILE_BUFFERS
#define QFIX_FILE_BUFFERS 2  // the recipient file and the temporary file
#endif

namespace {

constexpr uint16_t kBufferSize = 512;
constexpr char kCtrlZ = 0x1A;
constexpr uint16_t kAppendLook = 128;  // how far back append looks for Ctrl-Z
// A line holds at most one character fewer than a text may.
constexpr uint16_t kLineMax = kTextMax - 1;

}  // namespace

struct TextFile {
  bool in_use;
  bool writing;
  bool at_ctrl_z;  // a Ctrl-Z was met: the file ends here for good
  // The last line read ended at the end of the file with neither a CR nor
  // a LF as its last byte.
  bool unended;
  HostHandle handle;
  uint32_t base;  // where in the file `buffer` begins
  uint16_t pos;   // next byte of `buffer` to read
  uint16_t fill;  // bytes in `buffer`
  // The first NUL or Ctrl-Z of `buffer` at or behind `pos` (`fill` when
  // there is none), found once for each stretch of the buffer.
  uint16_t special;
  char buffer[kBufferSize];
};

namespace {

TextFile files[QFIX_FILE_BUFFERS];

TextFile* TakeSlot(const void* site) {
  for (TextFile& f : files) {
    if (!f.in_use) return &f;
  }
  FatalError(ErrorCode::kOutOfMemory, site);
}

TextFile* Open(Text path, OpenPurpose purpose, bool absent_ok,
               const void* site) {
  TextFile* f = TakeSlot(site);
  HostHandle handle =
      absent_ok ? HostOpenIfPresent(path, site) : HostOpen(path, purpose, site);
  if (handle == kNoHostHandle) return nullptr;
  f->in_use = true;
  f->writing = purpose != OpenPurpose::kRead;
  f->at_ctrl_z = false;
  f->unended = false;
  f->handle = handle;
  f->base = 0;
  f->pos = 0;
  f->fill = 0;
  f->special = 0;
  if (purpose == OpenPurpose::kAppend) {
    const uint32_t end = HostSize(handle, site);
    const uint32_t from = end > kAppendLook ? end - kAppendLook : 0;
    uint32_t write_at = end;
    uint32_t pointer = 0;  // where the file pointer stands
    if (from < end) {
      HostSeek(handle, from, site);
      const uint16_t got =
          HostRead(handle, f->buffer, static_cast<uint16_t>(end - from), site);
      pointer = from + got;
      const char* ctrl_z = FindByte(f->buffer, got, kCtrlZ);
      if (ctrl_z != nullptr) {
        write_at = from + static_cast<uint32_t>(ctrl_z - f->buffer);
      }
    }
    // Having read to the end, the pointer already stands where the text
    // goes, unless a Ctrl-Z was met.
    if (pointer != write_at) HostSeek(handle, write_at, site);
    // What stood behind the Ctrl-Z is no part of the text: cut it off.
    if (write_at != end) HostTruncate(handle, site);
  }
  return f;
}

// The first NUL or Ctrl-Z of the buffer at or behind `from`, or `fill`.
uint16_t NextSpecial(const TextFile* f, uint16_t from) {
  const uint16_t length = static_cast<uint16_t>(f->fill - from);
  const char* at = f->buffer + from;
  const char* ctrl_z = FindByte(at, length, kCtrlZ);
  const uint16_t before = ctrl_z ? static_cast<uint16_t>(ctrl_z - at) : length;
  const char* nul = FindByte(at, before, '\0');
  return static_cast<uint16_t>(from + (nul ? nul - at : before));
}

// The next buffer of the file, raw; false at the end of the file.
bool NextBuffer(TextFile* f, const void* site) {
  f->base += f->fill;
  f->pos = 0;
  f->fill = HostRead(f->handle, f->buffer, kBufferSize, site);
  return f->fill > 0;
}

// The next byte without consuming it, or -1 at the end of the file.
int Peek(TextFile* f, const void* site) {
  if (f->at_ctrl_z) return -1;
  if (f->pos == f->fill) {
    const bool more = NextBuffer(f, site);
    f->special = NextSpecial(f, 0);
    if (!more) return -1;
  }
  char c = f->buffer[f->pos];
  if (c == kCtrlZ) {
    f->at_ctrl_z = true;
    return -1;
  }
  return static_cast<unsigned char>(c);
}

void Flush(TextFile* f, const void* site) {
  if (f->fill > 0) {
    uint16_t n = f->fill;
    f->fill = 0;
    HostWrite(f->handle, f->buffer, n, site);
  }
}

// Puts `length` bytes into the file's buffer, which goes out whenever it
// is full.
void Put(TextFile* f, const char* bytes, uint16_t length, const void* site) {
  while (length > 0) {
    if (f->fill == kBufferSize) Flush(f, site);
    const uint16_t room = static_cast<uint16_t>(kBufferSize - f->fill);
    const uint16_t n = length < room ? length : room;
    __builtin_memcpy(f->buffer + f->fill, bytes, n);
    f->fill = static_cast<uint16_t>(f->fill + n);
    bytes += n;
    length = static_cast<uint16_t>(length - n);
  }
}

}  // namespace

__attribute__((noinline)) TextFile* OpenForReading(Text path) {
  return Open(path, OpenPurpose::kRead, false, __builtin_return_address(0));
}

__attribute__((noinline)) TextFile* OpenIfPresent(Text path) {
  return Open(path, OpenPurpose::kRead, true, __builtin_return_address(0));
}

__attribute__((noinline)) TextFile* OpenForWriting(Text path) {
  return Open(path, OpenPurpose::kCreate, false, __builtin_return_address(0));
}

__attribute__((noinline)) TextFile* OpenForAppending(Text path) {
  return Open(path, OpenPurpose::kAppend, false, __builtin_return_address(0));
}

__attribute__((noinline)) void CloseFile(TextFile* file) {
  const void* site = __builtin_return_address(0);
  if (file->writing) Flush(file, site);
  // The slot is free once the handle is gone, whether or not the close
  // succeeded: the end of the run must not close it a second time.
  file->in_use = false;
  HostClose(file->handle, site);
}

__attribute__((noinline)) bool AtEndOfFile(TextFile* file) {
  return Peek(file, __builtin_return_address(0)) < 0;
}

// A CR ends the line and takes a LF right behind it along; NULs are
// dropped; a Ctrl-Z ends the file. Every other byte, a LF included, is part
// of the line: the runs between those bytes go into it whole.
__attribute__((noinline)) Text ReadLine(TextFile* file) {
  const void* site = __builtin_return_address(0);
  TextBuilder line(kLineMax, site);
  char last = '\n';  // the last byte taken, NULs included
  while (Peek(file, site) >= 0) {
    const char* at = file->buffer + file->pos;
    if (file->special < file->pos) file->special = NextSpecial(file, file->pos);
    const uint16_t before = static_cast<uint16_t>(file->special - file->pos);
    const char* cr = FindByte(at, before, '\r');
    const uint16_t run = cr ? static_cast<uint16_t>(cr - at) : before;
    line.AppendRun(at, run);
    file->pos = static_cast<uint16_t>(file->pos + run);
    if (cr != nullptr) {
      ++file->pos;
      if (Peek(file, site) == '\n') ++file->pos;
      return line.Finish();
    }
    if (run > 0) last = at[run - 1];
    // A NUL is dropped; a Ctrl-Z or the buffer's end is Peek's to see.
    if (file->pos < file->fill && file->buffer[file->pos] == '\0') {
      ++file->pos;
      last = '\0';
    }
  }
  file->unended = !file->at_ctrl_z && last != '\n';
  return line.Finish();
}

__attribute__((noinline)) bool StillBeingWritten(TextFile* file) {
  return file->unended &&
         HostChangedLately(file->handle, __builtin_return_address(0));
}

__attribute__((noinline)) bool KeepTextBehindEnd(TextFile* file, Text path) {
  const void* site = __builtin_return_address(0);
  if (!file->at_ctrl_z) return false;
  const uint32_t mark = file->base + file->pos;
  // Only Ctrl-Z characters to the end is no text.
  uint16_t i = file->pos;
  for (;;) {
    while (i < file->fill && file->buffer[i] == kCtrlZ) ++i;
    if (i < file->fill) break;
    if (!NextBuffer(file, site)) return false;
    i = 0;
  }
  if (mark < file->base) {
    HostSeek(file->handle, mark, site);
    file->base = mark;
    file->fill = 0;
    NextBuffer(file, site);
  } else {
    file->pos = static_cast<uint16_t>(mark - file->base);
  }
  const HostHandle out = HostOpen(path, OpenPurpose::kAppend, site);
  do {
    HostAppend(out, file->buffer + file->pos,
               static_cast<uint16_t>(file->fill - file->pos), site);
  } while (NextBuffer(file, site));
  HostClose(out, site);
  return true;
}

__attribute__((noinline)) void WriteLine(TextFile* file, Text text) {
  const void* site = __builtin_return_address(0);
  Put(file, text.data, text.length, site);
  Put(file, "\r\n", 2, site);
}

void CloseAllFiles() {
  for (TextFile& f : files) {
    if (!f.in_use) continue;
    f.in_use = false;
    if (f.writing && f.fill > 0) {
      // Best effort: the run is ending and has nothing left to report with.
      HostWriteQuietly(f.handle, f.buffer, f.fill);
    }
    HostCloseQuietly(f.handle);
  }
}
