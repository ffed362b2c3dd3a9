#include "platform/dos/copy_check.h"

#include "platform/dos/dos_services.h"
#include "platform/dos/dos_state.h"
#include "platform/dos/temp_account.h"

namespace {

constexpr uint16_t kChunk = 256;

// How the read of a file went.
enum class Read : uint8_t {
  kDone,
  kNoFile,  // DOS found no such file
  kFailed,  // a step failed, or a critical error struck meanwhile
};

// Reads the file `from` through, its account into `copied`, and writes
// its bytes into the file `to`, made anew, unless `to` is null.
__attribute__((noinline)) Read CopyFile(const char* from, const char* to,
                                        ByteAccount* copied) {
  StartAccount(copied);
  const DosResult source = DosOpen(from, 0);
  Read result = Read::kDone;
  if (source.carry) {
    result = source.ax == kDosFileNotFound ? Read::kNoFile : Read::kFailed;
  }
  DosResult dest{0, true};  // the carry set: no destination open
  if (result == Read::kDone && to != nullptr) {
    dest = DosCreate(to, 0);
    if (dest.carry) result = Read::kFailed;
  }
  char buffer[kChunk];
  while (result == Read::kDone) {
    const DosResult got = DosRead(source.ax, buffer, kChunk);
    if (got.carry) result = Read::kFailed;
    if (got.carry || got.ax == 0) break;
    AccountBytes(copied, buffer, got.ax);
    if (!dest.carry) {
      const DosResult put = DosWrite(dest.ax, buffer, got.ax);
      if (put.carry || put.ax != got.ax) result = Read::kFailed;
    }
  }
  if (!dest.carry && DosClose(dest.ax).carry) result = Read::kFailed;
  if (!source.carry) DosClose(source.ax);
  if (CriticalErrorPending()) result = Read::kFailed;
  ForgetCriticalError();
  return result;
}

// What a file of the check holds.
enum class Held : uint8_t {
  kNew,    // exactly the bytes of the temporary file's account
  kOld,    // exactly the bytes DEST held before the copy
  kOther,  // other bytes, or what it holds cannot be told
  kGone,   // no such file
};

Held HeldIn(const char* path, const CopyCheck& check) {
  const ByteAccount* account = TemporaryFileAccount();
  ByteAccount held;
  const Read read = CopyFile(path, nullptr, &held);
  if (read != Read::kDone) {
    return read == Read::kNoFile ? Held::kGone : Held::kOther;
  }
  if (account != nullptr && SameAccount(held, *account)) return Held::kNew;
  return SameAccount(held, check.old_bytes) ? Held::kOld : Held::kOther;
}

void RemoveAside(const CopyCheck& check) {
  DosDelete(check.aside);
  ForgetCriticalError();
}

// True when a file of the aside name can be opened: one is there.
bool AsideStands(const CopyCheck& check) {
  const DosResult open = DosOpen(check.aside, 0);
  if (!open.carry) DosClose(open.ax);
  ForgetCriticalError();
  return !open.carry;
}

void WriteToStandardError(const char* text, uint16_t length) {
  DosWrite(2, text, length);
}

// The line for a recipient file whose copy back failed, `what` telling
// what became of it; the run ends with errorlevel 2.
void SayOfFile(const CopyCheck& check, const char* what) {
  static const char kHead[] = "qfix: ";
  WriteToStandardError(kHead, sizeof(kHead) - 1);
  WriteToStandardError(check.dest_text, check.dest_length);
  WriteToStandardError(what, AsciizLength(what));
  dos_state.copy_not_made = true;
}

// SayOfFile, the line ending with the name of the old bytes' file.
void SayOfFileAndAside(const CopyCheck& check, const char* what) {
  SayOfFile(check, what);
  WriteToStandardError(check.aside, AsciizLength(check.aside));
  WriteToStandardError("\r\n", 2);
}

// Puts the old bytes back where DEST holds other bytes than the run wrote,
// or none. Another run may meanwhile have written the very bytes this run
// wrote: the file is then rewritten all the same.
void PutBack(const CopyCheck& check) {
  ByteAccount copied;
  const Held now = CopyFile(check.aside, check.dest, &copied) == Read::kDone
                       ? HeldIn(check.dest, check)
                       : Held::kOther;
  if (now == Held::kOld || now == Held::kNew) {
    RemoveAside(check);
    if (now == Held::kOld) {
      SayOfFile(check,
                ": not rewritten: the copy back wrote other bytes than this "
                "run's; its old bytes are back\r\n");
    }
    return;
  }
  SayOfFileAndAside(check,
                    ": holds bytes this run did not write; its old bytes are "
                    "kept in ");
}

}  // namespace

bool PrepareCheck(const char* command, uint16_t length, CopyCheck* check) {
  CopyPaths paths;
  check->dest_text = command;
  check->dest_length = 0;
  if (!SplitCopyCommand(command, length, &paths)) return false;
  check->dest_text = command + paths.dest_start;
  check->dest_length = paths.dest_length;
  return CopyAsciiz(command + paths.source_start, paths.source_length,
                    check->source, kCheckPathSize) &&
         CopyAsciiz(check->dest_text, paths.dest_length, check->dest,
                    kCheckPathSize);
}

bool BeforeCopy(CopyCheck* check) {
  // A temporary file that another run emptied or wrote into is not copied.
  StartAccount(&check->old_bytes);
  if (HeldIn(check->source, *check) != Held::kNew) {
    SayOfFile(*check,
              ": not rewritten: the temporary file is not what this "
              "run wrote\r\n");
    return false;
  }
  // A recipient file gone meanwhile (sent, say) is not made again either.
  const bool named = AsideName(check->dest, check->aside, kCheckPathSize);
  if (named && AsideStands(*check)) {
    // Kept by a run that did not get to remove them (a power cut during its
    // copy, or another machine's run at work on the file now): they may be
    // the only whole copy of the file, so they are never written over.
    SayOfFileAndAside(*check,
                      ": not rewritten: old bytes that an earlier run kept "
                      "stand in ");
    return false;
  }
  if (!named ||
      CopyFile(check->dest, check->aside, &check->old_bytes) != Read::kDone) {
    if (named) RemoveAside(*check);
    SayOfFile(*check,
              ": not rewritten: its old bytes could not be kept aside\r\n");
    return false;
  }
  return true;
}

void CopyNotRun(const CopyCheck& check) { RemoveAside(check); }

void AfterCopy(const CopyCheck& check) {
  const Held outcome = HeldIn(check.dest, check);
  if (outcome == Held::kNew) {
    RemoveAside(check);
    return;
  }
  if (outcome == Held::kOld) {
    // The copy did not happen (a read-only file, say).
    RemoveAside(check);
    SayOfFile(check, ": not rewritten: the copy back failed\r\n");
    return;
  }
  // A copy that removed the file before it failed: the lines the run wrote
  // are written again from the temporary file, where they are still its
  // own.
  ByteAccount copied;
  if (outcome == Held::kGone &&
      CopyFile(check.source, check.dest, &copied) == Read::kDone &&
      HeldIn(check.dest, check) == Held::kNew) {
    RemoveAside(check);
    SayOfFile(check,
              ": the copy back failed and removed it; written again "
              "from the temporary file\r\n");
    return;
  }
  PutBack(check);
}
