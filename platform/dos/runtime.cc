// The routines the compiler may call on its own. Written with string
// instructions over 32-bit offsets (DS = ES), so that the compiler cannot
// turn them into calls to themselves.
#include <cstddef>
#include <cstdint>

extern "C" {

void* memcpy(void* dest, const void* src, size_t n) {
  void* d = dest;
  asm volatile("rep movsb (%%esi), %%es:(%%edi)"
               : "+D"(d), "+S"(src), "+c"(n)
               :
               : "memory");
  return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
  if (dest <= src || static_cast<const char*>(src) + n <= dest) {
    return memcpy(dest, src, n);
  }
  // Overlapping with the source below: copy from the top down.
  void* d = static_cast<char*>(dest) + n - 1;
  const void* s = static_cast<const char*>(src) + n - 1;
  asm volatile(
      "std\n\t"
      "rep movsb (%%esi), %%es:(%%edi)\n\t"
      "cld"
      : "+D"(d), "+S"(s), "+c"(n)
      :
      : "memory");
  return dest;
}

void* memset(void* dest, int c, size_t n) {
  void* d = dest;
  asm volatile("rep stosb %%al, %%es:(%%edi)"
               : "+D"(d), "+c"(n)
               : "a"(c)
               : "memory");
  return dest;
}

void* memchr(const void* s, int c, size_t n) {
  // repne scasb stops one byte behind the match, or at the end.
  if (n == 0) return nullptr;
  const unsigned char* p = static_cast<const unsigned char*>(s);
  bool found;
  asm volatile("repne scasb %%es:(%%edi), %%al"
               : "+D"(p), "+c"(n), "=@cce"(found)
               : "a"(c)
               : "memory");
  return found ? const_cast<unsigned char*>(p - 1) : nullptr;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(a);
  const unsigned char* q = static_cast<const unsigned char*>(b);
  // repe cmpsb stops at the first difference, one byte behind it.
  if (n == 0) return 0;
  asm volatile("repe cmpsb %%es:(%%edi), (%%esi)"
               : "+S"(p), "+D"(q), "+c"(n)
               :
               : "cc", "memory");
  return static_cast<int>(p[-1]) - static_cast<int>(q[-1]);
}

}  // extern "C"
