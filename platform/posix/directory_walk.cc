#include "platform/posix/directory_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/dos_path.h"
#include "platform/posix/host_error.h"

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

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
    } else if (p < length &&
               (pattern[p] == '?' || Upper(pattern[p]) == Upper(*name))) {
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

// A host name's spelling of its DOS name: bit 15 - i set when character i
// is a lower-case letter, so 0 for the all-upper-case spelling. A valid 8.3
// name has at most 12 characters, which leaves the low bits for flags.
constexpr uint16_t kSpellingBits = 0xFFF0;
constexpr uint16_t kUpperThere = 0x1;  // the all-upper spelling is listed
constexpr uint16_t kTwins = 0x2;       // more than one spelling is listed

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

// Whether the host name is a valid 8.3 name, upper case into `upper`.
bool ValidName(const char* host, char upper[kShortNameSize]) {
  const size_t n = strlen(host);
  return n < kShortNameSize && ShortName(host, n, upper);
}

}  // namespace

DirectoryWalk::~DirectoryWalk() {
  free(twins_);
  if (dir_fd_ >= 0) close(dir_fd_);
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

DirectoryWalk::Twin* DirectoryWalk::Find(const char* upper) {
  Twin key = {};
  memcpy(key.name, upper, strlen(upper));
  Twin* end = twins_ + twin_count_;
  Twin* at =
      std::lower_bound(twins_, end, key, [](const Twin& a, const Twin& b) {
        return memcmp(a.name, b.name, sizeof a.name) < 0;
      });
  if (at == end || memcmp(at->name, key.name, sizeof key.name) != 0) {
    return nullptr;
  }
  return at;
}

void DirectoryWalk::ChosenSpelling(const char* upper,
                                   char out[kShortNameSize]) {
  const Twin* t = Find(upper);
  Spell(upper, t == nullptr || (t->spelling & kUpperThere) ? 0 : t->spelling,
        out);
}

// The entry chosen for its DOS name. A name that the listing read first did
// not hold is taken as it stands, unless another spelling of its DOS name
// was seen there: so no DOS name is given twice however the directory
// changes meanwhile.
bool DirectoryWalk::Chosen(const char* host, const char* upper) {
  const uint16_t spelling = SpellingOf(host);
  const Twin* t = Find(upper);
  if (spelling == 0) return t == nullptr || (t->spelling & kUpperThere) != 0;
  return t != nullptr && (t->spelling & kUpperThere) == 0 &&
         (t->spelling & kSpellingBits) == spelling;
}

// Reads the whole listing before the first entry is given: which of two
// twins is chosen is known only when both have been seen.
bool DirectoryWalk::Collect(const char* spec, size_t spec_length,
                            const PassedOverFn& passed_over) {
  // Every name not in upper case that is valid and matches, and the names
  // of the wrong form told as they come.
  char upper[kShortNameSize];
  while (const char* host = listing_.Next()) {
    if (IsDotEntry(host)) continue;
    if (!ValidName(host, upper)) {
      if (passed_over && LooselyMatches(spec, spec_length, host)) {
        passed_over(host, "");
      }
      continue;
    }
    if (!Matches(upper)) continue;
    const uint16_t spelling = SpellingOf(host);
    if (spelling == 0) continue;
    if (twin_count_ == twin_room_) {
      const size_t room = twin_room_ == 0 ? 64 : twin_room_ * 2;
      void* grown = realloc(twins_, room * sizeof(Twin));
      if (grown == nullptr) return Fail(ENOMEM);
      twins_ = static_cast<Twin*>(grown);
      twin_room_ = room;
    }
    Twin& t = twins_[twin_count_++];
    memset(t.name, 0, sizeof t.name);
    memcpy(t.name, upper, strlen(upper));
    t.spelling = spelling;
  }
  if (listing_.error() != 0 && IsHostFailure(listing_.error())) {
    return Fail(listing_.error());
  }
  if (twin_count_ == 0) return listing_.Rewind() || Fail(listing_.error());

  // One record for each DOS name, with the spelling PreferredHostName
  // prefers among those listed.
  std::sort(twins_, twins_ + twin_count_, [](const Twin& a, const Twin& b) {
    return memcmp(a.name, b.name, sizeof a.name) < 0;
  });
  size_t kept = 1;
  for (size_t i = 1; i < twin_count_; ++i) {
    Twin& k = twins_[kept - 1];
    if (memcmp(k.name, twins_[i].name, sizeof k.name) != 0) {
      twins_[kept++] = twins_[i];
      continue;
    }
    char name[kShortNameSize], a[kShortNameSize], b[kShortNameSize];
    memcpy(name, k.name, sizeof k.name);
    name[sizeof k.name] = '\0';
    Spell(name, twins_[i].spelling, a);
    Spell(name, k.spelling & kSpellingBits, b);
    if (PreferredHostName(a, b)) k.spelling = twins_[i].spelling;
    k.spelling |= kTwins;
  }
  twin_count_ = kept;

  // Which of those DOS names have their upper-case spelling too.
  bool any_twins = false;
  if (!listing_.Rewind()) return Fail(listing_.error());
  while (const char* host = listing_.Next()) {
    if (IsDotEntry(host) || !Matches(host, upper) || SpellingOf(host) != 0) {
      continue;
    }
    Twin* t = Find(upper);
    if (t != nullptr) {
      t->spelling |= kUpperThere | kTwins;
      any_twins = true;
    }
  }
  for (size_t i = 0; i < twin_count_ && !any_twins; ++i) {
    any_twins = (twins_[i].spelling & kTwins) != 0;
  }
  if (listing_.error() != 0 && IsHostFailure(listing_.error())) {
    return Fail(listing_.error());
  }

  // The twins passed over.
  if (any_twins && passed_over) {
    if (!listing_.Rewind()) return Fail(listing_.error());
    while (const char* host = listing_.Next()) {
      if (IsDotEntry(host) || !Matches(host, upper) || Chosen(host, upper)) {
        continue;
      }
      if (Find(upper) == nullptr) continue;
      char chosen[kShortNameSize];
      ChosenSpelling(upper, chosen);
      passed_over(host, chosen);
    }
    if (listing_.error() != 0 && IsHostFailure(listing_.error())) {
      return Fail(listing_.error());
    }
  }
  return listing_.Rewind() || Fail(listing_.error());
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
  where_.dir_fd = -1;
  dir_is_root_ = where_.dir_is_root;
  listing_.Start(dir_fd_);
  return status_ = Collect(path + name_at_, length - name_at_, passed_over)
                       ? WalkStatus::kListed
                       : WalkStatus::kFailed;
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

bool DirectoryWalk::Next(WalkEntry* out) {
  if (dir_fd_ < 0 || failed()) return false;
  while (const char* host = listing_.Next()) {
    if (IsDotEntry(host) || !Matches(host, out->short_name) ||
        !Chosen(host, out->short_name)) {
      continue;
    }
    if (fstatat(dir_fd_, host, &out->st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (IsHostFailure(error)) {
        strcpy(failed_name_, host);
        return Fail(error);
      }
      continue;  // gone since the listing was read
    }
    strcpy(out->host_name, host);
    return true;
  }
  if (listing_.error() != 0 && IsHostFailure(listing_.error())) {
    return Fail(listing_.error());
  }
  return false;
}

bool DirectoryWalk::Rewind() {
  if (dir_fd_ < 0 || failed()) return false;
  return listing_.Rewind() || Fail(listing_.error());
}
