#include "platform/dos/dos_logic.h"

FarAddress SplitAddress(uint16_t segment, uintptr_t pointer) {
  return FarAddress{segment, static_cast<uint16_t>(pointer & 0xFFFF)};
}

// AL carries the major and AH the minor number, the reverse of how a version reads. The minor
// number counts in hundredths, so 2.10 arrives as 0x0A02 and passes, while 2.00 arrives as 0x0002
// and gets the message.
VersionVerdict CheckVersion(uint16_t version_ax) {
  const uint8_t major = Low(version_ax);
  const uint8_t minor = High(version_ax);
  if (major == 0 || major == 1) return VersionVerdict::kTooOldSilent;
  if (major == 2 && minor < 10) return VersionVerdict::kTooOldMessage;
  return VersionVerdict::kSupported;
}

bool IsConsoleInput(uint16_t device_word) {
  return (device_word & 0x0080) != 0 && (device_word & 0x0001) != 0;
}

bool IsConsoleOutput(uint16_t device_word) {
  return (device_word & 0x0080) != 0 && (device_word & 0x0002) != 0;
}

MemoryVerdict CheckStartMemory(bool resize_failed, uint16_t error,
                               uint16_t paragraphs) {
  // The error code counts only when the resize failed. A resize that succeeds can still yield too
  // little, so the size is tested separately: 0x0FFF paragraphs is one short and gives
  // kOutOfMemory.
  if (resize_failed) {
    if (error == kDosArenaTrashed) return MemoryVerdict::kArenaError;
    if (error == kDosInvalidBlock) return MemoryVerdict::kHeapCorrupt;
    return MemoryVerdict::kOutOfMemory;
  }
  if (paragraphs < kProgramParagraphs) return MemoryVerdict::kOutOfMemory;
  return MemoryVerdict::kNone;
}

namespace {

constexpr uint32_t Paragraphs(uint32_t bytes) { return (bytes + 15) / 16; }

uint16_t HeaderWord(const uint8_t* bytes, uint16_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace

uint32_t InterpreterParagraphs(const uint8_t* header, uint16_t header_length,
                               uint32_t file_size, uint32_t environment_bytes) {
  constexpr uint32_t kPspParagraphs = 16;
  const bool exe = header_length >= kExeHeaderSize &&
                   ((header[0] == 'M' && header[1] == 'Z') ||
                    (header[0] == 'Z' && header[1] == 'M'));
  uint32_t image = Paragraphs(file_size);
  if (exe) {
    // Pages of 512 bytes, the last one holding `last` bytes (0: whole),
    // less the header's paragraphs; then the minimum extra allocation.
    const uint16_t last = HeaderWord(header, 2);
    const uint32_t bytes = static_cast<uint32_t>(HeaderWord(header, 4)) * 512 -
                           (last == 0 ? 0 : 512 - (last & 511));
    const uint32_t header_bytes =
        static_cast<uint32_t>(HeaderWord(header, 8)) * 16;
    image = (bytes > header_bytes ? Paragraphs(bytes - header_bytes) : 0) +
            HeaderWord(header, 10);
  }
  return Paragraphs(environment_bytes) + 1 + kPspParagraphs + image + 1 +
         kInterpreterMargin;
}

uint32_t EnvironmentCopyBytes(uint16_t used, uint16_t path_length,
                              uint8_t dos_major) {
  return used + (dos_major >= 3 ? 2u + path_length + 1u : 0u);
}

uint16_t ParagraphsToGive(uint16_t block_paragraphs) {
  return block_paragraphs > kProgramParagraphs
             ? static_cast<uint16_t>(block_paragraphs - kProgramParagraphs - 1)
             : 0;
}

ErrorCode RefusalError(uint8_t dos_major, uint16_t extended_error) {
  // The version test comes first, so below DOS 3 the extended error has no influence on the
  // result.
  if (dos_major >= 3 && (extended_error == kDosSharingViolation ||
                         extended_error == kDosLockViolation)) {
    return ErrorCode::kPermissionDenied;
  }
  return ErrorCode::kPathFileAccessError;
}

namespace {

constexpr FailureMapping Error(ErrorCode code) {
  return FailureMapping{FileFailure::kError, code};
}
// The code in this mapping is only a filler: the kind kRefused tells the caller to get the final
// code from RefusalError.
constexpr FailureMapping kRefusal{FileFailure::kRefused,
                                  ErrorCode::kPathFileAccessError};

bool IsRefusal(uint16_t dos_error) {
  return dos_error == kDosAccessDenied || dos_error == kDosSharingViolation ||
         dos_error == kDosLockViolation;
}

}  // namespace

FailureMapping MapOpenForReadError(uint16_t dos_error) {
  if (dos_error == kDosPathNotFound) return Error(ErrorCode::kPathNotFound);
  if (IsRefusal(dos_error)) return kRefusal;
  // A missing file, no free handle or anything else.
  return Error(ErrorCode::kFileNotFound);
}

FailureMapping MapOpenForAppendError(uint16_t dos_error) {
  if (dos_error == kDosPathNotFound) return Error(ErrorCode::kPathNotFound);
  // A file that may be written but not read, no free handle, and the like.
  return kRefusal;
}

FailureMapping MapCreateError(uint16_t dos_error, bool exists) {
  if (dos_error == kDosPathNotFound) return Error(ErrorCode::kPathNotFound);
  // Running out of handles is reported apart here, whereas both open mappings fold it into their
  // general answer.
  if (dos_error == kDosTooManyOpenFiles) return Error(ErrorCode::kTooManyFiles);
  // DOS answers "access denied" both for an entry it will not empty (a
  // read-only file, a directory) and for a directory with no free entry.
  if (dos_error == kDosAccessDenied && !exists) {
    return Error(ErrorCode::kTooManyFiles);
  }
  return kRefusal;
}

FailureMapping MapHandleError(uint16_t) { return kRefusal; }

ErrorCode MapDeleteError(uint16_t dos_error) {
  return IsRefusal(dos_error) ? ErrorCode::kPathFileAccessError
                              : ErrorCode::kFileNotFound;
}

ErrorCode CriticalErrorCode(uint8_t ah, uint8_t di_low,
                            uint16_t device_attributes) {
  // Bit 7 of AH clear: a disk error. Set: a character device when the
  // driver says so (bit 15 of its attributes), else a bad FAT on a disk.
  const bool character_device =
      (ah & 0x80) != 0 && (device_attributes & 0x8000) != 0;
  // The device kind matters only for kinds 0x02 and 0x07. For example, kind 0x02 with AH = 0x80
  // and attributes 0x8000 is a device timeout, but with bit 7 of AH clear it is a disk that is not
  // ready.
  switch (di_low) {
    case kCriticalWriteProtect:
    case 0x0D:  // sharing violation (DOS 3.0 and later)
    case 0x0E:  // lock violation
      return ErrorCode::kPermissionDenied;
    case 0x01:
      return ErrorCode::kDeviceUnavailable;
    case 0x02:
      return character_device ? ErrorCode::kDeviceTimeout
                              : ErrorCode::kDiskNotReady;
    case 0x07:
      return character_device ? ErrorCode::kDeviceIoError
                              : ErrorCode::kDiskMediaError;
    case 0x09:
      return ErrorCode::kOutOfPaper;
    case 0x0A:
      return ErrorCode::kDeviceFault;
    default:
      return ErrorCode::kDeviceIoError;
  }
}

uint8_t CriticalAction(uint8_t ah, uint16_t version_ax) {
  constexpr uint8_t kIgnore = 0;
  constexpr uint8_t kFail = 3;
  const uint8_t major = Low(version_ax);
  const uint8_t minor = High(version_ax);
  if (major < 3) return kIgnore;
  // DOS 3.0 takes Fail; from 3.1 on AH tells what is allowed (bit 3 Fail,
  // bit 5 Ignore), and a refused action would become Abort.
  if (major == 3 && minor == 0) return kFail;
  // Fail is tested before Ignore, so it wins when both are allowed: AH = 0x28 returns 3, AH = 0x20
  // returns 0.
  if ((ah & 0x08) != 0) return kFail;
  if ((ah & 0x20) != 0) return kIgnore;
  return kFail;
}

bool CopyAsciiz(const char* text, uint16_t length, char* out, uint16_t size) {
  // Equality is refused too, because the NUL needs a byte of its own: a 13-byte buffer takes at
  // most 12 characters. On false the buffer is left untouched.
  if (length >= size) return false;
  for (uint16_t i = 0; i < length; ++i) out[i] = text[i];
  out[length] = '\0';
  return true;
}

uint16_t AsciizLength(const char* text) {
  uint16_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

bool AsideName(const char* path, char* out, uint16_t size) {
  // Whether the last component has a dot, and how many characters follow.
  bool dot = false;
  uint16_t behind = 0;
  uint16_t n = 0;
  for (; path[n] != '\0'; ++n) {
    if (n + 2 >= size) return false;
    const char c = path[n];
    out[n] = c;
    ++behind;
    if (c == '.') {
      dot = true;
      behind = 0;
    } else if (c == '\\' || c == '/' || c == ':') {
      dot = false;
    }
  }
  if (!dot || behind >= 3) return false;
  out[n] = '~';
  out[n + 1] = '\0';
  return true;
}

uint16_t DirectoryPartLength(const char* path, uint16_t length) {
  // Scans backwards, so the first separator met is the last one in the path. "C:\A\B.TO" gives 5,
  // the length of "C:\A\", and "C:X" gives 2.
  uint16_t n = length;
  while (n > 0) {
    const char c = path[n - 1];
    if (c == '\\' || c == '/' || c == ':') break;
    --n;
  }
  return n;
}

bool BuildCommandTail(const char* command, uint16_t length, char* out) {
  if (length > kCommandMax) return false;
  // The count covers "/C " and the command but neither itself nor the CR. "dir" gives 6, and the
  // longest command gives 127.
  out[0] = static_cast<char>(3 + length);
  out[1] = '/';
  out[2] = 'C';
  out[3] = ' ';
  for (uint16_t i = 0; i < length; ++i) out[4 + i] = command[i];
  out[4 + length] = '\r';
  return true;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

TailReading ReadCommandTail(const char* tail, uint16_t length) {
  TailReading reading{TailAsks::kRun, 0, 0};
  uint16_t words = 0;
  uint16_t i = 0;
  while (i < length) {
    while (i < length && (IsBlank(tail[i]) || tail[i] == '\r')) ++i;
    if (i == length) break;
    const uint16_t start = i;
    while (i < length && !IsBlank(tail[i]) && tail[i] != '\r') ++i;
    const uint16_t n = static_cast<uint16_t>(i - start);
    const bool slash_question =
        n == 2 && tail[start] == '/' && tail[start + 1] == '?';
    ++words;
    if (!slash_question || words > 1) {
      return TailReading{TailAsks::kUsageError, start, n};
    }
    reading.asks = TailAsks::kUsage;
  }
  return reading;
}

// For "copy A B>nul" the result is source 5, length 1 and destination 7, length 1. The match on
// "copy " is exact and lower case, and a space ends a path. Fields may already be filled in when
// the answer is false, so use them only after true.
bool SplitCopyCommand(const char* command, uint16_t length, CopyPaths* out) {
  static const char kCopy[] = "copy ";
  constexpr uint16_t kCopyLength = sizeof(kCopy) - 1;
  if (length < kCopyLength) return false;
  for (uint16_t i = 0; i < kCopyLength; ++i) {
    if (command[i] != kCopy[i]) return false;
  }
  uint16_t at = kCopyLength;
  out->source_start = at;
  while (at < length && command[at] != ' ') ++at;
  out->source_length = static_cast<uint16_t>(at - out->source_start);
  // Catches a command that ends with the source, and a second space after "copy", which makes the
  // source empty.
  if (at == length || out->source_length == 0) return false;
  ++at;
  out->dest_start = at;
  while (at < length && command[at] != '>' && command[at] != ' ') ++at;
  out->dest_length = static_cast<uint16_t>(at - out->dest_start);
  return out->dest_length > 0;
}

namespace {

// One word into the sum, as the Linux build's account mixes it. Not
// inlined: 64-bit arithmetic is long in 16-bit code.
__attribute__((noinline)) uint64_t Mix(uint64_t state, uint64_t word) {
  state = (state ^ word) * 0x9E3779B97F4A7C15ull;
  return state ^ (state >> 32);
}

// Four bytes at `p` as a number, the first the lowest, whatever the
// host's order.
uint32_t Quarter(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

// Eight bytes at `p` as a word, in 32-bit halves: cheap in 16-bit code.
uint64_t Word(const uint8_t* p) {
  return uint64_t{Quarter(p + 4)} << 32 | Quarter(p);
}

}  // namespace

void StartAccount(ByteAccount* account) {
  account->length = 0;
  account->state = 14695981039346656037ull;
}

void AccountBytes(ByteAccount* account, const char* bytes, uint16_t length) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes);
  const uint8_t* const end = p + length;
  unsigned have = account->length % 8;
  account->length += length;
  // A word that an earlier call began is completed first; then whole
  // words straight from the bytes, and the rest kept for the next call.
  for (; have != 0 && p < end; ++p) {
    account->partial[have] = *p;
    if (++have == 8) {
      account->state = Mix(account->state, Word(account->partial));
      have = 0;
    }
  }
  for (; end - p >= 8; p += 8) account->state = Mix(account->state, Word(p));
  for (unsigned i = 0; p < end; ++p) account->partial[i++] = *p;
}

uint64_t AccountSum(const ByteAccount& account) {
  // The last word's missing bytes count as zero; the count tells them
  // from NULs of its own.
  const unsigned have = account.length % 8;
  uint8_t last[8] = {};
  for (unsigned i = 0; i < have; ++i) last[i] = account.partial[i];
  return Mix(Mix(account.state, Word(last)), have);
}

bool SameAccount(const ByteAccount& a, const ByteAccount& b) {
  return a.length == b.length && AccountSum(a) == AccountSum(b);
}

void KeepBehindNul(char* field, const char* before) {
  uint16_t i = 0;
  while (i < kFindNameSize && field[i] != '\0') ++i;
  // The extra step skips the NUL itself, so the name found and its terminator stay. Without a NUL
  // in the field the loop does not run and nothing is restored.
  for (++i; i < kFindNameSize; ++i) field[i] = before[i];
}

void PackName(const char* field, uint16_t length, char out[kPackedNameSize]) {
  for (uint16_t i = 0; i < kPackedNameSize; ++i) out[i] = ' ';
  uint16_t at = 0;  // where the next character of the name goes
  uint16_t end = 8;
  for (uint16_t i = 0; i < length && field[i] != '\0'; ++i) {
    if (field[i] == '.' && end == 8) {
      at = 8;
      end = kPackedNameSize;
    } else if (at < end) {
      out[at++] = field[i];
    }
  }
}

uint16_t CellOffset(uint16_t page_start, uint8_t row, uint8_t column,
                    uint8_t columns) {
  // Each cell takes two bytes, character and attribute. With 80 columns, row 1, column 2 lies (80
  // + 2) * 2 = 164 bytes behind the page start.
  return static_cast<uint16_t>(page_start + (row * columns + column) * 2);
}

bool AdvanceCursor(ScreenCursor* cursor, uint8_t rows, uint8_t columns) {
  if (cursor->column + 1 < columns) {
    ++cursor->column;
    return false;
  }
  return NewLine(cursor, rows);
}

bool NewLine(ScreenCursor* cursor, uint8_t rows) {
  cursor->column = 0;
  // On the last row the row number stays put and true is returned. With 25 rows, row 23 moves to
  // 24 and returns false; row 24 stays 24 and returns true.
  if (cursor->row + 1 < rows) {
    ++cursor->row;
    return false;
  }
  return true;
}

uint32_t DosSeconds(uint16_t date, uint16_t time) {
  // Days before each month of a year that is not a leap year.
  static const uint16_t kBefore[] = {0,   31,  59,  90,  120, 151,
                                     181, 212, 243, 273, 304, 334};
  const uint32_t years = date >> 9;  // since 1980, a leap year
  const uint32_t month = (date >> 5) & 0x0F;
  const uint32_t day = date & 0x1F;
  uint32_t days = years * 365 + (years + 3) / 4;  // 2100 counts as leap
  if (month >= 1 && month <= 12) days += kBefore[month - 1];
  if (month > 2 && years % 4 == 0) ++days;
  if (day >= 1) days += day - 1;
  const uint32_t seconds =
      (time >> 11) * 3600u + ((time >> 5) & 0x3F) * 60u + (time & 0x1F) * 2u;
  return days * 86400u + seconds;
}

uint16_t PackDosDate(uint16_t year, uint8_t month, uint8_t day) {
  const uint16_t since = year >= 1980 ? static_cast<uint16_t>(year - 1980) : 0;
  return static_cast<uint16_t>(since << 9 | month << 5 | day);
}

uint16_t PackDosTime(uint8_t hours, uint8_t minutes, uint8_t seconds) {
  return static_cast<uint16_t>(hours << 11 | minutes << 5 | seconds / 2);
}

bool ChangedLately(uint16_t file_date, uint16_t file_time, uint16_t now_date,
                   uint16_t now_time) {
  // The file was written at some moment of the two seconds from its time,
  // the clock stands somewhere in the two seconds from its packed time:
  // lately unless the file's last moment lies two seconds before now's
  // first.
  return DosSeconds(file_date, file_time) + 4 > DosSeconds(now_date, now_time);
}
