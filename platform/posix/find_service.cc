// The find service: INT 21h's set disk transfer area (1Ah, DS:DX), find
// first (4Eh, DS:DX an ASCIIZ path whose last component may hold * and ?,
// CX the attribute mask) and find next (4Fh), answered from the host's
// directories through the directory walk. An entry found goes to the
// transfer area as DOS puts it there (attribute at 21, time 22, date 24,
// size 26, name and NUL at 30, the bytes behind the NUL left alone); the
// area's first 21 bytes, DOS's search state, hold the key of the search
// and its position. Success leaves AX = 0 and the carry clear; a failure
// sets the carry with AX = 2 (file not found), 3 (path not found) or 18
// (no more files). The host names the walk passes over are told on
// standard error at find first.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/fatal.h"
#include "platform/interrupt.h"
#include "platform/posix/copy.h"
#include "platform/posix/directory_walk.h"
#include "platform/posix/dos_attributes.h"
#include "platform/posix/dos_name.h"
#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/host_error.h"
#include "platform/posix/preview.h"
#include "platform/posix/run_hold.h"
#include "platform/posix/run_status.h"
#include "platform/posix/samba_dos_attributes.h"

namespace {

constexpr uint8_t kDos = 0x21;
constexpr uint8_t kSetTransferArea = 0x1A;
constexpr uint8_t kFindFirstFile = 0x4E;
constexpr uint8_t kFindNextFile = 0x4F;

constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kNoMoreFiles = 18;

constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolume = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;

// Offsets in the transfer area.
constexpr size_t kStateSerial = 0;  // 4 bytes: the key of the search
constexpr size_t kStateNext = 4;    // 4 bytes: the next entry to give
constexpr size_t kStateAttr = 8;    // 1 byte: the mask, as DOS keeps it
constexpr size_t kStateSize = 21;
constexpr size_t kAttrAt = 21;
constexpr size_t kTimeAt = 22;
constexpr size_t kDateAt = 24;
constexpr size_t kSizeAt = 26;
constexpr size_t kNameAt = 30;

// The longest ASCIIZ path taken from DS:DX.
constexpr size_t kPathMax = 65535;

// Far addresses: slot n of this table is segment n + 1, offset 0.
constexpr uint16_t kAddressSlots = 16;
const void* address_slots[kAddressSlots];
uint16_t next_address_slot = 0;

char* transfer_area = nullptr;

struct Found {
  char name[kShortNameSize];
  uint8_t attr;
  uint16_t time;
  uint16_t date;
  uint32_t size;
};

// The searches under way, each reading its directory as it gives the
// entries; the oldest gives way to a new one.
struct Search {
  uint32_t serial;  // 0 when the slot is free
  DirectoryWalk* walk;
  std::string spec;  // the DOS path searched, for the notes
  uint8_t mask;
  int own;         // the directory's own entries given so far
  uint32_t given;  // the entries given so far
};
constexpr int kSearches = 4;
Search searches[kSearches];
uint32_t last_serial = 0;
// The patterns searched this run. A run lists its queue again for each
// table; the host names passed over are told at the first search of a
// pattern alone, once per run, and a later search costs no look for them.
std::set<std::string> searched;

void Put16(char* at, uint16_t v) {
  at[0] = static_cast<char>(v & 0xFF);
  at[1] = static_cast<char>(v >> 8);
}

void Put32(char* at, uint32_t v) {
  Put16(at, static_cast<uint16_t>(v & 0xFFFF));
  Put16(at + 2, static_cast<uint16_t>(v >> 16));
}

uint32_t Get32(const char* at) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
  return b[0] | (b[1] << 8) | (b[2] << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

void* Resolve(uint16_t segment, uint16_t offset) {
  if (segment == 0 || segment > kAddressSlots) return nullptr;
  const void* base = address_slots[segment - 1];
  if (base == nullptr) return nullptr;
  return const_cast<char*>(static_cast<const char*>(base)) + offset;
}

void Succeed(Registers* regs) {
  regs->ax = 0;
  regs->carry = false;
}

void Refuse(Registers* regs, uint16_t error) {
  regs->ax = error;
  regs->carry = true;
}

// A host failure that DOS's search would never meet: the run cannot tell
// the queue from an empty one, so it ends with the error nearest to it.
[[noreturn]] void HostFailure(int error, const void* site) {
  FatalError(DosError(HostStep::kList, error), site);
}

// DOS's packed time and date of a modification time, in local time; dates
// outside 1980 to 2107 are held at the nearer end.
void DosTime(time_t when, uint16_t* time, uint16_t* date) {
  struct tm t;
  if (localtime_r(&when, &t) == nullptr) {
    *time = 0;
    *date = (1 << 5) | 1;
    return;
  }
  int year = t.tm_year + 1900;
  if (year < 1980) {
    *time = 0;
    *date = (1 << 5) | 1;
    return;
  }
  if (year > 2107) {
    *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    return;
  }
  *time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) |
                                (t.tm_sec / 2));
  *date = static_cast<uint16_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) |
                                t.tm_mday);
}

// The attributes of a host entry: a directory is a directory; a regular
// file is archive, and read-only as ReadOnlyReason tells; a name beginning
// with "." is hidden; links, devices, FIFOs and sockets are system entries;
// a file or directory is hidden or system besides where its `stored`
// attributes say so.
void Describe(const char* short_name, const struct stat& st,
              const StoredDosAttributes& stored, Found* out) {
  strcpy(out->name, short_name);
  if (S_ISDIR(st.st_mode)) {
    out->attr = kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    out->attr = kArchive;
    if (ReadOnlyReason(st.st_mode, stored) != nullptr) out->attr |= kReadOnly;
  } else {
    out->attr = kSystem;
  }
  out->attr |= stored.bits & (kHidden | kSystem);
  if (short_name[0] == '.' && strcmp(short_name, ".") != 0 &&
      strcmp(short_name, "..") != 0) {
    out->attr |= kHidden;
  }
  DosTime(st.st_mtime, &out->time, &out->date);
  out->size = 0;
  if (S_ISREG(st.st_mode)) {
    out->size = st.st_size > static_cast<off_t>(UINT32_MAX)
                    ? UINT32_MAX
                    : static_cast<uint32_t>(st.st_size);
  }
}

// Whether an entry with the attributes `attr` is found under `mask`: as on
// DOS, plain files always are; directories, hidden and system entries need
// their bit in the mask.
bool Qualifies(uint8_t attr, uint16_t mask) {
  if ((attr & kDirectory) && !(mask & kDirectory)) return false;
  if ((attr & kHidden) && !(mask & kHidden)) return false;
  if ((attr & kSystem) && !(mask & kSystem)) return false;
  return true;
}

void WriteEntry(const Found& f) {
  transfer_area[kAttrAt] = static_cast<char>(f.attr);
  Put16(transfer_area + kTimeAt, f.time);
  Put16(transfer_area + kDateAt, f.date);
  Put32(transfer_area + kSizeAt, f.size);
  size_t i = 0;
  for (; f.name[i] != '\0'; ++i) transfer_area[kNameAt + i] = f.name[i];
  transfer_area[kNameAt + i] = '\0';
}

void Forget(Search* s) {
  delete s->walk;
  s->walk = nullptr;
  std::string().swap(s->spec);
  s->serial = 0;
}

// A free slot, or the oldest search's.
Search* NewSearch() {
  Search* slot = &searches[0];
  for (Search& s : searches) {
    if (s.serial == 0) {
      slot = &s;
      break;
    }
    if (s.serial < slot->serial) slot = &s;
  }
  Forget(slot);
  return slot;
}

// The DOS attributes stored for the file or directory `e` of the search
// `s`. A record in no known form counts as none, with a line on standard
// error: its file is then listed and rewritten as a plain one.
StoredDosAttributes Stored(const Search& s, const WalkEntry& e) {
  if (!S_ISREG(e.st.st_mode) && !S_ISDIR(e.st.st_mode)) return {};
  const StoredDosAttributes stored =
      StoredDosAttributesOf(s.walk->dir_fd(), e.host_name);
  if (stored.unreadable) {
    const size_t name_at = LastComponentAt(s.spec.data(), s.spec.size());
    WriteNote({s.spec.substr(0, name_at) + e.short_name,
               HostPathText(s.walk->dir_host(), e.host_name),
               std::string("its DOS attributes (") + kSambaDosAttributesName +
                   ") are in no form known; taken as none"});
  }
  return stored;
}

// What an entry that is neither a file nor a directory is, for its line.
const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// The entries told of as passed over for their kind this run (device and
// inode), so that a search made again says nothing twice; beyond the bound
// a line may come again.
constexpr size_t kKindsToldKept = 4096;
struct Told {
  dev_t dev;
  ino_t ino;
};
Told kinds_told[kKindsToldKept];
size_t kinds_told_count = 0;

// An entry the pattern names that is no file and no directory (a link, a
// FIFO, a device, a socket) holds no queued file: it is passed over with a
// line, once a run, and the run does not count as complete.
void TellNotAFile(const Search& s, const WalkEntry& e) {
  if (S_ISREG(e.st.st_mode) || S_ISDIR(e.st.st_mode)) return;
  for (size_t i = 0; i < kinds_told_count; ++i) {
    if (kinds_told[i].dev == e.st.st_dev && kinds_told[i].ino == e.st.st_ino)
      return;
  }
  if (kinds_told_count < kKindsToldKept) {
    kinds_told[kinds_told_count++] = {e.st.st_dev, e.st.st_ino};
  }
  NoteFilesLeft();
  WriteNote({s.spec, HostPathText(s.walk->dir_host(), e.host_name),
             std::string("passed over: ") + KindOf(e.st.st_mode) +
                 ", not a regular file"});
}

// The next entry of `s` that the mask lets through into `f`; false at the
// end and when the host failed (the walk then says so).
bool Advance(Search* s, Found* f) {
  // A volume label alone is asked for: the host's drives have none.
  if ((s->mask & 0xFF) == kVolume) return false;
  // A subdirectory's own entries, as DOS keeps them at its start; the root
  // of the drive has none.
  static const char* const kOwn[] = {".", ".."};
  while (s->own < 2) {
    const char* own = kOwn[s->own++];
    char fcb[kFcbNameSize];
    FcbName(own, fcb);
    struct stat st;
    if (s->walk->dir_is_root() || !FcbMatches(s->walk->pattern(), fcb) ||
        fstatat(s->walk->dir_fd(), own, &st, 0) != 0) {
      continue;
    }
    Describe(own, st, StoredDosAttributes(), f);
    f->attr = kDirectory;
    if (Qualifies(f->attr, s->mask)) return true;
  }
  WalkEntry e;
  while (s->walk->Next(&e)) {
    Describe(e.short_name, e.st, Stored(*s, e), f);
    if (Qualifies(f->attr, s->mask)) return true;
    TellNotAFile(*s, e);
  }
  return false;
}

// Ends the run when the walk of `s` met a failure of the host.
void EndIfFailed(const Search& s, const void* site) {
  DirectoryWalk& walk = *s.walk;
  if (!walk.failed()) return;
  int missing = 0;
  NoteFailure(s.spec.data(), s.spec.size(), walk.HostPathOfFailure(&missing),
              walk.error());
  HostFailure(walk.error(), site);
}

// Gives the next entry of `s` into the transfer area and notes the
// position; the search ends when there is none.
void GiveNext(Search* s, Registers* regs, const void* site) {
  Found f;
  if (!Advance(s, &f)) {
    EndIfFailed(*s, site);
    Forget(s);
    Refuse(regs, kNoMoreFiles);
    return;
  }
  WriteEntry(f);
  Put32(transfer_area + kStateNext, ++s->given);
  Succeed(regs);
}

// The leftovers of killed copies in the outbox `dir` (host path
// `dir_host`), those made before the run began, so that a copy under way
// in a run that the hold cannot see (through another mount of a share)
// keeps its files: new files go; old files as BringBackOldFiles says, one
// line for each that stays, which counts as a file left for the exit
// status.
void ClearCopyLeftovers(int dir, const char* dir_host) {
  // Both kinds are taken as they stood when the run began: removing one
  // name of a file changes that file.
  const std::vector<std::string> old_files =
      OldFileLeftovers(dir, RunStartTime());
  RemoveCopyLeftovers(dir, RunStartTime());
  for (const LeftOldFile& left : BringBackOldFiles(dir, old_files)) {
    const std::string what =
        std::string("the old file a killed copy left, kept where it is: ") +
        left.why.what;
    if (left.why.error == 0) {
      WriteNote({HostPathText(dir_host, left.name.c_str()), what});
    } else {
      WriteNote({HostPathText(dir_host, left.name.c_str()), what,
                 strerror(left.why.error)});
    }
    NoteFilesLeft();
  }
}

void FindFirst(Registers* regs, const void* site) {
  const char* spec = static_cast<const char*>(Resolve(regs->ds, regs->dx));
  if (spec == nullptr || transfer_area == nullptr) {
    Refuse(regs, kPathNotFound);
    return;
  }
  size_t length = 0;
  while (length < kPathMax && spec[length] != '\0') ++length;
  Search* s = NewSearch();
  s->walk = new (std::nothrow) DirectoryWalk;
  if (s->walk == nullptr) HostFailure(ENOMEM, site);
  s->spec.assign(spec, length);
  s->mask = static_cast<uint8_t>(regs->cx & 0xFF);
  s->own = 0;
  s->given = 0;
  const DirectoryWalk& walk = *s->walk;
  // The host names left out although the pattern matches them without
  // regard to case, one line each: they hold no queued file for this run,
  // and a person should know why.
  const auto tell = [&](const char* host, const char* chosen) {
    NoteFilesLeft();
    WritePassedOver(s->spec, HostPathText(walk.dir_host(), host), chosen);
  };
  const bool first = searched.insert(s->spec).second;
  switch (s->walk->Walk(spec, length, first ? PassedOverFn(tell) : nullptr)) {
    case WalkStatus::kNoPattern:
      Forget(s);
      Refuse(regs, kFileNotFound);
      return;
    case WalkStatus::kNoDirectory:
      NoteSearchDirectoryMissing(spec, length);
      Forget(s);
      Refuse(regs, kPathNotFound);
      return;
    case WalkStatus::kFailed:
      EndIfFailed(*s, site);
      break;
    case WalkStatus::kListed:
      break;
  }
  NoteSearchFound(spec, length);
  // The run's first search is the queue's: what killed copies left in the
  // outbox is dealt with before any queued file is read.
  static bool cleared = false;
  if (!cleared && !Previewing() && s->walk->dir_fd() >= 0) {
    ClearCopyLeftovers(s->walk->dir_fd(), s->walk->dir_host());
    cleared = true;
  }
  if (++last_serial == 0) ++last_serial;
  s->serial = last_serial;
  for (size_t i = 0; i < kStateSize; ++i) transfer_area[i] = 0;
  Put32(transfer_area + kStateSerial, s->serial);
  transfer_area[kStateAttr] = static_cast<char>(s->mask);
  GiveNext(s, regs, site);
}

void FindNext(Registers* regs, const void* site) {
  if (transfer_area == nullptr) {
    Refuse(regs, kNoMoreFiles);
    return;
  }
  const uint32_t serial = Get32(transfer_area + kStateSerial);
  const uint32_t next = Get32(transfer_area + kStateNext);
  for (Search& s : searches) {
    if (serial == 0 || s.serial != serial) continue;
    // A transfer area that holds an earlier position of the search: the
    // entries are given again from the start up to there.
    if (next < s.given) {
      s.own = 0;
      s.given = 0;
      if (!s.walk->Rewind()) EndIfFailed(s, site);
      Found skipped;
      while (s.given < next && Advance(&s, &skipped)) ++s.given;
      EndIfFailed(s, site);
    }
    if (next == s.given) {
      GiveNext(&s, regs, site);
      return;
    }
  }
  Refuse(regs, kNoMoreFiles);
}

}  // namespace

__attribute__((noinline)) void CallInterrupt(uint8_t number, Registers* regs) {
  const void* site = __builtin_return_address(0);
  if (number != kDos) {
    Refuse(regs, kInvalidFunction);
    return;
  }
  switch (regs->ax >> 8) {
    case kSetTransferArea:
      transfer_area = static_cast<char*>(Resolve(regs->ds, regs->dx));
      regs->carry = false;
      return;
    case kFindFirstFile:
      FindFirst(regs, site);
      return;
    case kFindNextFile:
      FindNext(regs, site);
      return;
    default:
      Refuse(regs, kInvalidFunction);
      return;
  }
}

FarAddress AddressOf(const void* object) {
  for (uint16_t i = 0; i < kAddressSlots; ++i) {
    if (address_slots[i] == object) return FarAddress{uint16_t(i + 1), 0};
  }
  uint16_t slot = next_address_slot;
  next_address_slot = static_cast<uint16_t>((slot + 1) % kAddressSlots);
  address_slots[slot] = object;
  return FarAddress{static_cast<uint16_t>(slot + 1), 0};
}
