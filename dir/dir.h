// The module DIR: lists the directory entries that match a DOS wildcard
// specification through the DOS find-first and find-next services.
#ifndef QFIX_DIR_DIR_H_
#define QFIX_DIR_DIR_H_

#include <cstdint>

#include "dir/find_record.h"
#include "platform/text.h"

#ifndef QFIX_NAME_TABLE_SIZE
#define QFIX_NAME_TABLE_SIZE 255  // a test program takes more at once
#endif
constexpr uint16_t kNameTableSize = QFIX_NAME_TABLE_SIZE;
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

// Whether the name field `field` (13 characters) names an entry that a
// listing is to pass over.
using PassOverFn = bool (*)(Text field);

// What ListNewFiles found.
struct Listing {
  uint16_t count;   // names stored in the table
  uint32_t found;   // entries the search gave, but those beginning with "."
  uint32_t beyond;  // with `count_all`: entries neither passed over nor
                    // stored, the table being full (or `room` 0)
  bool ended;       // the search has ended: no entry is left in it
  bool fresh;       // the call began a new search
};

// ListFiles' scan for a run that takes its queue a table at a time.
// Entries whose field `pass_over` accepts (when given) are neither stored
// nor counted in `count`, and at most `room` names (up to 255) are stored.
// With `count_all` the search goes on to its end, counting; without it, it
// stops as soon as the table is full, and a later call with `go_on` goes
// on with that search where it stopped. A call begins a new search with
// find-first when `go_on` is false or the last search has ended.
void ListNewFiles(const Text& spec, NameTable& table, const uint16_t& attr,
                  PassOverFn pass_over, uint16_t room, bool count_all,
                  bool go_on, Listing& listing);

// The steps of the scan, each one DOS service (INT 21h).
void ClearFindRecord(FindRecord& record);
void SetFindBuffer(FindRecord& record);
// Return the find status: the low four bits of AX, 0 when DOS placed an
// entry in the transfer area.
uint16_t FindFirst(const Text& spec, const uint16_t& attr);
uint16_t FindNext();

#endif  // QFIX_DIR_DIR_H_
