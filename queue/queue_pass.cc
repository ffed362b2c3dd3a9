#include "queue/queue_pass.h"

#include "dir/dir.h"
#include "platform/command.h"
#include "platform/console.h"
#include "platform/delete.h"
#include "platform/fatal.h"
#include "platform/file_notes.h"
#include "platform/queue_notes.h"
#include "platform/taken_names.h"
#include "platform/text_file.h"
#include "queue/rewrite.h"

namespace {

// The fixed settings. The paths name places on the current drive whatever
// the current directory; DOS ignores their letter case. Their names keep the
// spelling the settings have always had rather than kConstant: they are the
// names the system's documentation and its tests give them.
constexpr Text TempPath = Literal("\\veldrane\\temp\\TEMPXR.to");
constexpr Text OutboxDir = Literal("\\VELDRANE\\OUTBOX\\");
constexpr Text QueueSpec = Literal("\\veldrane\\outbox\\*.TO");
constexpr uint16_t SearchAttr = 16;  // the directory bit: files and directories

NameTable name_table;

// The entry's name: its field up to the NUL.
Text EntryName(const Text& entry) {
  uint16_t n = 0;
  while (n < entry.length && entry.data[n] != '\0') ++n;
  return TextSlice(entry, 0, n);
}

// The name echo: the field without its NUL, the name followed by the spaces
// that stood behind the NUL.
Text NameEcho(const Text& entry, const Text& name) {
  uint16_t rest = static_cast<uint16_t>(entry.length - name.length);
  if (rest > 0) --rest;  // the NUL
  const Text parts[] = {name, TextSlice(entry, entry.length - rest, rest)};
  return TextConcat(parts, 2);
}

// Reads every line of the recipient file open from `path`, logs it and
// appends its rewritten form to the temporary file, then closes the file.
// False when the file is not to be copied back.
bool CopyLines(TextFile* recipients, const Text& path) {
  const uint32_t file_mark = StringSpaceMark();
  while (!AtEndOfFile(recipients)) {
    // The texts of a line live until the next line is read.
    StringSpaceRelease(file_mark);
    const Text line = ReadLine(recipients);
    const Rewritten rewritten = RewriteRecipient(line);
    // Every line is handed to the system before the next one is read.
    TextFile* temp = OpenForAppending(TempPath);
    PrintLine(rewritten.logLine);
    WriteLine(temp, rewritten.outLine);
    CloseFile(temp);
  }
  // A last line that a writer may still be at work on is not cut from the
  // rest it is about to get: the file is left as it was, for the next run.
  const bool unfinished = StillBeingWritten(recipients);
  // What stands behind the first Ctrl-Z is no line, but it is kept as it
  // was, behind the new lines.
  if (!unfinished && KeepTextBehindEnd(recipients, TempPath)) {
    SayTextKept(path);
  }
  CloseFile(recipients);
  StringSpaceRelease(file_mark);
  if (unfinished) SayStillBeingWritten(path);
  return !unfinished;
}

// Whether two name fields hold the same name: up to the NUL.
bool SameName(const Text& a, const Text& b) {
  const Text x = EntryName(a);
  const Text y = EntryName(b);
  if (x.length != y.length) return false;
  for (uint16_t i = 0; i < x.length; ++i) {
    if (x.data[i] != y.data[i]) return false;
  }
  return true;
}

// The slots of the last batch, which the count of what a run leaves passes
// over beside the names remembered: at the bound they could not all be.
uint16_t last_batch = 0;

bool TakenOrInLastBatch(Text field) {
  if (NameTaken(field)) return true;
  for (uint16_t k = 1; k <= last_batch; ++k) {
    if (SameName(name_table.slot[k], field)) return true;
  }
  return false;
}

// Processes slots 1 to `count`, in table order; returns `count`.
uint16_t TakeBatch(uint16_t count) {
  for (uint16_t k = 1; k <= count; ++k) {
    ProcessRecipientFile(name_table.slot[k]);
  }
  return count;
}

bool RememberBatch(uint16_t count) {
  for (uint16_t k = 1; k <= count; ++k) {
    if (!RememberName(name_table.slot[k])) return false;
  }
  return true;
}

// Tells how many queued names the run leaves after taking `taken`, the
// last batch `count` of them: the names a listing now gives that the run
// did not take.
void TellLeft(uint16_t count, uint32_t taken, LeftBecause why) {
  last_batch = count;
  Listing rest;
  ListNewFiles(QueueSpec, name_table, SearchAttr, TakenOrInLastBatch, 0, true,
               false, rest);
  last_batch = 0;
  if (rest.beyond != 0) TellFilesLeft(rest.beyond, taken, why);
}

}  // namespace

void ProcessRecipientFile(const Text& entry) {
  const uint32_t mark = StringSpaceMark();
  const Text name = EntryName(entry);

  CloseFile(OpenForWriting(TempPath));  // empty the temporary file
  PrintLine(NameEcho(entry, name));

  const Text path_parts[] = {OutboxDir, name};
  const Text path = TextConcat(path_parts, 2);
  TextFile* recipients = OpenIfPresent(path);
  if (recipients == nullptr) {
    // Listed, then sent before its turn: nothing is left to clean, and a
    // copy would bring an empty file back under a sent message's name.
    TellGone(path);
  } else if (CopyLines(recipients, path)) {
    const Text command_parts[] = {Literal("copy "), TempPath, Literal(" "),
                                  OutboxDir,        name,     Literal(">nul")};
    RunCommand(TextConcat(command_parts, 6));
  }
  DeleteFiles(TempPath);
  StringSpaceRelease(mark);
}

void QueuePass() {
  const uint32_t lasting = StringSpaceMark();
  // The first listing counts the whole queue. While names wait behind a
  // full table, the run takes the names not yet taken this run, a table at
  // a time, but no more names than the first listing counted, so that a
  // gateway queueing faster than the run works cannot keep it going.
  Listing listing;
  ListNewFiles(QueueSpec, name_table, SearchAttr, nullptr, kNameTableSize, true,
               false, listing);
  const uint32_t queued = listing.found;
  uint32_t taken = TakeBatch(listing.count);
  bool cut = listing.beyond != 0;
  while (cut) {
    if (taken >= queued) {
      TellLeft(listing.count, taken, LeftBecause::kFirstCount);
      break;
    }
    if (!RememberBatch(listing.count)) {
      TellLeft(listing.count, taken, LeftBecause::kBound);
      break;
    }
    StringSpaceRelease(lasting);
    // The search goes on where the full table stopped it; one that has
    // ended is begun again, for the names queued or written back in the
    // part of the directory it had passed.
    ListNewFiles(QueueSpec, name_table, SearchAttr, NameTaken, kNameTableSize,
                 false, !listing.ended, listing);
    taken += TakeBatch(listing.count);
    cut = !listing.ended || !listing.fresh;
  }
  PrintLine(Literal("Message processing completed"));
  EndRun();
}
