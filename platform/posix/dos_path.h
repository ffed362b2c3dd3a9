// DOS paths on the host. The current drive is a host directory: the value of
// QFIX_DRIVE, or "/" when it is unset or empty. A path begins with a
// backslash and is resolved component by component from that root.
//
// One DOS name, one host entry. A component names a host entry whose name is
// the same DOS name regardless of ASCII letter case; when a directory holds
// several, the one PreferredHostName prefers (the upper-case spelling
// whenever it is there). So a path reaches the same entry however the
// program spells it: `\veldrane\outbox\` and `\VELDRANE\OUTBOX\` are one
// directory, for the opens, the search, the delete and the copy alike.
//
// The drive is a boundary: no symbolic link is ever followed, on the way or
// at the end, and nothing is reached outside the drive's root. A link where
// a directory should be is a missing directory; a link as the last component
// is found as the link itself.
//
// The run remembers the directories it has resolved, by their DOS path: the
// first look-up of a directory chooses its host entry, lists its parent once
// and says on standard error which other host names of the same DOS name it
// passed over ("qfix: DOS-PATH: HOST-PATH: passed over: the same DOS name
// as NAME", once per run for each). Later look-ups take the same host names
// again, walked afresh (without following links) in one step, so a twin
// made later in the run does not change the choice while the chosen entry
// stands. A directory that no longer stands under those names, removed or
// renamed, is looked up again, and is missing when it is nowhere (76). No
// descriptor of a directory is kept between look-ups: a kept one would
// still lead into a directory that was renamed or moved out of the drive.
#ifndef QFIX_PLATFORM_POSIX_DOS_PATH_H_
#define QFIX_PLATFORM_POSIX_DOS_PATH_H_

#include <limits.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/posix/dos_name.h"

// Opens the drive root; false when QFIX_DRIVE names no directory. Called
// once at start.
bool OpenDrive();

// The most components a path may have on its way (".." taken out); a deeper
// path is not found. DOS's own limit of 64 characters allows 32.
constexpr size_t kMaxComponents = 64;
// Room for the host path of a directory relative to the drive root: every
// host name is an 8.3 name, at most 12 characters, and a "/" between.
constexpr size_t kHostPathMax = kMaxComponents * kShortNameSize + 2;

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
  char dir_host[kHostPathMax];  // the host path of that directory relative
                                // to the drive root, "." for the root itself;
                                // when kDirMissing, of the last directory
                                // the look-up reached, empty when it had
                                // not even the root
  char missing[NAME_MAX + 1];   // unless kFound: the first component that
                                // is missing, spelt as in the path, or the
                                // host name of the entry on the way that
                                // is no directory
  int missing_error;            // which of the two: ENOENT or ENOTDIR
  int error;          // 0, or the host error (errno) that stopped the walk
                      // before it could tell whether the path exists; the
                      // status is then kDirMissing
  bool dir_is_root;   // dir_fd is the drive root itself
  bool stat_known;    // kFound and `st` describes the last component as the
                      // look-up saw it (a link as the link itself)
  bool rememberable;  // kFound by its upper-case spelling, in directories
                      // the run keeps: RememberFile keeps it
  struct stat st;
};

// Where the last component of the DOS path `path` (`length` bytes) begins:
// after its last separator, 0 when it has none.
size_t LastComponentAt(const char* path, size_t length);

// Resolves `path` (`length` bytes, not NUL-terminated; may hold NULs, which
// no host name does) and fills `out`. Every component must be a valid DOS
// 8.3 name (either letter case), "." or ".."; ".." never climbs above the
// drive root. A component that is not such a name matches no host entry: on
// the way, and as the last component, it gives kDirMissing. A path that ends
// with a backslash (or is "\" alone) names the directory itself: kFound,
// with dir_fd that directory and name ".". Each call gives a descriptor of
// its own, with its own reading position.
PathStatus ResolveDosPath(const char* path, size_t length, HostPath* out);

// The host path of the entry `name` of the directory `dir_host` (relative
// to the drive root, as HostPath gives it; "." or an empty `name`: the
// directory itself), the drive root's own host path in front.
std::string HostPathText(const char* dir_host, const char* name);

// The host path a look-up led to (`*error` 0), or as far as it exists
// followed by the first component missing (`*error` ENOENT) or the host
// name of the entry that is no directory (ENOTDIR). When not even the
// drive's root could be had, the drive as QFIX_DRIVE names it, with the
// host's error.
std::string HostPathAsFarAsItGoes(const HostPath& where, PathStatus status,
                                  int* error);

// A file whose name a look-up found by its upper-case spelling keeps that
// host name while it exists (no other host name of the same DOS name can
// be preferred), and its directories keep theirs for the run, as above.
// After such a file is opened, RememberFile notes its host path (`where`
// is the look-up of `path` that found it);
// OpenRememberedFile then opens it again in one step (flags as for openat;
// O_NOFOLLOW and no link on the way), when `path` is spelt as it was then,
// regardless of ASCII letter case. kNone when no path is remembered for it
// or it no longer leads to an entry (then the caller looks the path up);
// kError with the host error otherwise. With kOpened and kError, `host`
// (when given) gets the remembered host path relative to the drive root,
// for the line of a failure (HostPathText takes it as its directory).
enum class Remembered { kOpened, kNone, kError };
constexpr size_t kHostFileMax = kHostPathMax + kShortNameSize;
void RememberFile(const char* path, size_t length, const HostPath& where);
Remembered OpenRememberedFile(const char* path, size_t length, int flags,
                              int* fd, int* error, char* host = nullptr);

// For the tests: whether the look-up may use openat2 to walk a remembered
// path in one step (true by default, where the kernel has it), so that the
// walk component by component, the fallback, is tested as well.
void UseOpenat2(bool use);

#endif  // QFIX_PLATFORM_POSIX_DOS_PATH_H_
