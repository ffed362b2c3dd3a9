// The floor of the queue pass: the system calls that the temporary-file
// protocol demands and nothing else, for the benchmark to measure qfix
// against. It does the same rewrite on the same drive layout and leaves the
// same files and the same console bytes, but takes every shortcut that the
// protocol allows: host names are known exactly (one openat per path, no
// case-insensitive lookup), nothing is allocated, everything runs in this
// one process, and nothing is checked beyond what keeps the result right.
//
// Per recipient file: empty the temporary file; one console write for the
// name echo; read the recipient file 512 bytes at a time; per line open the
// temporary file for appending, read its last 128 bytes (the Ctrl-Z look),
// write the line and CR LF, close it, and make one console write of the log
// line; then copy the temporary file back and delete it. The copy leaves a
// recipient file that already holds exactly the temporary file's bytes
// alone (same size, then the bytes compared); any other it replaces durably:
// a new hidden file beside it, fsync, rename over it, fsync of the
// directory.
//
// Usage: QFIX_DRIVE=DIR qfix_floor. The drive holds VELDRANE/OUTBOX/*.TO and
// VELDRANE/TEMP, spelt in upper case as the benchmark creates them.
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
  kBuffer = 512,      // the reading and writing buffer of a text file
  kAppendLook = 128,  // how far back appending looks for a Ctrl-Z
  kLineMax = 32766,
  kMaxFiles = 255,
};

static const char kTemp[] = "VELDRANE/TEMP/TEMPXR.TO";
static const char kOutbox[] = "VELDRANE/OUTBOX";

static int drive;
static int outbox;

// The texts of one line: the line, the line to write (with CR LF) and the
// console bytes of the log line (with CR LF).
static char line[kLineMax + 1];
static char out[kLineMax + 3];
static char log_bytes[2 * (2 * kLineMax + 40)];

static void Die(const char* what) {
  (void)!write(2, what, strlen(what));
  (void)!write(2, "\n", 1);
  exit(2);
}

static void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) Die("write failed");
    p += w;
    n -= (size_t)w;
  }
}

// The console: NUL left out, CR or LF as CR LF.
static size_t PutConsole(char* to, const char* p, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c == '\0') continue;
    if (c == '\r' || c == '\n') {
      to[at++] = '\r';
      to[at++] = '\n';
    } else {
      to[at++] = c;
    }
  }
  return at;
}

static size_t Trim(const char* p, size_t n, const char** start) {
  size_t a = 0;
  while (a < n && p[a] == ' ') ++a;
  while (n > a && p[n - 1] == ' ') --n;
  *start = p + a;
  return n - a;
}

// The rewrite of one line into `out` (with CR LF) and `log_bytes`; returns
// the length of the line to write, and the log's length in *log_length.
static size_t Rewrite(size_t n, size_t* log_length) {
  const char* p = memchr(line, '(', n);
  const char* q = memchr(line, ')', n);
  size_t at = 0;
  size_t lg = PutConsole(log_bytes, "Old RCPT-TO: ", 13);
  lg += PutConsole(log_bytes + lg, line, n);
  if (p != NULL && q != NULL) {
    const char* s;
    size_t k = Trim(line, (size_t)(p - line), &s);
    memcpy(out, s, k);
    at = k;
    k = Trim(q + 1, n - (size_t)(q + 1 - line), &s);
    memcpy(out + at, s, k);
    at += k;
    lg += PutConsole(log_bytes + lg, " New RCPT-TO: ", 14);
    lg += PutConsole(log_bytes + lg, out, at);
  } else {
    memcpy(out, line, n);
    at = n;
    lg += PutConsole(log_bytes + lg, " unchanged", 10);
  }
  out[at] = '\r';
  out[at + 1] = '\n';
  log_bytes[lg] = '\r';
  log_bytes[lg + 1] = '\n';
  *log_length = lg + 2;
  return at + 2;
}

// Appends `n` bytes to the temporary file as the protocol does it: open,
// look at the last 128 bytes for a Ctrl-Z, write through the 512-byte
// buffer, close. Returns the temporary file's length after the write.
static off_t AppendToTemp(const char* p, size_t n) {
  int fd = openat(drive, kTemp, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) Die("open temp");
  off_t end = lseek(fd, 0, SEEK_END);
  off_t from = end > kAppendLook ? end - kAppendLook : 0;
  char tail[kAppendLook];
  off_t at = end;
  if (end > from) {
    ssize_t got = pread(fd, tail, (size_t)(end - from), from);
    if (got < 0) Die("read temp");
    const char* z = memchr(tail, 0x1A, (size_t)got);
    if (z != NULL) at = from + (z - tail);
  }
  while (n > 0) {
    size_t k = n < kBuffer ? n : kBuffer;
    if (pwrite(fd, p, k, at) != (ssize_t)k) Die("write temp");
    p += k;
    n -= k;
    at += (off_t)k;
  }
  if (close(fd) != 0) Die("close temp");
  return at;
}

enum { kCopyBuffer = 65536 };
static char copy_buf[kCopyBuffer];
static char dest_buf[kCopyBuffer];

// Whether the open files `a` and `b`, both `size` bytes long, hold the same
// bytes.
static int SameBytes(int a, int b, off_t size) {
  for (off_t at = 0; at < size;) {
    size_t want = size - at < kCopyBuffer ? (size_t)(size - at) : kCopyBuffer;
    if (pread(a, copy_buf, want, at) != (ssize_t)want ||
        pread(b, dest_buf, want, at) != (ssize_t)want) {
      Die("read for compare");
    }
    if (memcmp(copy_buf, dest_buf, want) != 0) return 0;
    at += (off_t)want;
  }
  return 1;
}

// The copy of the temporary file, `temp_size` bytes long, over the
// recipient file `name`: nothing when the recipient file holds those bytes
// already, else the durable replacement.
static void CopyBack(const char* name, off_t temp_size) {
  int src = openat(drive, kTemp, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (src < 0 || fstatat(outbox, name, &st, 0) != 0) Die("copy: source");
  if (st.st_size == temp_size) {
    int old = openat(outbox, name, O_RDONLY | O_CLOEXEC);
    if (old < 0) Die("copy: open recipient file");
    int same = SameBytes(src, old, temp_size);
    if (close(old) != 0) Die("copy: close recipient file");
    if (same) {
      if (close(src) != 0) Die("copy: close source");
      return;
    }
  }
  const char hidden[] = ".QFIXNEW";
  int dst = openat(outbox, hidden, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                   st.st_mode & 07777);
  if (dst < 0) Die("copy: create");
  off_t at = 0;
  ssize_t got;
  while ((got = pread(src, copy_buf, kCopyBuffer, at)) > 0) {
    WriteAll(dst, copy_buf, (size_t)got);
    at += got;
  }
  if (got < 0 || close(src) != 0) Die("copy: read");
  if (fsync(dst) != 0 || close(dst) != 0) Die("copy: sync");
  if (renameat(outbox, hidden, outbox, name) != 0) Die("copy: rename");
  if (fsync(outbox) != 0) Die("copy: sync directory");
}

// A recipient file read through the 512-byte buffer.
struct Reader {
  int fd;
  size_t pos, fill;
  int ended;  // the real end or a Ctrl-Z was met
  char buf[kBuffer];
};

// The next byte without consuming it, or -1 at the end of the file.
static int Peek(struct Reader* r) {
  if (r->ended) return -1;
  if (r->pos == r->fill) {
    ssize_t got = read(r->fd, r->buf, kBuffer);
    if (got < 0) Die("read recipient file");
    r->pos = 0;
    r->fill = (size_t)got;
    if (got == 0) {
      r->ended = 1;
      return -1;
    }
  }
  if (r->buf[r->pos] == 0x1A) {
    r->ended = 1;
    return -1;
  }
  return (unsigned char)r->buf[r->pos];
}

static void ProcessFile(const char* name) {
  int fd = openat(drive, kTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || close(fd) != 0) Die("empty temp");

  char echo[16];
  size_t len = strlen(name);
  memcpy(echo, name, len);
  memset(echo + len, ' ', 12 - len);
  echo[12] = '\r';
  echo[13] = '\n';
  WriteAll(1, echo, 14);

  struct Reader r = {.pos = 0, .fill = 0, .ended = 0};
  r.fd = openat(outbox, name, O_RDONLY | O_CLOEXEC);
  if (r.fd < 0) Die("open recipient file");
  off_t temp_size = 0;
  while (Peek(&r) >= 0) {
    size_t n = 0;
    int after_lf = 0;  // the last byte kept was a LF
    int c;
    while ((c = Peek(&r)) >= 0) {
      ++r.pos;
      if (c == '\0') continue;
      if (c == '\r') {
        if (!after_lf) {
          if (Peek(&r) == '\n') ++r.pos;
          break;
        }
        after_lf = 0;
      } else {
        after_lf = c == '\n';
      }
      if (n == kLineMax) Die("line too long");
      line[n++] = (char)c;
    }
    size_t log_length;
    size_t out_length = Rewrite(n, &log_length);
    temp_size = AppendToTemp(out, out_length);
    WriteAll(1, log_bytes, log_length);
  }
  close(r.fd);
  CopyBack(name, temp_size);
  if (unlinkat(drive, kTemp, 0) != 0) Die("delete temp");
}

// A recipient file as the benchmark names it: one to eight upper-case
// letters or digits and ".TO". Other spellings of the same DOS name, and
// names that are none, are left to qfix to pass over.
static int IsRecipientName(const char* n) {
  size_t len = strlen(n);
  if (len < 4 || len > 11 || strcmp(n + len - 3, ".TO") != 0) return 0;
  for (size_t i = 0; i + 3 < len; ++i) {
    if (!(n[i] >= 'A' && n[i] <= 'Z') && !(n[i] >= '0' && n[i] <= '9')) {
      return 0;
    }
  }
  return 1;
}

int main(void) {
  const char* root = getenv("QFIX_DRIVE");
  drive = open(root != NULL && *root != '\0' ? root : "/",
               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (drive < 0) Die("no drive");
  outbox = openat(drive, kOutbox, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (outbox < 0) Die("no outbox");

  // The scan, in directory order, at most 255 names.
  static char names[kMaxFiles][13];
  int count = 0;
  DIR* d = fdopendir(dup(outbox));
  if (d == NULL) Die("opendir");
  struct dirent* e;
  while (count < kMaxFiles && (e = readdir(d)) != NULL) {
    if (e->d_type != DT_REG || !IsRecipientName(e->d_name)) continue;
    strcpy(names[count++], e->d_name);
  }
  closedir(d);

  for (int k = 0; k < count; ++k) ProcessFile(names[k]);
  WriteAll(1, "Message processing completed\r\n", 30);
  return 0;
}
