#include "tests/run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The file `name` is started from: itself when it holds a '/', else the
// first executable regular file of that name in a directory of PATH; ""
// when there is none.
std::string OnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  for (size_t at = 0;;) {
    const size_t end = dirs.find(':', at);
    const std::string dir = dirs.substr(at, end - at);
    const std::string file = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(file.c_str(), X_OK) == 0) {
      return file;
    }
    if (end == std::string::npos) return "";
    at = end + 1;
  }
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(&s[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// The steps of the child before the exec, by the number it reports when
// one fails.
const char* const kSteps[] = {"standard handles", "limits", "user", "exec"};

// Sends the failed step's number and errno on `report` and ends the child.
[[noreturn]] void Fail(int report, int step) {
  const int failure[2] = {step, errno};
  const ssize_t sent = write(report, failure, sizeof failure);
  (void)sent;  // the parent takes a short report for a failure too
  _exit(127);
}

// What the child does between the fork and the exec: only calls that are
// safe after a fork in a program with threads. A step that fails sends its
// number and errno on `report`, which the exec closes.
[[noreturn]] void SetUpAndExec(const Program& p, int out, int err,
                               const char* file, char* const argv[],
                               char* const envp[], int report) {
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
    Fail(report, 0);
  }
  // Every descriptor above standard error is closed at the exec.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (p.closed & (1u << fd)) close(fd);
  }
  if (p.max_files != 0) {
    rlimit l;
    getrlimit(RLIMIT_NOFILE, &l);
    l.rlim_cur = p.max_files;
    if (setrlimit(RLIMIT_NOFILE, &l) != 0) Fail(report, 1);
  }
  if (p.max_memory != 0) {
    const rlimit l = {p.max_memory, p.max_memory};
    if (setrlimit(RLIMIT_AS, &l) != 0) Fail(report, 1);
  }
  if (p.umask >= 0) umask(static_cast<mode_t>(p.umask));
  if (p.user >= 0) {
    const uid_t id = static_cast<uid_t>(p.user);
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
      Fail(report, 2);
    }
  }
  execve(file, argv, envp);
  Fail(report, 3);
}

}  // namespace

std::vector<std::string> EnvWithout(const std::vector<std::string>& names) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool drop = false;
    for (const std::string& n : names) {
      if (entry.compare(0, n.size() + 1, n + "=") == 0) drop = true;
    }
    if (!drop) env.push_back(entry);
  }
  return env;
}

RunningProgram::RunningProgram(const Program& p) {
  const std::string name = p.argv.empty() ? "" : p.argv[0];
  const std::string file = name.empty() ? "" : OnPath(name);
  if (file.empty()) {
    outcome_.err = "cannot start \"" + name + "\": not found\n";
    return;
  }
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, report[2] = {-1, -1};
  int out = -1;
  if (!p.stdout_path.empty()) {
    out = open(p.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
               0644);
  } else if (pipe2(out_pipe, O_CLOEXEC) == 0) {
    out = out_pipe[1];
  }
  int err = 2;  // the test's own, kept open here
  if (p.errors == Errors::kWithOutput) {
    err = out;
  } else if (p.errors == Errors::kCaught) {
    err = pipe2(err_pipe, O_CLOEXEC) == 0 ? err_pipe[1] : -1;
  }
  std::vector<std::string> args = p.argv;
  std::vector<std::string> env = p.env;
  struct stat st;
  if (p.journal_stream && out >= 0 && fstat(out, &st) == 0) {
    env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                  std::to_string(st.st_ino));
  }
  const std::vector<char*> argv = Pointers(args);
  const std::vector<char*> envp = Pointers(env);
  if (out >= 0 && err >= 0 && pipe2(report, O_CLOEXEC) == 0) {
    pid_ = fork();
    if (pid_ == 0) {
      SetUpAndExec(p, out, err, file.c_str(), argv.data(), envp.data(),
                   report[1]);
    }
  }
  std::string why = pid_ < 0 ? strerror(errno) : "";
  for (int fd : {out, err_pipe[1], report[1]}) {
    if (fd > 2) close(fd);
  }
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  if (pid_ > 0) {
    int failure[2];
    ssize_t got;
    do {
      got = read(report[0], failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {  // the exec closed the report: the program runs
      close(report[0]);
      return;
    }
    why = got == static_cast<ssize_t>(sizeof failure) && failure[0] >= 0 &&
                  failure[0] < 4
              ? std::string(kSteps[failure[0]]) + ": " + strerror(failure[1])
              : "no report from the child";
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (report[0] >= 0) close(report[0]);
  outcome_.err = "cannot start " + name + ": " + why + "\n";
}

RunningProgram::~RunningProgram() {
  if (!waited_) Wait();
}

bool RunningProgram::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return false;
}

Outcome RunningProgram::Wait() {
  if (waited_) return outcome_;
  waited_ = true;
  // Both pipes read as they come, so that neither fills while the other is
  // waited on, until their writers are gone.
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  std::string* into[2] = {&outcome_.out, &outcome_.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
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
      }
    }
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  out_ = err_ = -1;
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
  }
  return outcome_;
}
