#include "tests/e2e/run_qfix.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace {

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
  Program p;
  std::optional<ReachableCopy> copy;
  const char* binary = o.binary;
  if (o.unprivileged && geteuid() == 0) {
    copy.emplace(o.binary);
    if (copy->path().empty())
      return {"", "no copy of " + std::string(binary), -1};
    binary = copy->path().c_str();
    p.user = kNobody;
  }
  p.argv = {binary};
  p.argv.insert(p.argv.end(), o.args.begin(), o.args.end());
  p.env = EnvWithout({"QFIX_DRIVE", "COMSPEC", "JOURNAL_STREAM"});
  if (o.drive != nullptr) p.env.push_back(std::string("QFIX_DRIVE=") + o.drive);
  if (o.comspec != nullptr)
    p.env.push_back(std::string("COMSPEC=") + o.comspec);
  p.journal_stream = o.journal;
  if (!o.journal && o.journal_stream != nullptr) {
    p.env.push_back(std::string("JOURNAL_STREAM=") + o.journal_stream);
  }
  if (o.stdout_path != nullptr) p.stdout_path = o.stdout_path;
  p.errors = o.one_stream ? Errors::kWithOutput : Errors::kCaught;
  p.closed = o.closed_handles;
  p.max_files = o.max_files;
  p.max_memory = o.max_memory;
  p.umask = o.umask;
  return RunProgram(p);
}

Outcome RunQfix(const TempDrive& drive, Options o) {
  o.drive = drive.root().c_str();
  return RunQfix(o);
}
