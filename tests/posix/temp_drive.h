// A drive for the host tests: a fresh directory under $TMPDIR (or /tmp)
// that plays the root of the current drive, removed with all it holds.
#ifndef QFIX_TESTS_POSIX_TEMP_DRIVE_H_
#define QFIX_TESTS_POSIX_TEMP_DRIVE_H_

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Owns one temporary directory from construction to destruction. An empty root_ means that mkdtemp
// failed: Path("x") would then give "/x" on the host itself, so root() has to be checked before
// the helpers are used, as OpenTempDrive does.
class TempDrive {
 public:
  TempDrive() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/qfix-drive-XXXXXX";
    // mkdtemp overwrites the six X's in the buffer it is given, so it needs this writable string,
    // and root_ takes the name only on success.
    if (mkdtemp(&pattern[0]) != nullptr) root_ = pattern;
  }
  ~TempDrive() {
    if (root_.empty()) return;
    // FTW_DEPTH visits a directory after its contents, because remove takes only an empty one;
    // FTW_PHYS keeps the walk from following links, so a link goes and its target stays.
    nftw(
        root_.c_str(),
        [](const char* p, const struct stat*, int, FTW*) {
          remove(p);
          return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

  void Dir(const std::string& rel) const { mkdir(Path(rel).c_str(), 0755); }
  void File(const std::string& rel, const std::string& bytes,
            mode_t mode = 0644) const {
    // Opened with owner write permission; `mode` comes last, through fchmod, which the umask does
    // not touch, so 0444 comes out as exactly 0444.
    int fd = open(Path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    fchmod(fd, mode);
    close(fd);
  }
  void Link(const std::string& rel, const std::string& target) const {
    if (symlink(target.c_str(), Path(rel).c_str()) != 0) return;
  }
  void Fifo(const std::string& rel) const { mkfifo(Path(rel).c_str(), 0644); }
  void Socket(const std::string& rel) const {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string p = Path(rel);
    // bind makes the directory entry, which outlives close; a path that does not fit sun_path with
    // its NUL makes no entry.
    if (p.size() < sizeof addr.sun_path) {
      std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
      bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    close(s);
  }

  bool Exists(const std::string& rel) const {
    // lstat looks at the link itself, so a dangling link still counts as existing.
    struct stat st;
    return lstat(Path(rel).c_str(), &st) == 0;
  }
  std::string Read(const std::string& rel) const {
    std::string out;
    int fd = open(Path(rel).c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
    close(fd);
    return out;
  }
  // The names of a directory in the host's order, "." and ".." left out.
  std::vector<std::string> Listing(const std::string& rel) const {
    std::vector<std::string> names;
    DIR* d = opendir(Path(rel).c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    }
    closedir(d);
    return names;
  }

 private:
  std::string root_;
};

#endif  // QFIX_TESTS_POSIX_TEMP_DRIVE_H_
