// The tests' one temporary directory: a fresh directory under $TMPDIR (or
// /tmp) that plays the root of the current drive or serves as a plain
// scratch directory, removed with all it holds; and small helpers on host
// paths.
#ifndef QFIX_TESTS_TEMP_DRIVE_H_
#define QFIX_TESTS_TEMP_DRIVE_H_

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The whole content of a host file, empty when it cannot be read.
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Whether the entry exists, a symbolic link not followed.
inline bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The permission bits, 0xFFFF when the entry cannot be looked at.
inline unsigned ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

class TempDrive {
 public:
  // Throws when the directory cannot be made.
  TempDrive() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/qfix-drive-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      throw std::runtime_error("cannot make a temporary directory");
    }
    root_ = pattern;
  }
  ~TempDrive() {
    if (root_.empty()) return;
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
  // A new empty subdirectory and its path; its parents are made as needed.
  std::string Sub(const std::string& rel) const {
    for (size_t at = rel.find('/'); at != std::string::npos;
         at = rel.find('/', at + 1)) {
      Dir(rel.substr(0, at));
    }
    Dir(rel);
    return Path(rel);
  }
  void File(const std::string& rel, const std::string& bytes,
            mode_t mode = 0644) const {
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
    if (p.size() < sizeof addr.sun_path) {
      std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
      bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    close(s);
  }

  bool Exists(const std::string& rel) const { return FileExists(Path(rel)); }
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

#endif  // QFIX_TESTS_TEMP_DRIVE_H_
