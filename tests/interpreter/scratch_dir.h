// A scratch directory for the host tests, and small file helpers.
#ifndef QFIX_TESTS_INTERPRETER_SCRATCH_DIR_H_
#define QFIX_TESTS_INTERPRETER_SCRATCH_DIR_H_

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp then replaces the X's in this string in place.
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/qfix-interp-XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    // FTW_DEPTH visits contents before their directory, which must be empty to be removed;
    // FTW_PHYS removes links themselves, not what they lead to.
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, FTW*) {
          remove(p);
          return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
  // A copy would remove the same tree a second time.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  // Empty when mkdtemp failed, and then the destructor removes nothing.
  std::string path_;
};

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that can't be opened reads as "", just like an empty one.
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat makes a dangling link count as existing.
inline bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike FileExists. The mask keeps real modes at or below 0xFFF, so 0xFFFF can
// only mean failure.
inline unsigned ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

#endif  // QFIX_TESTS_INTERPRETER_SCRATCH_DIR_H_
