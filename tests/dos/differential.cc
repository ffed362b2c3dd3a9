/*
 * Builds DOS drive trees in host directories, runs the host binary on one, and reduces the results
 * to forms that tests can compare. A Drive's paths are relative to its root, and ReadTree returns
 * its keys in that same form, so a tree can be checked against what WriteDrive laid down. The text
 * helpers work on strings alone: they split a log by file, mask or read a reported address, and
 * list a link map's symbols.
 */
#include "tests/dos/differential.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// Both directories are created even when `files` is empty. A name such as A.TO becomes the key
// VELDRANE/OUTBOX/A.TO.
Drive Outbox(const std::map<std::string, std::string>& files) {
  Drive d;
  d.dirs = {"VELDRANE/OUTBOX", "VELDRANE/TEMP"};
  for (const auto& [name, bytes] : files) {
    d.files["VELDRANE/OUTBOX/" + name] = bytes;
  }
  return d;
}

void DateLongAgo(const std::string& path) {
  // 2026-01-01 00:00 UTC, for the seconds a DOS file time can hold too.
  const struct timespec times[2] = {{1767225600, 0}, {1767225600, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot date " + path);
  }
}

void WriteDrive(const std::string& root, const Drive& drive) {
  for (const std::string& dir : drive.dirs)
    fs::create_directories(root + "/" + dir);
  for (const auto& [path, bytes] : drive.files) {
    fs::create_directories(fs::path(root + "/" + path).parent_path());
    WriteFileBytes(root + "/" + path, bytes);
    // Dating comes after the write, which would itself set the modification time to now.
    DateLongAgo(root + "/" + path);
  }
}

// Only regular files get an entry, so an empty directory leaves no trace and a missing root looks
// the same as an empty one.
std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      tree[fs::relative(e.path(), root).string()] = ReadFileBytes(e.path());
    }
  }
  return tree;
}

std::map<std::string, std::string> OutboxFiles(const std::string& root) {
  std::map<std::string, std::string> files;
  const std::string outbox = root + "/VELDRANE/OUTBOX";
  if (!fs::exists(outbox)) return files;
  for (const auto& e : fs::directory_iterator(outbox)) {
    if (e.is_regular_file()) {
      files[e.path().filename().string()] = ReadFileBytes(e.path());
    }
  }
  return files;
}

Outcome RunHost(const std::string& drive) {
  Program p;
  p.argv = {QFIX_HOST_BINARY};
  p.env = EnvWithout({"COMSPEC", "QFIX_DRIVE"});
  p.env.push_back("QFIX_DRIVE=" + drive);
  p.errors = Errors::kTestsOwn;
  return RunProgram(p);
}

// A line that is exactly a name padded to 12 columns opens that name's block; lines before the
// first such line go under the empty key. A name that comes up again adds to its earlier block.
// Names must not exceed 12 characters, or the padding count wraps around.
std::map<std::string, std::string> LogByFile(
    const std::string& log, const std::vector<std::string>& names) {
  std::map<std::string, std::string> blocks;
  std::string current;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find("\r\n", at);
    // A last line without CR LF runs to the end of the log; `at` then passes the end and the loop
    // stops.
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    const std::string with_end = log.substr(at, end + 2 - at);
    at = end + 2;
    bool echo = false;
    for (const std::string& n : names) {
      if (line == n + std::string(12 - n.size(), ' ')) {
        current = n;
        echo = true;
      }
    }
    // Only as the log's last line does this text open the "~end" block; earlier it stays with the
    // current file.
    if (!echo && line == "Message processing completed" && at >= log.size()) {
      current = "~end";
    }
    blocks[current] += with_end;
  }
  return blocks;
}

namespace {

constexpr char kAt[] = " at address ";
constexpr size_t kAtLength = sizeof(kAt) - 1;

// Whether `text` holds SSSS:OOOO and CR LF at `at`, in uppercase hex.
bool IsAddress(const std::string& text, size_t at) {
  if (at + 11 > text.size()) return false;
  for (size_t i = 0; i < 9; ++i) {
    const char c = text[at + i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i == 4 ? c != ':' : !hex) return false;
  }
  return text.compare(at + 9, 2, "\r\n") == 0;
}

}  // namespace

std::string MaskAddress(const std::string& out) {
  std::string masked = out;
  for (size_t at = masked.find(kAt); at != std::string::npos;
       at = masked.find(kAt, at + 1)) {
    if (IsAddress(masked, at + kAtLength)) {
      // Nine characters replace nine, so the length and later positions hold.
      masked.replace(at + kAtLength, 9, "SSSS:OOOO");
    }
  }
  return masked;
}

// Gives the offset of the first well-formed address: "0C5A:01F3" yields 0x01F3, or 499. The result
// 0 can also mean that no address was found.
uint32_t ReportOffset(const std::string& out) {
  for (size_t at = out.find(kAt); at != std::string::npos;
       at = out.find(kAt, at + 1)) {
    if (IsAddress(out, at + kAtLength)) {
      return static_cast<uint32_t>(
          std::stoul(out.substr(at + kAtLength + 5, 4), nullptr, 16));
    }
  }
  return 0;
}

std::vector<MapSymbol> MapSymbols(const std::string& map) {
  std::vector<MapSymbol> symbols;
  std::istringstream lines(map);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line.compare(first, 2, "0x") != 0) {
      continue;
    }
    const size_t gap = line.find(' ', first);
    if (gap == std::string::npos) continue;
    const size_t name = line.find_first_not_of(' ', gap);
    // A second hexadecimal number in place of a name marks a line that isn't a symbol. "  0x0100
    // DosMain" passes and gives 256 and "DosMain".
    if (name == std::string::npos || line.compare(name, 2, "0x") == 0) {
      continue;
    }
    symbols.push_back(
        MapSymbol{static_cast<uint32_t>(
                      std::stoul(line.substr(first, gap - first), nullptr, 16)),
                  line.substr(name)});
  }
  return symbols;
}
