// The entries of a host directory that a DOS pattern names, for the look-up
// of paths, the find service and the delete alike: host names that are
// valid 8.3 names the pattern matches by DOS's wildcard rules, in the host's
// directory order. Host names that are one DOS name regardless of ASCII
// letter case (A.TO, a.to) give one entry, the one PreferredHostName
// prefers, at its own place in the order; the others are passed over. The
// walk's memory does not grow with the directory.
//
// An error that IsHostFailure (host_error.h) calls a failure of the host
// ends the walk, met looking up the directory, reading its listing or
// describing an entry; any other means that what was looked for is not
// there (an entry that vanished since the listing was read is no entry).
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

// Told of each host name the walk passes over: `chosen` is the host name
// chosen for its DOS name, or "" when it is no valid 8.3 name that the
// pattern would match but for its form.
using PassedOverFn =
    std::function<void(const char* host_name, const char* chosen)>;

// The line on standard error of a host name passed over, `host_path`, in
// the search or look-up of `dos_path`, as PassedOverFn tells it.
void WritePassedOver(const std::string& dos_path, const std::string& host_path,
                     const char* chosen);

class DirectoryWalk {
 public:
  DirectoryWalk() = default;
  ~DirectoryWalk();
  DirectoryWalk(const DirectoryWalk&) = delete;
  DirectoryWalk& operator=(const DirectoryWalk&) = delete;

  // Looks up the directory of `path` (`length` bytes), its last component
  // the pattern, and tells `passed_over` (if given) of the names passed
  // over: first those of the wrong form, then the twins, each in directory
  // order. Call once.
  WalkStatus Walk(const char* path, size_t length,
                  const PassedOverFn& passed_over = nullptr);
  // Or walks the open directory `dir_fd` (not owned, not read yet) with
  // `pattern` in FCB form.
  void Start(int dir_fd, const char pattern[kFcbNameSize]);

  // The next entry chosen for its DOS name, in directory order (host_name
  // and short_name), telling `passed_over` (if given) of each twin passed
  // over on the way. false at the end and when the host failed.
  bool NextChosen(WalkEntry* out, const PassedOverFn& passed_over);
  // The next chosen entry, described (st); false at the end and when the
  // host failed.
  bool Next(WalkEntry* out);
  // Gives the entries from the first again; false when the host failed.
  bool Rewind();

  bool failed() const { return error_ != 0; }
  int error() const { return error_; }
  const char* pattern() const { return pattern_; }
  // After Walk: the directory, open while the walk lives (kListed, and
  // kFailed when the failure came after the look-up), else -1; whether it
  // is the drive root; its host path relative to the root (as HostPath's
  // dir_host).
  int dir_fd() const { return dir_fd_; }
  bool dir_is_root() const { return dir_is_root_; }
  const char* dir_host() const { return where_.dir_host; }
  // The host path for the line of a Walk that did not list, or failed: the
  // entry it failed on, the directory, or as far as the directory exists
  // (HostPathAsFarAsItGoes); with kNoPattern, the pattern in the
  // directory. `*missing` is ENOENT, ENOTDIR or ELOOP when something on
  // the way is missing, else 0.
  std::string HostPathOfFailure(int* missing);

 private:
  // A DOS name of the window (NUL-padded) and the spelling chosen for it
  // so far (SpellingOf).
  struct Twin {
    char name[kShortNameSize - 1];
    uint16_t spelling;
  };

  bool Fail(int error);
  bool Matches(const char* upper) const;
  bool Matches(const char* host, char upper[kShortNameSize]) const;
  bool Collect(const char* spec, size_t spec_length,
               const PassedOverFn& passed_over);
  bool ReadFrom(size_t position);
  bool EndOfListing();
  bool BuildWindow(size_t start);
  Twin* Find(const char* upper);
  bool Choose(const char* host, const char* upper, size_t position,
              char chosen[kShortNameSize]);
  void LookUpDirectory();

  std::string path_;  // as Walk was given it
  size_t name_at_ = 0;
  HostPath where_ = {};  // the look-up of its directory
  PathStatus found_ = PathStatus::kDirMissing;
  WalkStatus status_ = WalkStatus::kNoDirectory;
  int dir_fd_ = -1;
  bool owns_dir_ = false;
  bool dir_is_root_ = false;
  int error_ = 0;
  char pattern_[kFcbNameSize] = {};
  char failed_name_[kShortNameSize] = {};  // the entry a failure met
  DirectoryListing listing_;
  size_t position_ = 0;  // of the next name the listing gives
  // The window of the listing whose names not in upper case the table
  // decides: positions window_start_ to window_end_ (excluded).
  Twin* twins_ = nullptr;  // in DOS name order
  size_t twin_count_ = 0;
  size_t window_start_ = 1;
  size_t window_end_ = 0;
};

#endif  // QFIX_PLATFORM_POSIX_DIRECTORY_WALK_H_
