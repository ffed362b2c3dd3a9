#include "tests/e2e/run_qfix.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace {

// Everything the two pipes yield until their writers are gone, read as it
// comes so that neither fills while the other is waited on; closes them.
void DrainBoth(int out_fd, std::string* out, int err_fd, std::string* err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {out, err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
}

// A copy of the program for a run that gives up root: in a scratch
// directory of its own that every user may enter, since the build tree may
// lie under one that only its owner may (a clone in /root). Removed with
// the directory.
class ReachableCopy {
 public:
  explicit ReachableCopy(const char* binary) {
    if (scratch_.root().empty()) return;
    chmod(scratch_.root().c_str(), 0755);
    scratch_.File("qfix", ReadFileBytes(binary), 0755);
    path_ = scratch_.Path("qfix");
  }
  // The copy's path, "" when it could not be made.
  const std::string& path() const { return path_; }

 private:
  TempDrive scratch_;
  std::string path_;
};

}  // namespace

void MakeQueueDirectories(const TempDrive& drive) {
  drive.Dir("VELDRANE");
  drive.Dir("VELDRANE/OUTBOX");
  drive.Dir("VELDRANE/TEMP");
}

void GiveToNobody(const TempDrive& drive) {
  if (geteuid() != 0) return;
  nftw(
      drive.root().c_str(),
      [](const char* p, const struct stat*, int, FTW*) {
        return lchown(p, kNobody, kNobody) == 0 ? 0 : 1;
      },
      16, FTW_PHYS);
}

Outcome RunQfix(const Options& o) {
  const bool unprivileged = o.unprivileged && geteuid() == 0;
  std::optional<ReachableCopy> copy;
  const char* binary = o.binary;
  if (unprivileged) {
    copy.emplace(o.binary);
    if (copy->path().empty())
      return {"", "no copy of " + std::string(binary), -1};
    binary = copy->path().c_str();
  }
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {"", "", -1};
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (o.stdout_path != nullptr) {
      const int fd = open(o.stdout_path, O_WRONLY);
      dup2(fd, 1);
    } else {
      dup2(out[1], 1);
    }
    dup2(o.one_stream ? out[1] : err[1], 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    for (int fd = 0; fd <= 2; ++fd) {
      if (o.closed_handles & (1u << fd)) close(fd);
    }
    if (o.drive != nullptr) {
      setenv("QFIX_DRIVE", o.drive, 1);
    } else {
      unsetenv("QFIX_DRIVE");
    }
    if (o.comspec != nullptr) {
      setenv("COMSPEC", o.comspec, 1);
    } else {
      unsetenv("COMSPEC");
    }
    struct stat st;
    if (o.journal && fstat(1, &st) == 0) {
      const std::string stream =
          std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
      setenv("JOURNAL_STREAM", stream.c_str(), 1);
    } else if (o.journal_stream != nullptr) {
      setenv("JOURNAL_STREAM", o.journal_stream, 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
    if (o.max_files != 0) {
      rlimit l;
      getrlimit(RLIMIT_NOFILE, &l);
      l.rlim_cur = o.max_files;
      setrlimit(RLIMIT_NOFILE, &l);
    }
    if (o.max_memory != 0) {
      const rlimit l = {o.max_memory, o.max_memory};
      setrlimit(RLIMIT_AS, &l);
    }
    if (o.umask >= 0) umask(static_cast<mode_t>(o.umask));
    if (unprivileged) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
          setuid(kNobody) != 0) {
        _exit(126);
      }
    }
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& a : o.args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome r;
  DrainBoth(out[0], &r.out, err[0], &r.err);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

Outcome RunQfix(const TempDrive& drive, Options o) {
  o.drive = drive.root().c_str();
  return RunQfix(o);
}
