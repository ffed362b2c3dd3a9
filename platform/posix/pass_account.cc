#include "platform/posix/pass_account.h"

#include <sys/stat.h>

#include <cstring>

namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// One word into the sum. Each step is a bijection of the state for a
// given word and of the word for a given state, so two runs of bytes that
// differ in a single word never give the same sum; the shift carries the
// high bits, which the multiplication moves only upwards, back down.
uint64_t Mix(uint64_t state, uint64_t word) {
  state = (state ^ word) * 0x9E3779B97F4A7C15ull;
  return state ^ (state >> 32);
}

// Eight bytes as a word, the first the lowest, whatever the host's order.
uint64_t Word(const unsigned char* p) {
  return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 |
         uint64_t{p[3]} << 24 | uint64_t{p[4]} << 32 | uint64_t{p[5]} << 40 |
         uint64_t{p[6]} << 48 | uint64_t{p[7]} << 56;
}

}  // namespace

bool IdentityOf(int fd, FileIdentity* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *out = IdentityOf(st);
  return true;
}

FileIdentity IdentityOf(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
         SameTime(a.mtime, b.mtime) && SameTime(a.ctime, b.ctime);
}

void ByteSum::Add(const char* bytes, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* const end = p + length;
  uint64_t state = state_;
  uint64_t word = partial_;
  unsigned have = partial_length_;
  // A word that an earlier call began is completed first.
  for (; have != 0 && p < end; ++p) {
    word |= uint64_t{*p} << (8 * have);
    if (++have == 8) {
      state = Mix(state, word);
      word = 0;
      have = 0;
    }
  }
  for (; end - p >= 8; p += 8) state = Mix(state, Word(p));
  for (; p < end; ++p) word |= uint64_t{*p} << (8 * have++);
  state_ = state;
  partial_ = word;
  partial_length_ = have;
}

uint64_t ByteSum::Value() const {
  // The count tells the last word's missing bytes from NULs of its own.
  return Mix(Mix(state_, partial_), partial_length_);
}
