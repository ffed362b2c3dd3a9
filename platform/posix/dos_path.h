// DOS paths on the host. The current drive is a host directory, the value
// of QFIX_DRIVE ("/" when it is unset or empty); a path is resolved from it
// component by component. A component names the host entry that the
// directory walk (directory_walk.h) chooses for its DOS name, so every
// spelling of a path reaches one entry. No symbolic link is followed and
// nothing outside the drive is reached: a link where a directory should be
// is a missing directory, one as the last component is found as itself.
//
// The run keeps the host path chosen for each directory it has looked up,
// by its DOS path: the first look-up lists the parent and says on standard
// error which twins it passed over, once per run each; later ones walk the
// same host names again in one step, so a twin made later changes nothing
// while the chosen entry stands. One that no longer stands is looked up
// anew. No descriptor is kept between look-ups: it would still lead into a
// directory renamed or moved out of the drive.
#ifndef QFIX_PLATFORM_POSIX_DOS_PATH_H_
#define QFIX_PLATFORM_POSIX_DOS_PATH_H_

#include <limits.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/posix/dos_name.h"

// Opens the drive root; false when QFIX_DRIVE names no directory.
bool OpenDrive();

// The most components a path may have on its way (".." taken out); a deeper
// path is not found. DOS's own limit of 64 characters allows 32.
constexpr size_t kMaxComponents = 64;
// A host path of a directory relative to the drive root: 8.3 names and "/".
constexpr size_t kHostPathMax = kMaxComponents * kShortNameSize + 2;
// The same for a file in such a directory.
constexpr size_t kHostFileMax = kHostPathMax + kShortNameSize;

enum class PathStatus {
  kFound,        // the last component names an existing entry
  kLastMissing,  // the directories exist, the last component does not
  kDirMissing,   // a component on the way is missing or not a directory
};

struct HostPath {
  int dir_fd;               // the directory holding the last component; owned
                            // by the caller, -1 when kDirMissing
  char name[NAME_MAX + 1];  // the last component's host name; when missing,
                            // its DOS name in upper case, a new file's name
  char dir_host[kHostPathMax];  // that directory's host path relative to the
                                // drive root, "." for the root; when
                                // kDirMissing, of the last directory reached,
                                // "" when not even the root was
  char missing[NAME_MAX + 1];   // unless kFound: the first component missing,
                                // spelt as in the path, or the host name of
                                // the entry on the way that is no directory
  int missing_error;  // which: ENOENT, ENOTDIR, or ELOOP (a symbolic link)
  int error;          // 0, or the host error that stopped the look-up before
                      // it could tell whether the path exists (kDirMissing)
  bool dir_is_root;   // dir_fd is the drive root
  bool stat_known;    // kFound, and `st` is the last component as the
                      // look-up saw it (a link as itself)
  bool rememberable;  // kFound by its upper-case name: RememberFile keeps it
  struct stat st;
};

// Where the last component of `path` (`length` bytes) begins: after its
// last separator, 0 when it has none.
size_t LastComponentAt(const char* path, size_t length);

// Resolves `path` (`length` bytes, not NUL-terminated; a NUL matches no
// host name). Every component must be a valid 8.3 name (either case), "."
// or ".." (never above the root); any other gives kDirMissing. A path
// ending with a backslash names the directory itself: kFound, name ".".
// Each call gives a descriptor of its own: of a directory the path names
// itself, read from its start; of the directory holding a last component,
// maybe read to its end (the look-up may have listed it for the name).
PathStatus ResolveDosPath(const char* path, size_t length, HostPath* out);

// The host path of the entry `name` (none when "" or ".") of the directory
// `dir_host` (as HostPath gives it), the drive root's own host path first.
std::string HostPathText(const char* dir_host, const char* name);

// The host path a look-up led to (`*error` 0), or as far as it exists and
// then the component missing (`*error` ENOENT) or no directory (ENOTDIR, or
// ELOOP for a symbolic link, which is not followed);
// QFIX_DRIVE with the host's error when not even the root could be had.
std::string HostPathAsFarAsItGoes(const HostPath& where, PathStatus status,
                                  int* error);

// The run also keeps, with each directory, the file last opened in it that
// a look-up found by its upper-case name, the spelling always chosen while
// it stands: after such a file is opened as `where` found it,
// RememberFile notes it; OpenRememberedFile then opens it again in one step
// (`flags` as for openat, no link followed) when `path` is "\DIR\...\NAME"
// in any letter case. kNone when no file is remembered for the path so
// spelt or it is no longer there (the caller looks the path up); kError
// with the host's error otherwise.
// `host` gets the remembered host path relative to the drive root.
enum class Remembered { kOpened, kNone, kError };
void RememberFile(const HostPath& where);
Remembered OpenRememberedFile(const char* path, size_t length, int flags,
                              int* fd, int* error, char host[kHostFileMax]);

// For the tests: whether a known host path may be walked by openat2 (the
// default, where the kernel has it) or only component by component, the
// fallback for kernels and sandboxes without it.
void UseOpenat2(bool use);

#endif  // QFIX_PLATFORM_POSIX_DOS_PATH_H_
