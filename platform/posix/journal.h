// Standard output connected to the journal. systemd says so in
// JOURNAL_STREAM, "DEVICE:INODE" of the stream it gave the service; when
// that names standard output, every line printed there ends with LF alone,
// so that the journal keeps it as text. Everywhere else the lines keep
// their CR LF.
#ifndef QFIX_PLATFORM_POSIX_JOURNAL_H_
#define QFIX_PLATFORM_POSIX_JOURNAL_H_

// Looks once, at start, whether standard output is the stream that
// JOURNAL_STREAM names. Until it is called it is not.
void NoteJournalStream();

// True when standard output is the journal's stream.
bool StdoutIsJournal();

#endif  // QFIX_PLATFORM_POSIX_JOURNAL_H_
