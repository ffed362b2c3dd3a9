#include "tests/fuzz/fuzz_host.h"

#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/text_file.h"

namespace {

const uint8_t* file_data = nullptr;
size_t file_size = 0;
size_t file_pos = 0;
bool file_open = false;
uint32_t reads = 0;

// Room for the three texts of the longest line (the line, outLine and
// logLine) with plenty to spare: running out here is a finding.
constexpr uint32_t kStringSpace = 4 * 32768;
char string_space[kStringSpace];

}  // namespace

void SetFuzzFile(const uint8_t* data, size_t size) {
  file_data = data;
  file_size = size;
  file_pos = 0;
  reads = 0;
}

void ResetFuzzHost() {
  CloseAllFiles();
  StringSpaceReset();
}

char* StringSpaceStorage(uint32_t* size) {
  *size = kStringSpace;
  return string_space;
}

HostHandle HostOpen(Text, OpenPurpose purpose, const void* site) {
  // The targets only read; a second open means the reader lost track of its
  // file.
  if (purpose != OpenPurpose::kRead || file_open) abort();
  file_open = true;
  file_pos = 0;
  (void)site;
  return 5;
}

HostHandle HostOpenIfPresent(Text path, const void* site) {
  return HostOpen(path, OpenPurpose::kRead, site);
}

uint16_t HostRead(HostHandle handle, char* buffer, uint16_t size, const void*) {
  if (handle != 5 || !file_open) abort();
  size_t n = file_size - file_pos;
  if (n > size) n = size;
  // A read may bring fewer bytes than asked before the end of the file:
  // every third read takes a share that depends on the file and on how far
  // it has come, so that the buffer refills at ever other places.
  if (++reads % 3 == 0 && n > 1) n = 1 + (file_size + file_pos) % n;
  if (n > 0) memcpy(buffer, file_data + file_pos, n);
  file_pos += n;
  return static_cast<uint16_t>(n);
}

void HostWrite(HostHandle, const char*, uint16_t, const void*) { abort(); }

void HostAppend(HostHandle, const char*, uint16_t, const void*) { abort(); }

uint32_t HostSeek(HostHandle, uint32_t position, const void*) {
  file_pos = position < file_size ? position : file_size;
  return position;
}

uint32_t HostSize(HostHandle, const void*) {
  return static_cast<uint32_t>(file_size);
}

void HostTruncate(HostHandle, const void*) { abort(); }

bool HostChangedLately(HostHandle, const void*) { return false; }

void HostClose(HostHandle handle, const void*) {
  if (handle != 5 || !file_open) abort();
  file_open = false;
}

void HostWriteQuietly(HostHandle, const char*, uint16_t) { abort(); }

void HostCloseQuietly(HostHandle handle) {
  if (handle != 5 || !file_open) abort();
  file_open = false;
}

void EndRun() { abort(); }
