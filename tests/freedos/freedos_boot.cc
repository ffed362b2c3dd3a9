#include "tests/freedos/freedos_boot.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The drive letters of the case drives, in the order the cases take them.
constexpr char kLetters[] = {'B', 'C', 'D', 'E', 'F'};
// One case a letter; the elements are single bytes, so sizeof is their count, 5.
constexpr size_t kMaxCases = sizeof kLetters;
constexpr uint32_t kHardDiskMebibytes = 4;

std::string InOutbox(const std::string& name) {
  return "VELDRANE/OUTBOX/" + name;
}

// The errorlevels a case's status tells apart: each of these and the
// next value have a line of their own; a case with `exact_status` tells
// all of them, the others (whose IF lines each cost an open and a write
// of the file on A:) the first three.
constexpr int kLevels[] = {1, 2, 3, 64, 65, 66, 67, 74, 75};
constexpr size_t kUsualLevels = 3;

// The lines of a case in AUTOEXEC.BAT. The errorlevel is appended to a
// file by IF lines, one for each of kLevels: FreeCOM opens an IF line's
// redirection even when its condition is false, so each line appends
// (which then adds nothing) rather than creating the file.
std::vector<std::string> CaseLines(const BootCase& c, size_t n, char letter) {
  const std::string rc = "A:\\RC" + std::to_string(n) + ".TXT";
  std::vector<std::string> lines = {std::string(1, letter) + ":", "CD \\"};
  lines.insert(lines.end(), c.before.begin(), c.before.end());
  lines.push_back(c.on_console
                      ? c.command
                      : c.command + " > A:\\OUT" + std::to_string(n) + ".TXT");
  lines.push_back("IF NOT ERRORLEVEL 1 ECHO E0 >> " + rc);
  const size_t levels = c.exact_status ? std::size(kLevels) : kUsualLevels;
  for (size_t i = 0; i < levels; ++i) {
    const std::string level = std::to_string(kLevels[i]);
    lines.push_back("IF ERRORLEVEL " + level + " ECHO E" + level + " >> " + rc);
  }
  lines.insert(lines.end(), c.after.begin(), c.after.end());
  lines.push_back("A:");
  return lines;
}

// The status from the lines the IF lines appended ("E0 " CR LF, or "E1 "
// CR LF and so on): the highest level reached, with a "+" when the next
// value is not told apart from it (past 3, for a case without
// `exact_status`, whose batch has no line for the levels above).
std::string StatusOf(const std::optional<std::string>& rc) {
  if (!rc.has_value()) return "";
  int highest = -1;
  size_t at = 0;
  while ((at = rc->find('E', at)) != std::string::npos) {
    highest = std::max(highest, std::atoi(rc->c_str() + at + 1));
    ++at;
  }
  if (highest <= 0) return highest == 0 ? "0" : "";
  for (int level : kLevels) {
    if (level == highest + 1) return std::to_string(highest);
  }
  return std::to_string(highest) + "+";
}

void PutCase(const BootCase& c, const DiskImage& image) {
  PutDrive(image, c.drive);
  // Steps run in the order given, because that order decides the directory slots: a file added
  // after a deletion can take the freed slot. A name ending in '/' makes a directory, a name with
  // bytes writes a file, and one without bytes deletes it.
  for (const auto& [name, bytes] : c.steps) {
    if (!name.empty() && name.back() == '/') {
      MakeDir(image, InOutbox(name.substr(0, name.size() - 1)));
    } else if (bytes.has_value()) {
      PutFile(image, InOutbox(name), *bytes);
    } else {
      DeleteFile(image, InOutbox(name));
    }
  }
  // Attributes come last, as they may be for files that the steps made.
  for (const auto& [name, change] : c.attributes) {
    SetAttributes(image, InOutbox(name), change);
  }
}

bool Hides(const BootCase& c, const std::string& name) {
  for (const auto& [n, change] : c.attributes) {
    // A DOS search leaves out hidden and system entries unless asked for them; "+r" does not hide
    // a file.
    if (n == name && (change == "+h" || change == "+s")) return true;
  }
  return false;
}

// Whether the directory `dir` of the image holds `entry` ("NAME/" for a
// directory).
bool Has(const DiskImage& image, const std::string& dir,
         const std::string& entry) {
  for (const std::string& e : ListDir(image, dir)) {
    if (e == entry) return true;
  }
  return false;
}

// A case's drive may lack the outbox, or even \VELDRANE.
bool HasOutbox(const DiskImage& image) {
  return Has(image, "", "VELDRANE/") && Has(image, "VELDRANE", "OUTBOX/");
}

std::string Suffix(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

}  // namespace

Monitor::Monitor(const std::string& socket_path, RunningProgram* qemu)
    : qemu_(qemu), dump_path_(socket_path + ".screen") {
  // QEMU makes the socket only some time after it starts, so connecting is tried again every 20 ms
  // for up to 10 seconds. If that never works, fd_ stays -1 and Command returns an empty string.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts out zeroed and its last byte is left alone, so the path stays
    // terminated.
    strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
        0) {
      Command("");  // QEMU's greeting and first prompt
      return;
    }
    close(fd_);
    fd_ = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Monitor::~Monitor() {
  if (fd_ >= 0) close(fd_);
}

// Sends `line` (when not empty) and reads up to the next "(qemu) " prompt.
std::string Monitor::Command(const std::string& line) {
  if (fd_ < 0) return "";
  if (!line.empty()) {
    const std::string sent = line + "\n";
    if (write(fd_, sent.data(), sent.size()) !=
        static_cast<ssize_t>(sent.size())) {
      return "";
    }
  }
  std::string reply;
  char buffer[4096];
  // The prompt that follows the command's echo and its answer.
  while (reply.size() < 7 ||
         reply.compare(reply.size() - 7, 7, "(qemu) ") != 0) {
    // A reply can arrive in several pieces, so reading goes on until the text ends in the
    // seven-character prompt. If QEMU closes the connection first, what has come so far is
    // returned.
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
  }
  return reply;
}

std::vector<std::string> Monitor::Screen() {
  // An earlier dump is removed first, so that old screen contents can't be taken for new ones.
  fs::remove(dump_path_);
  Command("pmemsave 0xb8000 4000 \"" + dump_path_ + "\"");
  const std::string dump = ReadFileBytes(dump_path_);
  std::vector<std::string> rows;
  if (dump.size() < 4000) return rows;
  for (size_t row = 0; row < 25; ++row) {
    std::string text;
    // Text memory holds 25 rows of 80 cells, two bytes each (4,000 in all), with the character
    // before its colour. Row 1, column 2 is at 160 + 4 = 164.
    for (size_t col = 0; col < 80; ++col) text += dump[row * 160 + col * 2];
    // In a blank row find_last_not_of gives npos, and adding 1 wraps to 0, so the whole row is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  return rows;
}

void Monitor::SendKey(const std::string& key) { Command("sendkey " + key); }

BootResult Boot(const std::vector<BootCase>& cases, const std::string& scratch,
                const BootOptions& options) {
  if (cases.size() > kMaxCases) throw std::runtime_error("too many cases");
  const DiskImage boot = CopyBootFloppy(scratch + "/a.img");
  PutFile(boot, "QFIX.COM", ReadFileBytes(QFIX_BUILD_DIR "/QFIX.COM"));
  PutFile(boot, "LOWMEM.COM", ReadFileBytes(QFIX_BUILD_DIR "/LOWMEM.COM"));
  PutFile(boot, "OFF.COM", PowerOffProgram());
  // An interpreter that needs next to no memory and copies nothing: RET,
  // back to PSP:0, INT 20h.
  PutFile(boot, "NOP.COM", "\xC3");
  if (!options.config.empty()) {
    std::string config = GetFile(boot, "CONFIG.SYS").value_or("");
    config += DosText(options.config);
    PutFile(boot, "CONFIG.SYS", config);
  }

  // The write-protected case takes the second floppy; the others the
  // drives in order.
  std::vector<size_t> order;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].write_protected) order.insert(order.begin(), i);
  }
  if (order.size() > 1) throw std::runtime_error("two write-protected cases");
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].write_protected) order.push_back(i);
  }

  BootResult result;
  result.cases.resize(cases.size());
  std::vector<std::string> qemu = {
      "timeout",
      "-k",
      "3",
      std::to_string(options.timeout_seconds),
      "qemu-system-i386",
      "-nodefaults",
      "-display",
      "none",
      "-machine",
      "pc",
      "-m",
      "4",
      "-boot",
      "a",
      "-device",
      "isa-debug-exit,iobase=0xf4,iosize=0x04",
      "-drive",
      "file=" + boot.file + ",if=floppy,format=raw,index=0"};
  std::vector<std::string> autoexec = {"@ECHO OFF"};
  const std::string console = scratch + "/console.txt";
  const std::string monitor = scratch + "/monitor.sock";
  if (options.while_running) {
    qemu.insert(qemu.end(), {"-vga", "std", "-serial", "none", "-monitor",
                             "unix:" + monitor + ",server=on,wait=off"});
  } else {
    autoexec.push_back("CTTY COM1");
    qemu.insert(qemu.end(), {"-vga", "none", "-serial", "file:" + console,
                             "-monitor", "none"});
  }
  for (size_t slot = 0; slot < order.size(); ++slot) {
    const char letter = kLetters[slot];
    const std::string file = scratch + "/" + letter + ".img";
    DiskImage image;
    if (letter == 'B') {
      image = BlankFloppy(file, "B");
      qemu.push_back("-drive");
      qemu.push_back(
          "file=" + file + ",if=floppy,format=raw,index=1" +
          (order[slot] < cases.size() && cases[order[slot]].write_protected
               ? ",readonly=on"
               : ""));
    } else {
      image = BlankHardDisk(file, kHardDiskMebibytes, std::string(1, letter));
      qemu.push_back("-drive");
      qemu.push_back("file=" + file + ",if=ide,format=raw,index=" +
                     std::to_string(letter - 'C'));
    }
    const size_t n = order[slot];
    PutCase(cases[n], image);
    result.cases[n].image = image;
    if (HasOutbox(image)) {
      result.cases[n].slots = ListDir(image, "VELDRANE/OUTBOX");
    }
    for (const std::string& line : CaseLines(cases[n], n, letter)) {
      autoexec.push_back(line);
    }
  }
  autoexec.push_back("A:\\OFF.COM");
  PutFile(boot, "AUTOEXEC.BAT", DosText(autoexec));

  Program program;
  program.argv = qemu;
  program.errors = Errors::kTestsOwn;
  RunningProgram running(program);
  if (options.while_running) {
    Monitor m(monitor, &running);
    options.while_running(m);
  }
  const Outcome ran = running.Wait();
  // Its standard error is the test's own: err can only say why it did not
  // start.
  if (!ran.err.empty()) throw std::runtime_error(ran.err);
  result.qemu_status = ran.status;

  result.console = ReadFileBytes(console);
  for (size_t n = 0; n < cases.size(); ++n) {
    CaseResult& r = result.cases[n];
    r.out = GetFile(boot, "OUT" + std::to_string(n) + ".TXT").value_or("");
    r.status = StatusOf(GetFile(boot, "RC" + std::to_string(n) + ".TXT"));
    if (HasOutbox(r.image)) {
      for (const auto& [path, bytes] : GetTree(r.image, "VELDRANE/OUTBOX")) {
        if (path.find('/') == std::string::npos) r.outbox[path] = bytes;
      }
    }
    if (Has(r.image, "", "VELDRANE/") && Has(r.image, "VELDRANE", "TEMP/")) {
      r.temp = GetTree(r.image, "VELDRANE/TEMP");
    }
  }
  return result;
}

void WriteHostDrive(const BootCase& c, const std::string& root) {
  WriteDrive(root, c.drive);
  const std::string outbox = root + "/VELDRANE/OUTBOX/";
  for (const auto& [name, bytes] : c.steps) {
    if (!name.empty() && name.back() == '/') {
      fs::create_directories(outbox + name);
    } else if (bytes.has_value()) {
      WriteFileBytes(outbox + name, *bytes);
    } else {
      fs::remove(outbox + name);
    }
  }
  for (const auto& [name, change] : c.attributes) {
    if (change == "+r") {
      fs::permissions(outbox + name,
                      fs::perms::owner_write | fs::perms::group_write |
                          fs::perms::others_write,
                      fs::perm_options::remove);
    } else if (change == "+h" || change == "+s") {
      // A host file has no hidden or system attribute, so the file is removed instead: a search
      // there then misses it, as the DOS search does.
      fs::remove(outbox + name);
    }
  }
}

std::vector<std::string> EchoOrder(const std::string& log,
                                   const std::vector<std::string>& names) {
  std::vector<std::string> order;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 2;
    for (const std::string& n : names) {
      // A matching line is the name padded with spaces to 12 characters, the length of a full 8.3
      // name: "A.TO" and eight spaces. The size test comes first because the unsigned subtraction
      // would wrap for a longer name.
      if (n.size() <= 12 && line == n + std::string(12 - n.size(), ' ')) {
        order.push_back(n);
      }
    }
  }
  return order;
}

std::vector<std::string> ListedInOrder(const BootCase& c,
                                       const std::vector<std::string>& slots) {
  std::vector<std::string> listed;
  // Each name is a copy, so its '/' can be dropped: a directory "X.TO/" is listed as "X.TO". If
  // NEW.TO is hidden, the slots NEW.TO, X.TO/ and B.TXT give just X.TO.
  for (std::string name : slots) {
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (Suffix(name) == ".TO" && !Hides(c, name)) listed.push_back(name);
  }
  return listed;
}
