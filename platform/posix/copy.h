// The built-in command interpreter's copy: the write-back command the queue
// pass builds, parsed strictly, and a copy that loses nothing.
#ifndef QFIX_PLATFORM_POSIX_COPY_H_
#define QFIX_PLATFORM_POSIX_COPY_H_

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/posix/owned_fd.h"
#include "platform/posix/pass_account.h"

// The two DOS paths of a write-back command; they point into the command.
struct CopyCommand {
  const char* source;
  size_t source_length;
  const char* destination;
  size_t destination_length;
};

// Accepts exactly "copy ", a DOS path, one space, a DOS path, ">nul" and
// nothing else. A DOS path here is one or more components, each a backslash
// followed by a valid 8.3 name (a base of 1 to 8 and an optional extension
// of 1 to 3 characters from the letters of either case, the digits,
// ! # $ % & ' ( ) - @ ^ _ ` { } ~ and the bytes 80h to FFh). So no path can
// hold a space, a redirection, a quote, a control character, "." or "..".
// Fills `out` and returns true when the command is accepted.
bool ParseCopyCommand(const char* command, size_t length, CopyCommand* out);

enum class CopyStatus {
  kCopied,              // the destination holds exactly the source's bytes
  kSourceRefused,       // missing, or not a regular file
  kDestinationRefused,  // read-only, not this user's to write, not a file
  kFailed,              // an I/O error, a full disk: the old content stays
  kChanged,             // not the file the pass read, or held open: left
  kSourceNotOurs,       // the source is not what the run wrote: nothing done
  kUnsynced,            // renamed in, but the directory's sync failed
  kOldKept,    // renamed in, but the old file, which another program opened
               // meanwhile, is kept beside it (or, removed, may have lost
               // what that program wrote)
  kUnguarded,  // left: no lease here can see every writer (why says
               // which, and the remedy), and the risk is not accepted
  kCopiedUnguarded,  // copied, with the risk of kUnguarded accepted
};

// Why a destination is left as it is (kChanged), in the words of its line.
constexpr char kChangedReason[] =
    "changed while it was read; left for the next run";

// What the copy checks besides, when given: the destination is still the
// very file the pass read (its identity then), and the source holds
// exactly what the run wrote to it.
struct CopyChecks {
  const FileIdentity* destination = nullptr;
  const WrittenFile* source = nullptr;
  // Whether the admin accepts replacing a file that no lease can show to
  // be open for writing in no other program (--unguarded).
  bool unguarded = false;
};

// The admin's word, given at start with --unguarded, that files may be
// replaced under a guard blind to some writers; the built-in interpreter
// passes it on in CopyChecks.
void AcceptUnguardedCopies();
bool UnguardedCopiesAccepted();

// Why a copy was not made (or not made to last): the step that failed, as a
// phrase, and the host error (errno) it met, 0 for a refusal of the copy's
// own.
struct CopyFailure {
  const char* what = nullptr;
  int error = 0;
};

// Replaces the content of `dest_name` in the directory `dest_dir` by that of
// `source_name` in `source_dir`, or creates it, in one step or not at all:
// the bytes go to a new file beside it (kCopyNamePrefix), which is synced and
// swapped with the destination (renamed over it where the file system
// cannot swap); then the directory is synced and the old file removed. A
// destination that already holds the source's bytes is left alone. The new
// file keeps the old one's permission bits, its extended attributes and
// access control lists (CarryExtendedAttributes), and its owner where the
// process may give it. Unless the copy is made, `why` says what failed and
// the destination keeps its content. `dest_dir` is open for reading (it is
// synced); `dest_seen`, when given, is the destination's entry as the
// caller's look-up has just seen it (a link as itself), which the copy
// then does not look at again.
//
// Refused: a source or destination that is no regular file (a symbolic
// link neither); a destination whose owner write bit is clear (even for
// root), that this user may not write or whose extended attributes cannot
// all be carried; a source that `checks` does not vouch for; a destination
// that is not the file `checks` describes, or that another process has
// open for writing (kChanged). The copy tells the last by a read lease on
// it, where the host grants one (to the owner, or with CAP_LEASE): the
// lease is refused while a writer has the file open, and an open for
// writing that begins during the swap breaks it, which undoes the swap
// (kOldKept where it cannot be undone: the old file keeps the new file's
// hidden entry). Readers do not hold the copy up. Where no lease can see
// every writer (refused; a stacked or network file system, whose files
// others write by another way), the file is left (kUnguarded), or
// replaced all the same when `checks` says the risk is accepted
// (kCopiedUnguarded).
CopyStatus CopyFile(int source_dir, const char* source_name, int dest_dir,
                    const char* dest_name, const struct stat* dest_seen,
                    const CopyChecks& checks, CopyFailure* why);

// The same from a source the caller has opened (with kCopyReadFlags).
CopyStatus CopyOpenFile(OwnedFd source, int dest_dir, const char* dest_name,
                        const struct stat* dest_seen, const CopyChecks& checks,
                        CopyFailure* why);

// An old file that a killed copy left beside its recipient file and that
// stays where it is: its name in the directory, and why it stays.
struct LeftOldFile {
  std::string name;
  CopyFailure why;
};

// The old files that killed copies left in `dir` (named kOldFilePrefix
// and the rest) whose change time is before `before` (the run's start),
// as RemoveCopyLeftovers takes them: never the old file of a copy under
// way in a run that the run hold cannot see.
std::vector<std::string> OldFileLeftovers(int dir,
                                          const struct timespec& before);

// Brings back each of `names`, old files that killed copies left in `dir`:
// what such a file holds behind the bytes its copy read, which another
// program wrote into it during the copy, is added behind the recipient
// file's lines, and the file removed; one that holds nothing more is
// removed. One that changed otherwise, is open for writing, or whose
// recipient file is gone stays, and is returned.
std::vector<LeftOldFile> BringBackOldFiles(
    int dir, const std::vector<std::string>& names);

// How the copy opens what it only reads: no link followed, no wait for a
// FIFO's writer, no terminal taken as the controlling one.
constexpr int kCopyReadFlags =
    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// What a copy says of a source it could not open, whoever opened it.
constexpr char kCannotOpenSource[] = "cannot open the source";

// The copy's new file has a hidden name of its own: kCopyNamePrefix and 16
// lower-case hex digits drawn at random, created exclusively, so that no
// other copy, of this run or of another that reaches the directory by
// another path, ever takes it for its own. The copy also knows the file by
// its device and inode and touches an entry of that name (renames or
// removes it) only while it is that file. Earlier builds gave every new
// file the one name kOldCopyName; both kinds are a copy's.
constexpr char kCopyNamePrefix[] = ".qfix-copy.";
constexpr size_t kCopyNameLength = sizeof kCopyNamePrefix - 1 + 16;
constexpr char kOldCopyName[] = ".qfix-copy.tmp";

// Whether `name` is that of a copy's new file, of this build or an earlier.
bool IsCopyFileName(const char* name);

// Removes from the directory `dir` every entry that IsCopyFileName names
// and whose change time is before `before` (the run's start): the
// leftovers of killed copies, never the new file of a copy under way in
// another run that the run hold cannot see (through another mount of a
// share, say). Only the entries go: a link's target keeps its bytes. A
// directory that cannot be listed keeps them.
void RemoveCopyLeftovers(int dir, const struct timespec& before);

// The beginning of the second name that the old file holds while the new
// file takes its place (copy.cc gives the rest).
constexpr char kOldFilePrefix[] = ".qfix-old.";

#endif  // QFIX_PLATFORM_POSIX_COPY_H_
