// The entries of a host directory that a DOS pattern names, as the find
// service and the delete both see them: a DOS path is split into its
// directory and its last component, the pattern; the directory is looked up
// as every path is and read in the host's directory order; only host names
// that are valid DOS 8.3 names count, and of those only the ones the
// pattern matches by DOS's wildcard rules; each is described by fstatat
// when it is given, a symbolic link as the link itself.
//
// One DOS name, one host entry: host names that are the same 8.3 name
// regardless of ASCII letter case (A.TO, a.to) are one DOS name, and the
// entry chosen for it is the one PreferredHostName (dos_name.h) prefers, as
// the look-up of paths chooses. The walk gives the chosen entry at its own
// place in the directory order; the other host names are passed over as if
// absent.
//
// Memory does not grow with the directory: the entries are read as they
// are given. The all-upper spelling of a DOS name is the smallest, so it is
// chosen whenever it is there; for the other host names the walk keeps a
// window of the listing, the DOS names of the next 4,096 such names with
// the spelling chosen for each over the whole listing, and reads the
// listing once more for each further window.
//
// One rule for host failures: an error that IsHostFailure (host_error.h)
// calls a failure of the host ends the walk, whether it is met looking up
// the directory, reading its listing or describing an entry; any other
// error means that what was looked for is not there (an entry that
// vanished since the listing was read is no entry).
#ifndef QFIX_PLATFORM_POSIX_DIRECTORY_WALK_H_
#define QFIX_PLATFORM_POSIX_DIRECTORY_WALK_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/posix/directory_listing.h"
#include "platform/posix/dos_name.h"
#include "platform/posix/dos_path.h"

struct WalkEntry {
  char host_name[kShortNameSize];
  char short_name[kShortNameSize];  // the DOS name, upper case
  struct stat st;
};

enum class WalkStatus {
  kListed,       // Next gives the matches, possibly none
  kNoPattern,    // the last component is no pattern DOS takes
  kNoDirectory,  // the directory is not there
  kFailed,       // a failure of the host, error() tells which
};

// Told of each host name the pattern matches without regard to case and
// that the walk leaves out: `chosen` is "" when it is no valid 8.3 name,
// else the host name chosen for their DOS name.
using PassedOverFn =
    std::function<void(const char* host_name, const char* chosen)>;

class DirectoryWalk {
 public:
  DirectoryWalk() = default;
  ~DirectoryWalk();
  DirectoryWalk(const DirectoryWalk&) = delete;
  DirectoryWalk& operator=(const DirectoryWalk&) = delete;

  // Looks up the directory of `path` (`length` bytes) with its last
  // component as the pattern and reads its listing for the names passed
  // over, telling `passed_over` of each, if given: first the names of the
  // wrong form, then the twins, each in directory order. Call once.
  WalkStatus Walk(const char* path, size_t length,
                  const PassedOverFn& passed_over = nullptr);

  // The next chosen entry in directory order into `out`; false at the end,
  // and when the host failed (failed() then true).
  bool Next(WalkEntry* out);
  // Gives the entries from the first again; false when the host failed.
  bool Rewind();

  bool failed() const { return error_ != 0; }
  // The pattern in FCB form (valid unless kNoPattern).
  const char* pattern() const { return pattern_; }
  // The directory, open while the walk lives (kListed, and kFailed when the
  // failure came after the look-up); -1 otherwise.
  int dir_fd() const { return dir_fd_; }
  bool dir_is_root() const { return dir_is_root_; }
  // The directory's host path relative to the drive root (HostPath's
  // dir_host).
  const char* dir_host() const { return where_.dir_host; }
  // The host error of a failure.
  int error() const { return error_; }
  // The host name of the entry being described when the walk failed, empty
  // when it failed reading the listing or before.
  const char* failed_name() const { return failed_name_; }
  // The host path for the line of a walk that did not list, or failed: the
  // entry it failed on, the directory, or as far as the directory exists
  // (HostPathAsFarAsItGoes, dos_path.h); with kNoPattern, the pattern in
  // the directory. `*missing` is ENOENT or ENOTDIR when something on the
  // way is missing, else 0.
  std::string HostPathOfFailure(int* missing);

 private:
  // A DOS name of the directory that has a host name not in upper case:
  // the name, NUL-padded, and the spelling chosen among those (a bit for
  // each lower-case letter, see SpellingOf), with a flag for the all-upper
  // spelling.
  struct Twin {
    char name[kShortNameSize - 1];
    uint16_t spelling;
  };

  bool Fail(int error);
  // Whether the pattern matches the DOS name `upper`; with a host name,
  // whether it is a valid 8.3 name (upper case into `upper`) that it
  // matches.
  bool Matches(const char* upper) const;
  bool Matches(const char* host, char upper[kShortNameSize]) const;
  // Reads the listing for the names passed over; `spec` is the pattern as
  // the path spells it.
  bool Collect(const char* spec, size_t spec_length,
               const PassedOverFn& passed_over);
  // Reads the listing from its `position`-th name on; false when the host
  // failed.
  bool ReadFrom(size_t position);
  // After the listing ended: true, and failed(), when it ended on a failure
  // of the host.
  bool EndOfListing();
  bool BuildWindow(size_t start);
  Twin* Find(const char* upper);
  bool Chosen(const char* host, const char* upper, size_t position,
              char chosen[kShortNameSize]);

  void LookUpDirectory();

  // The path walked, where its last component begins, and the look-up of
  // its directory.
  std::string path_;
  size_t name_at_ = 0;
  HostPath where_ = {};
  PathStatus found_ = PathStatus::kDirMissing;
  WalkStatus status_ = WalkStatus::kNoDirectory;
  int dir_fd_ = -1;
  bool dir_is_root_ = false;
  int error_ = 0;
  char pattern_[kFcbNameSize] = {};
  char failed_name_[kShortNameSize] = {};
  DirectoryListing listing_;
  size_t position_ = 0;  // of the next name the listing gives
  // The window of the listing whose names not in upper case the table
  // decides: positions window_start_ to window_end_ (excluded).
  Twin* twins_ = nullptr;  // sorted by name
  size_t twin_count_ = 0;
  size_t window_start_ = 1;
  size_t window_end_ = 0;
};

#endif  // QFIX_PLATFORM_POSIX_DIRECTORY_WALK_H_
