// The built-in interpreter's command parser. Accepted commands are exactly
// "copy ", a DOS path, one space, a DOS path and ">nul", with the two paths
// it returns; nothing else is accepted. A DOS path is one or more
// components, each a backslash and an 8.3 name: a base of 1 to 8 and an
// optional extension of 1 to 3 characters from the letters, the digits,
// ! # $ % & ' ( ) - @ ^ _ ` { } ~ and the bytes 80h to FFh.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/copy.h"

namespace {

void Fail(const char* what) {
  fprintf(stderr, "property violated: %s\n", what);
  abort();
}

bool NameCharacter(unsigned char c) {
  if (c >= 0x80 || (c >= '0' && c <= '9')) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  for (const char* p = "!#$%&'()-@^_`{}~"; *p != '\0'; ++p) {
    if (c == static_cast<unsigned char>(*p)) return true;
  }
  return false;
}

bool ShortName(const std::string& name) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string::npos && (ext.empty() || ext.size() > 3)) {
    return false;
  }
  for (char c : base + ext) {
    if (!NameCharacter(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool DosPath(const std::string& path) {
  if (path.empty() || path[0] != '\\') return false;
  size_t at = 0;
  while (at < path.size()) {
    size_t next = path.find('\\', at + 1);
    if (next == std::string::npos) next = path.size();
    if (!ShortName(path.substr(at + 1, next - at - 1))) return false;
    at = next;
  }
  return true;
}

// Whether `command` has the one accepted form, by its own reading.
bool WellFormed(const std::string& command) {
  const std::string verb = "copy ", tail = ">nul";
  if (command.size() < verb.size() + tail.size()) return false;
  if (command.compare(0, verb.size(), verb) != 0) return false;
  if (command.compare(command.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  std::string paths =
      command.substr(verb.size(), command.size() - verb.size() - tail.size());
  size_t space = paths.find(' ');
  if (space == std::string::npos) return false;
  return DosPath(paths.substr(0, space)) && DosPath(paths.substr(space + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser gets exactly `size` bytes, with nothing readable behind them.
  char* command = static_cast<char*>(malloc(size == 0 ? 1 : size));
  if (size > 0) memcpy(command, data, size);
  const std::string text(command, size);
  CopyCommand parsed;
  const bool accepted = ParseCopyCommand(command, size, &parsed);
  if (accepted) {
    const std::string source(parsed.source, parsed.source_length);
    const std::string destination(parsed.destination,
                                  parsed.destination_length);
    if (parsed.source < command || parsed.destination < command ||
        parsed.destination + parsed.destination_length > command + size) {
      Fail("a returned path lies outside the command");
    }
    if ("copy " + source + " " + destination + ">nul" != text) {
      Fail("the returned paths do not make up the command");
    }
    if (!DosPath(source) || !DosPath(destination)) {
      Fail("an accepted path is no DOS path");
    }
  } else if (WellFormed(text)) {
    Fail("a well-formed command was refused");
  }
  free(command);
  return 0;
}
