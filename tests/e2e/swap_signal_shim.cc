// Loaded into qfix (LD_PRELOAD) by swap_signals.py: at the run's first
// rename of a copy's new file over a recipient file, a writer that found
// the old file by its name just before the rename is started (it opens the
// old file, by whatever name it has then, waits for the copy's lease and
// appends the line $SWAP_WRITER_LINE, then creates $SWAP_WRITER_DONE); a
// moment later qfix sends itself the signal $SWAP_SIGNAL.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

bool done = false;

// The name in `dir` of the file `ino`, empty when none.
std::string NameOf(int dir, ino_t ino) {
  std::string name;
  DIR* d = fdopendir(openat(dir, ".", O_RDONLY | O_DIRECTORY));
  if (d == nullptr) return name;
  while (const dirent* e = readdir(d)) {
    if (e->d_ino == ino) name = e->d_name;
  }
  closedir(d);
  return name;
}

void StartWriterAndSignal(int dir, ino_t old_ino) {
  char link[64];
  char dir_path[4096] = {};
  snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  if (readlink(link, dir_path, sizeof dir_path - 1) <= 0) return;
  const std::string path = std::string(dir_path) + "/" + NameOf(dir, old_ino);
  if (fork() == 0) {
    // None of qfix's descriptors: the lease stays while any copy of the one
    // that took it is open.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    const char* line = getenv("SWAP_WRITER_LINE");
    const bool ok = fd >= 0 && write(fd, line, strlen(line)) ==
                                   static_cast<ssize_t>(strlen(line));
    close(fd);
    if (ok) close(open(getenv("SWAP_WRITER_DONE"), O_CREAT | O_WRONLY, 0644));
    _exit(ok ? 0 : 1);
  }
  usleep(100000);  // until its open waits for the lease
  const char* name = getenv("SWAP_SIGNAL");
  raise(strcmp(name, "KILL") == 0  ? SIGKILL
        : strcmp(name, "HUP") == 0 ? SIGHUP
                                   : SIGTERM);
}

bool IsRecipientFile(const char* name) {
  const size_t n = strlen(name);
  return n > 3 && strcmp(name + n - 3, ".TO") == 0;
}

}  // namespace

extern "C" int renameat2(int from_dir, const char* from, int to_dir,
                         const char* to, unsigned flags) {
  static const auto real =
      reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned)>(
          dlsym(RTLD_NEXT, "renameat2"));
  struct stat st;
  const bool watch = !done && IsRecipientFile(to) &&
                     fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0;
  const int result = real(from_dir, from, to_dir, to, flags);
  if (watch && result == 0) {
    done = true;
    StartWriterAndSignal(to_dir, st.st_ino);
  }
  return result;
}

extern "C" int renameat(int from_dir, const char* from, int to_dir,
                        const char* to) {
  static const auto real =
      reinterpret_cast<int (*)(int, const char*, int, const char*)>(
          dlsym(RTLD_NEXT, "renameat"));
  struct stat st;
  const bool watch = !done && IsRecipientFile(to) &&
                     fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0;
  const int result = real(from_dir, from, to_dir, to);
  if (watch && result == 0) {
    done = true;
    StartWriterAndSignal(to_dir, st.st_ino);
  }
  return result;
}
