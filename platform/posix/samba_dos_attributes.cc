#include "platform/posix/samba_dos_attributes.h"

namespace {

uint32_t Get16(const unsigned char* at) {
  return static_cast<uint32_t>(at[0] | (at[1] << 8));
}

uint32_t Get32(const unsigned char* at) {
  return Get16(at) | (Get16(at + 2) << 16);
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexText(const unsigned char* value, size_t size,
                  uint32_t* attributes) {
  if (size > 0 && value[size - 1] == '\0') --size;
  if (size < 3 || size > 10 || value[0] != '0' || value[1] != 'x') {
    return false;
  }
  uint32_t word = 0;
  for (size_t i = 2; i < size; ++i) {
    const int digit = HexDigit(value[i]);
    if (digit < 0) return false;
    word = (word << 4) | static_cast<uint32_t>(digit);
  }
  *attributes = word;
  return true;
}

// The size of a version's fields up to their end, or 0 for a version not
// known; version 2 ends with a NUL-ended name besides.
size_t FieldsSize(uint32_t version) {
  switch (version) {
    case 1:
      return 40;  // attributes, EA size, size, allocation, two times
    case 2:
      return 52;  // flags, attributes, EA size, size, allocation, 3 times
    case 3:
      return 44;  // validity, attributes, EA size, size, allocation, 2 times
    case 4:
      return 24;  // validity, attributes, two times
    case 5:
      return 16;  // validity, attributes, the creation time
    default:
      return 0;
  }
}

bool ParseRecord(const unsigned char* value, size_t size,
                 uint32_t* attributes) {
  size_t at = 0;
  while (at < size && value[at] != '\0') ++at;
  at = (at + 1 + 1) & ~static_cast<size_t>(1);
  if (at + 4 > size) return false;
  const uint32_t version = Get16(value + at);
  if (Get16(value + at + 2) != version) return false;
  at = (at + 4 + 3) & ~static_cast<size_t>(3);
  const size_t fields = FieldsSize(version);
  if (fields == 0 || at > size || size - at < fields) return false;
  const unsigned char* f = value + at;
  size_t end = at + fields;
  if (version == 2) {
    while (end < size && value[end] != '\0') ++end;
    if (end == size) return false;
    ++end;
  }
  if (end != size) return false;
  if (version == 1) {
    *attributes = Get32(f);
  } else if (version == 2 || (Get32(f) & 1) != 0) {
    *attributes = Get32(f + 4);
  } else {
    *attributes = 0;
  }
  return true;
}

}  // namespace

bool ParseSambaDosAttributes(const unsigned char* value, size_t size,
                             uint32_t* attributes) {
  return ParseHexText(value, size, attributes) ||
         ParseRecord(value, size, attributes);
}
