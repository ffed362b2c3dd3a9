#include "platform/posix/directory_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/dos_path.h"
#include "platform/posix/failure_note.h"
#include "platform/posix/host_error.h"

namespace {

bool IsDotEntry(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Whether the host name matches the pattern as a shell glob, without regard
// to ASCII letter case: "*" any run of characters, "?" any one. Only for
// telling which names a pattern would have caught but for their form.
bool LooselyMatches(const char* pattern, size_t length, const char* name) {
  size_t p = 0;
  size_t star = length;  // the last "*" seen, to back up to
  const char* resume = nullptr;
  while (*name != '\0') {
    if (p < length && pattern[p] == '*') {
      star = p++;
      resume = name;
    } else if (p < length && (pattern[p] == '?' ||
                              UpperAscii(pattern[p]) == UpperAscii(*name))) {
      ++p;
      ++name;
    } else if (resume != nullptr) {
      p = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (p < length && pattern[p] == '*') ++p;
  return p == length;
}

// The all-upper spelling is the smallest in byte order, so it is chosen
// whenever it is there. For the other spellings the walk keeps a window of
// the listing: the DOS names of the next kWindowNames such host names (14
// bytes each), each with the spelling chosen for it over the whole
// listing; the listing is read again for each further window.
constexpr size_t kWindowNames = 4096;

// A host name's spelling of its DOS name: bit 15 - i set when character i
// is a lower-case letter (a valid 8.3 name has at most 12), and back.
uint16_t SpellingOf(const char* host) {
  uint16_t spelling = 0;
  for (int i = 0; host[i] != '\0'; ++i) {
    if (host[i] >= 'a' && host[i] <= 'z') spelling |= 1u << (15 - i);
  }
  return spelling;
}

void Spell(const char* upper, uint16_t spelling, char out[kShortNameSize]) {
  int i = 0;
  for (; upper[i] != '\0'; ++i) {
    const bool lower = (spelling & (1u << (15 - i))) != 0;
    out[i] = lower ? static_cast<char>(upper[i] - 'A' + 'a') : upper[i];
  }
  out[i] = '\0';
}

// The order of the window's table, by DOS name: the sort and the look-up
// in it must agree.
constexpr auto TwinsInOrder = [](const auto& a, const auto& b) {
  return memcmp(a.name, b.name, sizeof a.name) < 0;
};

// Whether the host name is a valid 8.3 name, upper case into `upper`.
bool ValidName(const char* host, char upper[kShortNameSize]) {
  const size_t n = strlen(host);
  return n < kShortNameSize && ShortName(host, n, upper);
}

}  // namespace

void WritePassedOver(const std::string& dos_path, const std::string& host_path,
                     const char* chosen) {
  WriteNote({dos_path, host_path,
             chosen[0] == '\0'
                 ? std::string("passed over: not a DOS 8.3 name")
                 : std::string("passed over: the same DOS name as ") + chosen});
}

DirectoryWalk::~DirectoryWalk() {
  free(twins_);
  if (owns_dir_) close(dir_fd_);
}

bool DirectoryWalk::Fail(int error) {
  error_ = error;
  return false;
}

bool DirectoryWalk::Matches(const char* host,
                            char upper[kShortNameSize]) const {
  return ValidName(host, upper) && Matches(upper);
}

bool DirectoryWalk::Matches(const char* upper) const {
  char fcb[kFcbNameSize];
  FcbName(upper, fcb);
  return FcbMatches(pattern_, fcb);
}

bool DirectoryWalk::ReadFrom(size_t position) {
  if (!listing_.Rewind()) return Fail(listing_.error());
  for (position_ = 0; position_ < position; ++position_) {
    if (listing_.Next() == nullptr) break;
  }
  return !EndOfListing();
}

bool DirectoryWalk::EndOfListing() {
  return listing_.error() != 0 && IsHostFailure(listing_.error()) &&
         !Fail(listing_.error());
}

DirectoryWalk::Twin* DirectoryWalk::Find(const char* upper) {
  Twin key = {};
  memcpy(key.name, upper, strlen(upper));
  Twin* end = twins_ + twin_count_;
  Twin* at = std::lower_bound(twins_, end, key, TwinsInOrder);
  if (at == end || memcmp(at->name, key.name, sizeof key.name) != 0) {
    return nullptr;
  }
  return at;
}

// The window of the listing that begins at `start`: the DOS names of the
// next kWindowNames host names not in upper case, each with the spelling
// chosen for it among the whole listing. Leaves the listing's position
// anywhere.
bool DirectoryWalk::BuildWindow(size_t start) {
  if (twins_ == nullptr) {
    twins_ = static_cast<Twin*>(malloc(kWindowNames * sizeof(Twin)));
    if (twins_ == nullptr) return Fail(ENOMEM);
  }
  twin_count_ = 0;
  window_start_ = start;
  window_end_ = SIZE_MAX;
  if (!ReadFrom(start)) return false;
  char upper[kShortNameSize];
  for (; const char* host = listing_.Next(); ++position_) {
    if (!Matches(host, upper) || strcmp(host, upper) == 0) continue;
    if (twin_count_ == kWindowNames) {
      window_end_ = position_;
      break;
    }
    Twin& t = twins_[twin_count_++];
    memset(t.name, 0, sizeof t.name);
    memcpy(t.name, upper, strlen(upper));
    t.spelling = SpellingOf(host);
  }
  if (EndOfListing()) return false;
  const auto same_name = [](const Twin& a, const Twin& b) {
    return memcmp(a.name, b.name, sizeof a.name) == 0;
  };
  std::sort(twins_, twins_ + twin_count_, TwinsInOrder);
  twin_count_ = static_cast<size_t>(
      std::unique(twins_, twins_ + twin_count_, same_name) - twins_);

  // The spelling PreferredHostName prefers of each, over the whole listing.
  if (!ReadFrom(0)) return false;
  for (; const char* host = listing_.Next(); ++position_) {
    if (!Matches(host, upper)) continue;
    Twin* t = Find(upper);
    if (t == nullptr) continue;
    char so_far[kShortNameSize];
    Spell(upper, t->spelling, so_far);
    if (PreferredHostName(host, so_far)) t->spelling = SpellingOf(host);
  }
  return !EndOfListing();
}

// The host name chosen for the DOS name `upper` of `host`, the name at
// `position` of the listing, into `chosen`; "" when that DOS name was not
// there when its window was read, so that no DOS name is given twice however
// the directory changes meanwhile. A window is made when `position` lies
// outside the one at hand (the listing then reads on from the name after
// it). false when the host failed.
bool DirectoryWalk::Choose(const char* host, const char* upper, size_t position,
                           char chosen[kShortNameSize]) {
  if (strcmp(host, upper) == 0) {
    strcpy(chosen, host);
    return true;
  }
  // The upper-case spelling wins whenever it is there, and an entry by
  // that name is found in one step, where a window reads the listing
  // twice.
  struct stat st;
  if (fstatat(dir_fd_, upper, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    strcpy(chosen, upper);
    return true;
  }
  if (IsHostFailure(errno)) {
    strcpy(failed_name_, upper);
    return Fail(errno);
  }
  if (position < window_start_ || position >= window_end_) {
    if (!BuildWindow(position) || !ReadFrom(position + 1)) return false;
  }
  const Twin* t = Find(upper);
  if (t == nullptr) {
    chosen[0] = '\0';
  } else {
    Spell(upper, t->spelling, chosen);
  }
  return true;
}

bool DirectoryWalk::Collect(const char* spec, size_t spec_length,
                            const PassedOverFn& passed_over) {
  // Nobody to tell: the walk needs no look ahead.
  if (!passed_over) return ReadFrom(0);
  // The names of the wrong form, in directory order.
  bool any_lower = false;
  char upper[kShortNameSize];
  while (const char* host = listing_.Next()) {
    if (IsDotEntry(host)) continue;
    if (!ValidName(host, upper)) {
      if (passed_over && LooselyMatches(spec, spec_length, host)) {
        passed_over(host, "");
      }
      continue;
    }
    if (Matches(upper) && strcmp(host, upper) != 0) any_lower = true;
  }
  if (EndOfListing()) return false;
  // Then the twins, in directory order.
  if (any_lower && passed_over) {
    if (!ReadFrom(0)) return false;
    WalkEntry e;
    while (NextChosen(&e, passed_over)) {
    }
    if (failed()) return false;
  }
  return ReadFrom(0);
}

WalkStatus DirectoryWalk::Walk(const char* path, size_t length,
                               const PassedOverFn& passed_over) {
  name_at_ = LastComponentAt(path, length);
  path_.assign(path, length);
  if (!FcbPattern(path + name_at_, length - name_at_, pattern_)) {
    return status_ = WalkStatus::kNoPattern;
  }
  LookUpDirectory();
  if (found_ != PathStatus::kFound) {
    if (!IsHostFailure(where_.error)) return status_ = WalkStatus::kNoDirectory;
    error_ = where_.error;
    return status_ = WalkStatus::kFailed;
  }
  dir_fd_ = where_.dir_fd;
  owns_dir_ = true;
  where_.dir_fd = -1;
  dir_is_root_ = where_.dir_is_root;
  listing_.Start(dir_fd_);
  return status_ = Collect(path + name_at_, length - name_at_, passed_over)
                       ? WalkStatus::kListed
                       : WalkStatus::kFailed;
}

void DirectoryWalk::Start(int dir_fd, const char pattern[kFcbNameSize]) {
  dir_fd_ = dir_fd;
  memcpy(pattern_, pattern, kFcbNameSize);
  listing_.Start(dir_fd);
}

void DirectoryWalk::LookUpDirectory() {
  found_ = name_at_ == 0 ? ResolveDosPath("\\", 1, &where_)
                         : ResolveDosPath(path_.data(), name_at_, &where_);
  if (found_ != PathStatus::kFound && where_.dir_fd >= 0) {
    close(where_.dir_fd);
    where_.dir_fd = -1;
  }
}

std::string DirectoryWalk::HostPathOfFailure(int* missing) {
  *missing = 0;
  if (dir_fd_ >= 0) return HostPathText(where_.dir_host, failed_name_);
  if (status_ == WalkStatus::kNoPattern) {
    LookUpDirectory();
    if (found_ == PathStatus::kFound) {
      close(where_.dir_fd);
      where_.dir_fd = -1;
      // The directory is there; the pattern is no name it could hold.
      *missing = ENOENT;
      return HostPathText(where_.dir_host, path_.c_str() + name_at_);
    }
  }
  return HostPathAsFarAsItGoes(where_, found_, missing);
}

bool DirectoryWalk::NextChosen(WalkEntry* out,
                               const PassedOverFn& passed_over) {
  if (failed()) return false;
  while (const char* next = listing_.Next()) {
    const size_t position = position_++;
    if (!Matches(next, out->short_name)) continue;
    strcpy(out->host_name, next);  // a new window reads the listing anew
    char chosen[kShortNameSize];
    if (!Choose(out->host_name, out->short_name, position, chosen)) {
      return false;
    }
    if (strcmp(chosen, out->host_name) == 0) return true;
    if (passed_over && chosen[0] != '\0') passed_over(out->host_name, chosen);
  }
  EndOfListing();
  return false;
}

bool DirectoryWalk::Next(WalkEntry* out) {
  if (dir_fd_ < 0) return false;
  while (NextChosen(out, nullptr)) {
    if (fstatat(dir_fd_, out->host_name, &out->st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (IsHostFailure(error)) {
        strcpy(failed_name_, out->host_name);
        return Fail(error);
      }
      continue;  // gone since the listing was read
    }
    return true;
  }
  return false;
}

bool DirectoryWalk::Rewind() {
  if (dir_fd_ < 0 || failed()) return false;
  return ReadFrom(0);
}
