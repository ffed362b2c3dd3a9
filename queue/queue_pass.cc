#include "queue/queue_pass.h"

#include "dir/dir.h"
#include "platform/command.h"
#include "platform/console.h"
#include "platform/delete.h"
#include "platform/fatal.h"
#include "platform/file_notes.h"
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

}  // namespace

void ProcessRecipientFile(const Text& entry) {
  const uint32_t mark = StringSpaceMark();
  const Text name = EntryName(entry);

  CloseFile(OpenForWriting(TempPath));  // empty the temporary file
  PrintLine(NameEcho(entry, name));

  const Text path_parts[] = {OutboxDir, name};
  const Text path = TextConcat(path_parts, 2);
  TextFile* recipients = OpenForReading(path);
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

  if (unfinished) {
    SayStillBeingWritten(path);
  } else {
    const Text command_parts[] = {Literal("copy "), TempPath, Literal(" "),
                                  OutboxDir,        name,     Literal(">nul")};
    RunCommand(TextConcat(command_parts, 6));
  }
  DeleteFiles(TempPath);
  StringSpaceRelease(mark);
}

void QueuePass() {
  uint16_t count = 0;
  ListFiles(QueueSpec, name_table, SearchAttr, count);
  for (uint16_t k = 1; k <= count; ++k) {
    ProcessRecipientFile(name_table.slot[k]);
  }
  PrintLine(Literal("Message processing completed"));
  EndRun();
}
