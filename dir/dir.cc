#include "dir/dir.h"

#include "platform/fatal.h"
#include "platform/interrupt.h"

namespace {

constexpr uint8_t kDos = 0x21;
constexpr uint16_t kSetTransferArea = 0x1A00;
constexpr uint16_t kFindFirstFile = 0x4E00;
constexpr uint16_t kFindNextFile = 0x4F00;

Registers NoRegisters() { return Registers{0, 0, 0, 0, 0, 0, 0, 0, false}; }

// DOS's documented failures of find-first and find-next are 2, 3 and 18;
// their low four bits are never 0, so each ends the scan. The carry flag is
// not looked at.
uint16_t FindStatus(const Registers& regs) { return regs.ax & 0x000F; }

}  // namespace

void ClearFindRecord(FindRecord& record) {
  record.FileAttr = 0;
  record.FileTime = 0;
  record.FileDate = 0;
  record.FileSize = 0;
  for (char& c : record.FileName) c = ' ';
}

void SetFindBuffer(FindRecord& record) {
  ClearFindRecord(record);
  Registers regs = NoRegisters();
  regs.ax = kSetTransferArea;
  FarAddress at = AddressOf(&record);
  regs.ds = at.segment;
  regs.dx = at.offset;
  CallInterrupt(kDos, &regs);
}

uint16_t FindFirst(const Text& spec, const uint16_t& attr) {
  // DOS takes the path as an ASCIIZ string: a copy of it with one NUL.
  uint32_t mark = StringSpaceMark();
  const Text parts[] = {spec, Literal("\0")};
  Text path = TextConcat(parts, 2);
  Registers regs = NoRegisters();
  regs.ax = kFindFirstFile;
  regs.cx = attr;
  FarAddress at = AddressOf(path.data);
  regs.ds = at.segment;
  regs.dx = at.offset;
  CallInterrupt(kDos, &regs);
  StringSpaceRelease(mark);
  return FindStatus(regs);
}

uint16_t FindNext() {
  Registers regs = NoRegisters();
  regs.ax = kFindNextFile;
  CallInterrupt(kDos, &regs);
  return FindStatus(regs);
}

void ListFiles(const Text& spec, NameTable& table, const uint16_t& attr,
               uint16_t& count) {
  ModuleScope module(Module::kDir);
  // DOS keeps the search's state in the record: it stays here, at one
  // address, from SetFindBuffer to the last FindNext.
  FindRecord record;
  SetFindBuffer(record);
  count = 0;
  uint16_t status = FindFirst(spec, attr);
  if (status != 0) return;
  do {
    // "." and ".." are the directory's own entries, never queued files.
    if (record.FileName[0] != '.') {
      ++count;
      const Text field[] = {Text{record.FileName, kNameFieldLength}};
      table.slot[count] = TextConcat(field, 1);
    }
    ClearFindRecord(record);
    status = FindNext();
  } while (status == 0 && count < kNameTableSize);
}

namespace {

// The search of ListNewFiles, which a later call may go on with: DOS keeps
// its state in the record, which stays at this one address for the run.
FindRecord search_record;
bool search_open = false;

}  // namespace

void ListNewFiles(const Text& spec, NameTable& table, const uint16_t& attr,
                  PassOverFn pass_over, uint16_t room, bool count_all,
                  bool go_on, Listing& listing) {
  ModuleScope module(Module::kDir);
  if (room > kNameTableSize) room = kNameTableSize;
  listing = Listing{0, 0, 0, false, !(go_on && search_open)};
  // The record is made the transfer area again: other searches may have
  // had it meanwhile. The reset leaves DOS's search state alone.
  SetFindBuffer(search_record);
  uint16_t status = listing.fresh ? FindFirst(spec, attr) : FindNext();
  search_open = true;
  while (status == 0) {
    const FindRecord& record = search_record;
    // "." and ".." are the directory's own entries, never queued files.
    if (record.FileName[0] != '.') {
      ++listing.found;
      const Text field{record.FileName, kNameFieldLength};
      if (pass_over == nullptr || !pass_over(field)) {
        if (listing.count < room) {
          ++listing.count;
          table.slot[listing.count] = TextConcat(&field, 1);
        } else {
          ++listing.beyond;
        }
      }
    }
    // A full table: the next step is the next call's, which goes on.
    if (listing.count == room && room != 0 && !count_all) return;
    ClearFindRecord(search_record);
    status = FindNext();
  }
  search_open = false;
  listing.ended = true;
}
