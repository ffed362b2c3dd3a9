// The DOS attributes that Samba keeps for a file of its share in the
// file's user.DOSATTRIB extended attribute, where its DOS and Windows
// clients set them (read-only, hidden, system, archive), not in the mode
// bits.
#ifndef QFIX_PLATFORM_POSIX_SAMBA_DOS_ATTRIBUTES_H_
#define QFIX_PLATFORM_POSIX_SAMBA_DOS_ATTRIBUTES_H_

#include <cstddef>
#include <cstdint>

constexpr char kSambaDosAttributesName[] = "user.DOSATTRIB";

// Reads the attribute word (DOS's bits in its low byte) from the `size`
// bytes of a user.DOSATTRIB value into `*attributes`. Two forms are taken:
//
// - the hex text of older Samba: "0x", 1 to 8 hex digits and at most one
//   NUL behind them;
// - the versioned record (NDR, little-endian): a NUL-ended text, padding
//   to an even offset, the version (16 bits) and the version again, padding
//   to a multiple of 4, then the version's fields, which must end the
//   value. Versions 1 to 5; in version 1 the attribute word comes first,
//   in the others second, and in 3 to 5 it counts only when bit 0 of the
//   first word (its fields' validity) is set, else the word is 0. Samba
//   4.17 writes version 5 (16 bytes of fields: validity, attributes, the
//   creation time).
//
// False for anything else (cut short, an unknown version, bytes left
// over): the caller counts such a value as no attributes.
bool ParseSambaDosAttributes(const unsigned char* value, size_t size,
                             uint32_t* attributes);

#endif  // QFIX_PLATFORM_POSIX_SAMBA_DOS_ATTRIBUTES_H_
