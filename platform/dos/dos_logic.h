// The plain arithmetic around the DOS services of the DOS backend: register
// packing, error mapping, the EXEC command tail, the COMSPEC lookup, the
// screen position. Pure functions, so that they build and are tested on any
// host as well.
#ifndef QFIX_PLATFORM_DOS_DOS_LOGIC_H_
#define QFIX_PLATFORM_DOS_DOS_LOGIC_H_

#include <cstddef>
#include <cstdint>

#include "platform/fatal.h"
#include "platform/interrupt.h"

// DOS error codes the backend tells apart.
enum DosError : uint16_t {
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosArenaTrashed = 7,
  kDosNotEnoughMemory = 8,
  kDosInvalidBlock = 9,
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
};

constexpr uint8_t High(uint16_t reg) { return static_cast<uint8_t>(reg >> 8); }
constexpr uint8_t Low(uint16_t reg) { return static_cast<uint8_t>(reg); }
constexpr uint16_t Pack(uint8_t high, uint8_t low) {
  return static_cast<uint16_t>((high << 8) | low);
}

// The segment:offset pair of a pointer of the program: the segment it lies
// in, and the pointer, an offset into that segment below 64 KiB.
FarAddress SplitAddress(uint16_t segment, uintptr_t pointer);

// The version check at start, from AX of service 30h.
enum class VersionVerdict {
  kSupported,     // 2.10 or later
  kTooOldSilent,  // 1.x (service 30h answers 0): end at once, no message
  kTooOldMessage  // 2.00 to 2.09: "Requires DOS 2.10 or later"
};
VersionVerdict CheckVersion(uint16_t version_ax);

// Whether a handle's device information word (44h/00h) shows the console:
// a character device (bit 7) that is the console's input (bit 0, for
// handle 0) or output (bit 1, for handle 1). Anything else is redirected.
bool IsConsoleInput(uint16_t device_word);
bool IsConsoleOutput(uint16_t device_word);

// The errorlevels QFIX.COM ends with, those of the Linux build for the same
// outcomes; a log not written whole has kStatusLogShort (log_account.h).
constexpr uint8_t kErrorlevelCompleted = 0;
constexpr uint8_t kErrorlevelReport = 1;     // a report or a start failure
constexpr uint8_t kErrorlevelFilesLeft = 2;  // a file left as it was
constexpr uint8_t kErrorlevelUsage = 64;     // a command tail it does not take
constexpr uint8_t kErrorlevelNoOutbox = 66;  // the outbox does not exist

// The program keeps one 64 KiB segment; sizes are in 16-byte paragraphs.
constexpr uint16_t kProgramParagraphs = 0x1000;

// The start-up failure for resizing the program's block, or kNone.
enum class MemoryVerdict { kNone, kOutOfMemory, kArenaError, kHeapCorrupt };
MemoryVerdict CheckStartMemory(bool resize_failed, uint16_t error,
                               uint16_t paragraphs);

// The memory the command interpreter needs, in paragraphs: its copy of the
// environment, its PSP and load image (an EXE's image and minimum extra
// allocation from its header, else the whole file, a .COM), an arena
// header for each of the two blocks, and kInterpreterMargin for what it
// allocates as it runs. `header` holds the file's first `header_length`
// bytes (up to kExeHeaderSize), `file_size` its size.
constexpr uint16_t kExeHeaderSize = 12;
uint32_t InterpreterParagraphs(const uint8_t* header, uint16_t header_length,
                               uint32_t file_size, uint32_t environment_bytes);

// What FreeCOM 0.82 pl 3, the FreeDOS interpreter, needs beside its load
// size to run a copy (its messages, its buffers), measured to the paragraph
// under FreeDOS 2040 in QEMU: handed 6,909 paragraphs it copies, handed
// 6,908 its COPY fails; its load size and copy of the environment took
// 5,051 of them. 1,858 paragraphs are 29 KiB.
constexpr uint16_t kInterpreterMargin = 1858;

// The bytes of the child's copy of the environment: the entries and their
// closing NUL (`used`, EnvironmentLength), and from DOS 3.0 on a count
// word and the program's path with its NUL.
uint32_t EnvironmentCopyBytes(uint16_t used, uint16_t path_length,
                              uint8_t dos_major);

// What the program can hand the interpreter: the paragraphs of its block
// beyond its own 64 KiB, less the arena header of that rest.
uint16_t ParagraphsToGive(uint16_t block_paragraphs);

// The length of an environment block's entries with the empty one that
// ends them; `env(i)` gives byte i, no more than `limit` are looked at.
template <typename ByteAt>
uint16_t EnvironmentLength(ByteAt env, uint16_t limit) {
  uint16_t at = 0;
  while (at < limit && env(at) != '\0') {
    while (at < limit && env(at) != '\0') ++at;
    ++at;
  }
  return at < limit ? static_cast<uint16_t>(at + 1) : limit;
}

// Access refusals: 70 when DOS 3.0 or later reports a sharing or lock
// violation through get extended error (59h), 75 for any other refusal.
ErrorCode RefusalError(uint8_t dos_major, uint16_t extended_error);

// What a failed DOS file service means for the step that called it. A
// refusal is kRefused: the caller asks for the extended error and maps it
// with RefusalError.
enum class FileFailure : uint8_t { kError, kRefused };
struct FailureMapping {
  FileFailure kind;
  ErrorCode code;  // for kError
};
// Opening a recipient file for reading (3Dh, mode 0).
FailureMapping MapOpenForReadError(uint16_t dos_error);
// Opening an existing file for appending (3Dh, mode 2).
FailureMapping MapOpenForAppendError(uint16_t dos_error);
// Creating or emptying a file (3Ch). `exists`: whether the path names an
// entry (43h/00h), which tells a refusal from a full directory.
FailureMapping MapCreateError(uint16_t dos_error, bool exists);
// Read, write, seek and close on an open handle.
FailureMapping MapHandleError(uint16_t dos_error);
// Deleting a matching file (41h): 75 when refused, else 53.
ErrorCode MapDeleteError(uint16_t dos_error);

// The message of a critical error (INT 24h): `ah` and the low byte of `di`
// as DOS gave them to the handler, `device_attributes` the attribute word
// of the device driver's header (bit 15: character device).
ErrorCode CriticalErrorCode(uint8_t ah, uint8_t di_low,
                            uint16_t device_attributes);
// The critical error kind of a write-protected disk, after which the disk
// buffers are reset.
constexpr uint8_t kCriticalWriteProtect = 0;

// The action the critical-error handler returns, given AH and the DOS
// version: Fail (3) where DOS has it (3.0 and later; from 3.1 on only when
// bit 3 of AH allows it), else Ignore (0), which DOS 2.x always takes. Never
// Retry, which could ask again for ever: the run ends after the call
// returns with the error the handler noted.
uint8_t CriticalAction(uint8_t ah, uint16_t version_ax);

// A NUL-terminated copy of `length` bytes into `out` of `size` bytes; false
// when it does not fit.
bool CopyAsciiz(const char* text, uint16_t length, char* out, uint16_t size);

// The length of a NUL-terminated string.
uint16_t AsciizLength(const char* text);

// The name of the file that keeps a recipient file's old bytes during its
// copy back: the ASCIIZ `path` with a '~' behind its extension ("A.TO~"),
// which no search for "*.TO" finds. False when the name has no extension,
// or one of three characters already, or `out` (`size` bytes) is too
// small.
bool AsideName(const char* path, char* out, uint16_t size);

// The length of the directory part of a path: up to and including its last
// backslash, slash or drive colon; 0 when it has none.
uint16_t DirectoryPartLength(const char* path, uint16_t length);

// The EXEC command tail: a count byte, "/C", a space, the command, CR.
constexpr uint16_t kCommandMax = 124;
constexpr uint16_t kTailSize = 1 + 3 + kCommandMax + 1;
// Writes the tail into `out` (kTailSize bytes); false when the command is
// longer than 124 characters.
bool BuildCommandTail(const char* command, uint16_t length, char* out);

// What the command tail (the `length` bytes behind PSP:80h, without its
// CR) asks for: nothing but blanks (spaces, tabs) a run; one word "/?"
// between blanks the usage; anything else is a usage error, and `word_start`
// and `word_length` name its first word that is not a lone "/?".
enum class TailAsks : uint8_t { kRun, kUsage, kUsageError };
struct TailReading {
  TailAsks asks;
  uint16_t word_start;
  uint16_t word_length;
};
TailReading ReadCommandTail(const char* tail, uint16_t length);

// The two paths of the write-back command "copy SOURCE DEST>nul": where
// each begins in the command and how long it is. False when the command
// is not of that form.
struct CopyPaths {
  uint16_t source_start;
  uint16_t source_length;
  uint16_t dest_start;
  uint16_t dest_length;
};
bool SplitCopyCommand(const char* command, uint16_t length, CopyPaths* out);

// The account of the temporary file: the number of bytes the run appended
// to it since it emptied it, and a 64-bit sum of them, the very sum that
// the Linux build's account keeps (its ByteSum), so that both builds tell
// a file of their own from another alike. The sum does not depend on how
// the bytes are split between calls of AccountBytes.
struct ByteAccount {
  uint32_t length;
  uint64_t state;      // the sum of the whole words so far
  uint8_t partial[8];  // the word under way: its first length % 8 bytes
};
void StartAccount(ByteAccount* account);
void AccountBytes(ByteAccount* account, const char* bytes, uint16_t length);
// The sum of the bytes counted so far, as the Linux build's ByteSum::Value
// gives it for the same bytes.
uint64_t AccountSum(const ByteAccount& account);
// The same number of bytes with the same sum.
bool SameAccount(const ByteAccount& a, const ByteAccount& b);

// The value of the first environment entry that begins with "COMSPEC="
// (exactly, upper case), copied NUL-terminated into `out` of `size` bytes.
// `env(i)` gives byte i of the environment block, whose entries are ASCIIZ
// strings ended by an empty one; no more than `limit` bytes are looked at.
// kAbsent: no such entry, the interpreter is "\COMMAND.COM". kUnusable: the
// value does not fit `out` or runs past the block; it names no program
// that could be started.
enum class Comspec : uint8_t { kFound, kAbsent, kUnusable };
template <typename ByteAt>
Comspec FindComspec(ByteAt env, uint16_t limit, char* out, uint16_t size) {
  static const char kName[] = "COMSPEC=";
  constexpr uint16_t kNameLength = sizeof(kName) - 1;
  uint16_t at = 0;
  while (at < limit && env(at) != '\0') {
    uint16_t i = 0;
    while (i < kNameLength && at + i < limit &&
           env(static_cast<uint16_t>(at + i)) == kName[i]) {
      ++i;
    }
    if (i == kNameLength) {
      uint16_t n = 0;
      for (uint16_t p = static_cast<uint16_t>(at + i); p < limit; ++p) {
        char c = env(p);
        if (n + 1 >= size && c != '\0') return Comspec::kUnusable;
        out[n++] = c;
        if (c == '\0') return Comspec::kFound;
      }
      return Comspec::kUnusable;
    }
    while (at < limit && env(at) != '\0') ++at;
    ++at;
  }
  return Comspec::kAbsent;
}

// The name field of a find record (13 bytes at offset 30 of the transfer
// area). DOS writes the name found and its NUL there and leaves the bytes
// behind the NUL alone; some DOS emulations write the whole field. Puts the
// bytes behind the first NUL back as they were `before` the search step.
constexpr uint16_t kFindNameOffset = 30;
constexpr uint16_t kFindNameSize = 13;
void KeepBehindNul(char* field, const char* before);

// A name of a find record's name field (`length` bytes, up to its NUL,
// NAME.EXT) in the 11-byte form of a directory entry: the name and the
// extension each padded with spaces, no dot. A longer part is cut.
constexpr uint16_t kPackedNameSize = 11;
void PackName(const char* field, uint16_t length, char out[kPackedNameSize]);

// The screen: where a cell lies in text video memory, and the cursor's walk.
uint16_t CellOffset(uint16_t page_start, uint8_t row, uint8_t column,
                    uint8_t columns);
struct ScreenCursor {
  uint8_t row;
  uint8_t column;
};
// Moves the cursor one cell on, to the next row after the last column.
// Returns true when it went below the last row: the caller scrolls the
// screen up by one line and the cursor stays on the last row.
bool AdvanceCursor(ScreenCursor* cursor, uint8_t rows, uint8_t columns);
// Moves the cursor to the start of the next row, with the same return.
bool NewLine(ScreenCursor* cursor, uint8_t rows);

// A file's time in DOS's packed form (the date: year - 1980 in bits 15-9,
// month 8-5, day 4-0; the time: hours 15-11, minutes 10-5, seconds / 2
// 4-0) as seconds from 1980-01-01, and the clock's date and time in the
// same packed form. A file time stands for the two seconds from it.
uint32_t DosSeconds(uint16_t date, uint16_t time);
uint16_t PackDosDate(uint16_t year, uint8_t month, uint8_t day);
uint16_t PackDosTime(uint8_t hours, uint8_t minutes, uint8_t seconds);
// Whether a file dated `file_*` was written within the two seconds before
// the clock's `now_*`, or at a time the clock has not reached.
bool ChangedLately(uint16_t file_date, uint16_t file_time, uint16_t now_date,
                   uint16_t now_time);

#endif  // QFIX_PLATFORM_DOS_DOS_LOGIC_H_
