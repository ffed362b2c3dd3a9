/*
 * Puts this binary's own versions of several C library calls in front of the library's, so that a
 * test can fail a call, change its answer or run code in the middle of it. Each wrapper consults
 * globals the test sets, then reports a failure itself or passes the call to the function found
 * through Next. Switches for a single failure clear themselves as they fire; exchange_refused,
 * lease_error, fs_type and the hooks stay until reset.
 */
#include "tests/interpreter/host_faults.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

bool fail_file_sync = false;
bool fail_dir_sync = false;
bool fail_copy_close = false;
int fail_exchange = 0;
bool fail_rename = false;
int file_syncs = 0;
void (*dir_sync_hook)() = nullptr;
void (*file_sync_hook)() = nullptr;
void (*exchange_hook)() = nullptr;
bool exchange_refused = false;
int lease_error = 0;
long fs_type = 0;
int spawn_error = 0;
int wait_error = 0;
void (*lease_look_hook)(int) = nullptr;

namespace {

template <typename F>
F Next(const char* name) {
  // RTLD_NEXT searches the objects after this one, so a wrapper finds the library's function and
  // not itself, which would recurse without end.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether `fd` names a file whose name begins with ".qfix-copy.".
bool IsCopyTemp(int fd) {
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char* slash = strrchr(target, '/');
  // Only the first 11 characters, the prefix's length, are compared, so the " (deleted)" that
  // Linux adds for an unlinked file does not matter.
  return slash != nullptr && strncmp(slash + 1, ".qfix-copy.", 11) == 0;
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  struct stat st;
  if (fstat(fd, &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      // Counting and the hook come before the switch is tested: a failed sync counts too, and the
      // hook can arm the failure of this very sync.
      ++file_syncs;
      if (file_sync_hook != nullptr) file_sync_hook();
      if (fail_file_sync) {
        fail_file_sync = false;
        errno = EIO;
        return -1;
      }
    } else if (S_ISDIR(st.st_mode) && dir_sync_hook != nullptr) {
      dir_sync_hook();
    }
    if (S_ISDIR(st.st_mode) && fail_dir_sync) {
      fail_dir_sync = false;
      errno = EIO;
      return -1;
    }
  }
  return real(fd);
}

extern "C" int close(int fd) {
  static const auto real = Next<int (*)(int)>("close");
  // The name is looked up first because the real close takes away the /proc link; errno is set
  // last because that close may change it.
  if (fail_copy_close && IsCopyTemp(fd)) {
    fail_copy_close = false;
    real(fd);
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir,
                         const char* to, unsigned flags) {
  static const auto real =
      Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if ((flags & RENAME_EXCHANGE) != 0 && exchange_hook != nullptr) {
    exchange_hook();
  }
  if ((flags & RENAME_EXCHANGE) != 0 && exchange_refused) {
    errno = EINVAL;
    return -1;
  }
  // With fail_exchange at 2, the first exchange lowers it to 1 and goes through, and the second
  // lowers it to 0 and fails. Exchanges refused above are not counted.
  if ((flags & RENAME_EXCHANGE) != 0 && fail_exchange != 0 &&
      --fail_exchange == 0) {
    errno = EIO;
    return -1;
  }
  return real(from_dir, from, to_dir, to, flags);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir,
                        const char* to) {
  static const auto real =
      Next<int (*)(int, const char*, int, const char*)>("renameat");
  if (fail_rename) {
    fail_rename = false;
    errno = EIO;
    return -1;
  }
  return real(from_dir, from, to_dir, to);
}

namespace {

int lease_looks = 0;

using Fcntl = int (*)(int, int, ...);

int HookedFcntl(Fcntl real, int fd, int cmd, void* arg) {
  // Giving up a lease with F_UNLCK is an F_SETLEASE too, so it also fails and a held lease stays.
  if (cmd == F_SETLEASE && lease_error != 0) {
    errno = lease_error;
    return -1;
  }
  const int result = real(fd, cmd, arg);
  if (cmd != F_GETLEASE) return result;
  if (lease_look_hook == nullptr) {
    lease_looks = 0;
  } else {
    // The result is already taken, so what the hook changes shows only at the next look; restoring
    // errno hides the hook's own calls from the caller.
    const int saved = errno;
    lease_look_hook(++lease_looks);
    errno = saved;
  }
  return result;
}

template <typename S>
int Fstatfs(const char* name, int fd, S* buf) {
  const auto real = Next<int (*)(int, S*)>(name);
  const int result = real(fd, buf);
  if (result == 0 && fs_type != 0) buf->f_type = fs_type;
  return result;
}

}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  static const auto real = Next<Fcntl>("fcntl");
  return HookedFcntl(real, fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  static const auto real = Next<Fcntl>("fcntl64");
  return HookedFcntl(real, fd, cmd, arg);
}

extern "C" int fstatfs(int fd, struct statfs* buf) {
  return Fstatfs("fstatfs", fd, buf);
}

extern "C" int fstatfs64(int fd, struct statfs64* buf) {
  return Fstatfs("fstatfs64", fd, buf);
}

extern "C" int posix_spawn(pid_t* pid, const char* path,
                           const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes,
                           char* const argv[], char* const envp[]) {
  static const auto real =
      Next<int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                   const posix_spawnattr_t*, char* const[], char* const[])>(
          "posix_spawn");
  // posix_spawn returns its error number instead of setting errno; here no child starts and pid
  // stays unwritten.
  if (spawn_error != 0) {
    const int error = spawn_error;
    spawn_error = 0;
    return error;
  }
  return real(pid, path, actions, attributes, argv, envp);
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  static const auto real = Next<pid_t (*)(pid_t, int*, int)>("waitpid");
  // The child is not reaped on this path, so a later waitpid can still collect it.
  if (wait_error != 0) {
    errno = wait_error;
    wait_error = 0;
    return -1;
  }
  return real(pid, status, options);
}
