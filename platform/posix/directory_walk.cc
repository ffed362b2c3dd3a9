#include "platform/posix/directory_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <unordered_map>

#include "platform/posix/dos_path.h"
#include "platform/posix/host_error.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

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

// A listed name that is a valid 8.3 name the pattern matches.
struct Candidate {
  std::string host_name;
  char short_name[kShortNameSize];
  bool chosen;
};

}  // namespace

DirectoryWalk::~DirectoryWalk() {
  if (dir_ != nullptr) closedir(dir_);
}

int DirectoryWalk::dir_fd() const { return dir_ != nullptr ? dirfd(dir_) : -1; }

WalkStatus DirectoryWalk::Fail(int error) {
  error_ = error;
  return WalkStatus::kFailed;
}

WalkStatus DirectoryWalk::Walk(const char* path, size_t length) {
  size_t name_at = length;
  while (name_at > 0 && !IsSeparator(path[name_at - 1])) --name_at;
  const char* spec = path + name_at;
  const size_t spec_length = length - name_at;
  if (!FcbPattern(spec, spec_length, pattern_)) return WalkStatus::kNoPattern;

  HostPath where;
  const PathStatus status = name_at == 0
                                ? ResolveDosPath("\\", 1, &where)
                                : ResolveDosPath(path, name_at, &where);
  if (status != PathStatus::kFound) {
    if (where.dir_fd >= 0) close(where.dir_fd);
    if (IsHostFailure(where.error)) return Fail(where.error);
    return WalkStatus::kNoDirectory;
  }
  dir_is_root_ = where.dir_is_root;
  dir_ = fdopendir(where.dir_fd);
  if (dir_ == nullptr) {
    const int error = errno;
    close(where.dir_fd);
    if (IsHostFailure(error)) return Fail(error);
    return WalkStatus::kNoDirectory;
  }

  // The whole listing first: which of two twins is chosen is known only
  // when both have been seen.
  std::vector<Candidate> found;
  std::unordered_map<std::string, size_t> chosen_for;  // by DOS name
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir_);
    if (entry == nullptr) {
      if (errno != 0 && IsHostFailure(errno)) return Fail(errno);
      break;
    }
    const char* host = entry->d_name;
    if (strcmp(host, ".") == 0 || strcmp(host, "..") == 0) continue;
    Candidate c;
    const size_t n = strlen(host);
    if (n >= kShortNameSize || !ShortName(host, n, c.short_name)) {
      if (LooselyMatches(spec, spec_length, host)) {
        passed_over_.push_back(PassedOver{host, std::string()});
      }
      continue;
    }
    char fcb[kFcbNameSize];
    FcbName(c.short_name, fcb);
    if (!FcbMatches(pattern_, fcb)) continue;
    c.host_name = host;
    c.chosen = true;
    auto seen = chosen_for.emplace(c.short_name, found.size());
    if (!seen.second) {
      Candidate& twin = found[seen.first->second];
      if (PreferredHostName(host, twin.host_name.c_str())) {
        twin.chosen = false;
        seen.first->second = found.size();
      } else {
        c.chosen = false;
      }
    }
    found.push_back(c);
  }

  const int fd = dirfd(dir_);
  for (const Candidate& c : found) {
    if (!c.chosen) {
      passed_over_.push_back(
          PassedOver{c.host_name, found[chosen_for[c.short_name]].host_name});
      continue;
    }
    WalkEntry e;
    if (fstatat(fd, c.host_name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (IsHostFailure(error)) {
        failed_name_ = c.host_name;
        return Fail(error);
      }
      continue;  // gone since the listing was read
    }
    e.host_name = c.host_name;
    memcpy(e.short_name, c.short_name, kShortNameSize);
    entries_.push_back(e);
  }
  return WalkStatus::kListed;
}
