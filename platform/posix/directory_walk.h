// The entries of a host directory that a DOS pattern names, as the find
// services and the delete both see them: a DOS path is split into its
// directory and its last component, the pattern; the directory is looked up
// as every path is and listed in the host's directory order; only host
// names that are valid DOS 8.3 names count, and of those only the ones the
// pattern matches by DOS's wildcard rules; each is described by fstatat,
// a symbolic link as the link itself.
//
// One DOS name, one host entry: host names that are the same 8.3 name
// regardless of ASCII letter case (A.TO, a.to) are one DOS name, and the
// entry chosen for it is the one PreferredHostName (dos_name.h) prefers, the
// host name smallest in byte order, so the all-upper-case spelling whenever
// it exists, as the look-up of paths chooses. The walk gives the
// chosen entry, at its own place in the directory order; the other host
// names are passed over as if absent.
//
// One rule for host failures: an error that IsHostFailure (host_error.h)
// calls a failure of the host ends the walk, whether it is met looking up
// the directory, reading its listing or describing a listed entry; any
// other error means that what was looked for is not there (an entry that
// vanished since the listing was read is no entry).
#ifndef QFIX_PLATFORM_POSIX_DIRECTORY_WALK_H_
#define QFIX_PLATFORM_POSIX_DIRECTORY_WALK_H_

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/posix/dos_name.h"

struct WalkEntry {
  std::string host_name;
  char short_name[kShortNameSize];  // the DOS name, upper case
  struct stat st;
};

// A host name that the pattern matches without regard to case and that the
// walk leaves out: no valid 8.3 name (`chosen` empty), or a twin of the host
// name `chosen`, which stands for their DOS name.
struct PassedOver {
  std::string host_name;
  std::string chosen;
};

enum class WalkStatus {
  kListed,       // entries() holds the matches, possibly none
  kNoPattern,    // the last component is no pattern DOS takes
  kNoDirectory,  // the directory is not there
  kFailed,       // a failure of the host, error() tells which
};

class DirectoryWalk {
 public:
  DirectoryWalk() = default;
  ~DirectoryWalk();
  DirectoryWalk(const DirectoryWalk&) = delete;
  DirectoryWalk& operator=(const DirectoryWalk&) = delete;

  // Walks the directory of `path` (`length` bytes) with its last component
  // as the pattern. Call once.
  WalkStatus Walk(const char* path, size_t length);

  // The pattern in FCB form (valid unless kNoPattern).
  const char* pattern() const { return pattern_; }
  // The directory, open while the walk lives (kListed, and kFailed when the
  // failure came after the look-up); -1 otherwise.
  int dir_fd() const;
  bool dir_is_root() const { return dir_is_root_; }
  // The host error of kFailed.
  int error() const { return error_; }
  // The host name of the entry being described when the walk failed, empty
  // when it failed before.
  const std::string& failed_name() const { return failed_name_; }
  const std::vector<WalkEntry>& entries() const { return entries_; }
  const std::vector<PassedOver>& passed_over() const { return passed_over_; }

 private:
  WalkStatus Fail(int error);

  DIR* dir_ = nullptr;
  bool dir_is_root_ = false;
  int error_ = 0;
  char pattern_[kFcbNameSize] = {};
  std::string failed_name_;
  std::vector<WalkEntry> entries_;
  std::vector<PassedOver> passed_over_;
};

#endif  // QFIX_PLATFORM_POSIX_DIRECTORY_WALK_H_
