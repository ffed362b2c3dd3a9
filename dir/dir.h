// The module DIR: lists the directory entries that match a DOS wildcard
// specification through the DOS find-first and find-next services.
#ifndef QFIX_DIR_DIR_H_
#define QFIX_DIR_DIR_H_

#include <cstdint>

#include "dir/find_record.h"
#include "platform/text.h"

constexpr uint16_t kNameTableSize = 255;
constexpr uint16_t kNameFieldLength = 13;

// Up to 255 names in slots 1 to 255 (slot 0 is unused). A slot the scan
// writes holds the whole 13-character FileName field: the name as DOS
// returned it, its NUL, and the spaces behind it.
struct NameTable {
  Text slot[kNameTableSize + 1];
};

// Lists the entries matching `spec` under the attribute mask `attr` into
// `table` from slot 1, in the order DOS returns them, and sets `count`.
// Entries whose name begins with "." are skipped; at most 255 are stored. A
// failed search simply ends the list. Slots above `count` are left as they
// were.
void ListFiles(const Text& spec, NameTable& table, const uint16_t& attr,
               uint16_t& count);

// The steps of the scan, each one DOS service (INT 21h).
void ClearFindRecord(FindRecord& record);
void SetFindBuffer(FindRecord& record);
// Return the find status: the low four bits of AX, 0 when DOS placed an
// entry in the transfer area.
uint16_t FindFirst(const Text& spec, const uint16_t& attr);
uint16_t FindNext();

#endif  // QFIX_DIR_DIR_H_
