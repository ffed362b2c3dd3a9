// DOS paths on the host. The current drive is a host directory: the value of
// QFIX_DRIVE, or "/" when it is unset or empty. A path begins with a
// backslash and is resolved component by component from that root; each
// component matches a host entry regardless of ASCII letter case, its exact
// spelling first. Directories on the way may be symbolic links.
#ifndef QFIX_PLATFORM_POSIX_DOS_PATH_H_
#define QFIX_PLATFORM_POSIX_DOS_PATH_H_

#include <limits.h>
#include <sys/stat.h>

#include <cstddef>

// Opens the drive root; false when QFIX_DRIVE names no directory. Called
// once at start; the child interpreter calls it too.
bool OpenDrive();

enum class PathStatus {
  kFound,        // the last component names an existing entry
  kLastMissing,  // the directories exist, the last component does not
  kDirMissing,   // a component on the way is missing or not a directory
};

struct HostPath {
  int dir_fd;               // the directory holding the last component; owned
                            // by the caller, -1 when kDirMissing
  char name[NAME_MAX + 1];  // the host name of the last component; when it
                            // is missing, the DOS name in upper case, the
                            // name a new file gets
  int error;         // 0, or the host error (errno) that stopped the walk
                     // before it could tell whether the path exists; the
                     // status is then kDirMissing
  bool dir_is_root;  // dir_fd is the drive root itself
  bool stat_known;   // kFound and `st` describes the last component as the
                     // look-up saw it (a link as the link itself)
  struct stat st;
};

// Resolves `path` (`length` bytes, not NUL-terminated; may hold NULs, which
// no host name does) and fills `out`. Every component must be a valid DOS
// 8.3 name (either letter case), "." or ".."; ".." never climbs above the
// drive root. A component that is not such a name matches no host entry: on
// the way, and as the last component, it gives kDirMissing. A path that ends
// with a backslash (or is "\" alone) names the directory itself: kFound,
// with dir_fd that directory and name ".". A symbolic link as the last
// component is found as the link itself, never followed.
//
// The host names of the directories of the last few paths are remembered:
// a later path through the same directories, spelt the same, opens them in
// one step, and is looked up afresh when they no longer lead to a directory.
PathStatus ResolveDosPath(const char* path, size_t length, HostPath* out);

#endif  // QFIX_PLATFORM_POSIX_DOS_PATH_H_
