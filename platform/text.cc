/*
 * Hands out bytes of one host block by moving a single offset, shared by concatenation and the
 * builder. Storage is fetched at the first reservation. Writers reserve, copy, then raise the
 * offset themselves; a release only lowers it.
 */
#include "platform/text.h"

#include "platform/fatal.h"
#include "platform/host.h"

namespace {

// The string space: [base, base + size), used from the bottom up to `top`.
char* base = nullptr;
uint32_t size = 0;
uint32_t top = 0;

void EnsureStorage() {
  if (base == nullptr) base = StringSpaceStorage(&size);
}

// Room for `length` more bytes at the top, or the end of the run.
char* Reserve(uint32_t length, const void* site) {
  EnsureStorage();
  // Subtracting cannot wrap, as `top` never passes `size`; `top + length` could.
  if (length > size - top) FatalError(ErrorCode::kOutOfStringSpace, site);
  return base + top;
}

}  // namespace

Text TextSlice(Text text, uint16_t start, uint16_t length) {
  return Text{text.data + start, length};
}

Text TextConcatAt(const Text* parts, uint16_t count, const void* site) {
  // Summed in 32 bits: three parts of 30,000 give 90,000, which 16 bits would wrap past the check.
  uint32_t length = 0;
  for (uint16_t i = 0; i < count; ++i) length += parts[i].length;
  if (length > kTextMax) FatalError(ErrorCode::kIllegalFunctionCall, site);
  char* out = Reserve(length, site);
  uint32_t at = 0;
  for (uint16_t i = 0; i < count; ++i) {
    __builtin_memcpy(out + at, parts[i].data, parts[i].length);
    at += parts[i].length;
  }
  top += length;
  return Text{out, static_cast<uint16_t>(length)};
}

// Kept out of line so that the return address is the caller's.
__attribute__((noinline)) Text TextConcat(const Text* parts, uint16_t count) {
  return TextConcatAt(parts, count, __builtin_return_address(0));
}

uint32_t StringSpaceMark() { return top; }

void StringSpaceReset() {
  base = nullptr;
  size = 0;
  top = 0;
}

void StringSpaceRelease(uint32_t mark) {
  // A mark above `top` is ignored, since raising it would expose stale bytes.
  if (mark < top) top = mark;
}

TextBuilder::TextBuilder(uint16_t limit, const void* site)
    : start_(Reserve(0, site)), length_(0), limit_(limit), site_(site) {}

void TextBuilder::AppendRun(const char* bytes, uint16_t length) {
  const uint32_t to_limit = static_cast<uint32_t>(limit_ - length_);
  // With 2 characters to the limit, a run of 5 gives error 5 if 2 bytes are free, but error 14
  // from Reserve if only 1 is.
  if (length > to_limit && to_limit <= size - top) {
    FatalError(ErrorCode::kIllegalFunctionCall, site_);
  }
  char* out = Reserve(length, site_);
  __builtin_memcpy(out, bytes, length);
  top += length;
  length_ = static_cast<uint16_t>(length_ + length);
}

Text TextBuilder::Finish() const { return Text{start_, length_}; }
