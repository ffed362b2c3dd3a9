// Bytes in, lines and log lines out: a recipient file read by the real
// reader and each of its lines put through RewriteRecipient. Checks:
// - no line holds a NUL, a Ctrl-Z or a CR (every CR ends a line);
//   a CR that ends a line takes along the LF right behind it in the file;
// - the lines with their ends (CR, CR LF, or the end of the file for the
//   last) put back give the file up to its first Ctrl-Z, less its NULs;
// - outLine is the line itself when no piece of it between its LFs has a
//   ")" behind its first "(", and otherwise holds as many LFs as the line
//   and at least two characters fewer for each such piece;
// - logLine is "Old RCPT-TO: ", the line, then exactly one of " unchanged"
//   or " New RCPT-TO: " and outLine;
// - a line is never damaged by the rewrite of itself;
// - error 5 comes only for a line of 32,767 characters or more, or a log
//   line that would pass 32,767; no other error comes at all.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/text_file.h"
#include "queue/rewrite.h"
#include "tests/fatal_stand_in.h"
#include "tests/fuzz/fuzz_host.h"

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr size_t kLineLimit = 32767;  // the first length a line cannot have

void Fail(const char* what) {
  fprintf(stderr, "property violated: %s\n", what);
  abort();
}

std::string Str(Text t) { return std::string(t.data, t.length); }

// What the checks of one input share, after a fatal error too: the file
// up to its first Ctrl-Z less its NULs, the input offset of each of its
// characters, where the next line must start in it, and whether the last line
// ended at the end of the file, after which none may follow.
std::string expected;
std::vector<size_t> offset;
size_t next_start;
bool closed;
std::string current_line;
enum class Stage { kReading, kRewriting } stage;

// A line ended by a CR takes the LF right behind that CR in the file along.
size_t LineEnd(size_t cr) {
  bool lf = cr + 1 < expected.size() && expected[cr + 1] == '\n' &&
            offset[cr + 1] == offset[cr] + 1;
  return cr + (lf ? 2 : 1);
}

void CheckLine(const std::string& line) {
  if (line.size() >= kLineLimit) Fail("line of 32,767 characters or more");
  for (char c : line) {
    if (c == '\0') Fail("NUL in a line");
    if (c == kCtrlZ) Fail("Ctrl-Z in a line");
    if (c == '\r') Fail("CR in a line");
  }
  if (closed) Fail("a line after the end of the file");
  if (expected.compare(next_start, line.size(), line) != 0) {
    Fail("line does not continue the file");
  }
  size_t end = next_start + line.size();
  if (end == expected.size()) {
    closed = true;
  } else if (expected[end] == '\r') {
    next_start = LineEnd(end);
  } else {
    Fail("line ended by neither a CR nor the end of the file");
  }
}

// The first 32,767 characters from the start of the line hold no CR that
// would end it.
bool LineTooLongFromHere() {
  if (closed || expected.size() - next_start < kLineLimit) return false;
  for (size_t i = 0; i < kLineLimit; ++i) {
    if (expected[next_start + i] == '\r') return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return s.substr(a, b - a);
}

// The pieces of `line` between its LFs.
std::vector<std::string> Pieces(const std::string& line) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t lf; (lf = line.find('\n', start)) != std::string::npos;) {
    pieces.push_back(line.substr(start, lf - start));
    start = lf + 1;
  }
  pieces.push_back(line.substr(start));
  return pieces;
}

// Whether the piece has a ")" behind its first "(".
bool IsCut(const std::string& piece) {
  const size_t p = piece.find('(');
  return p != std::string::npos && piece.find(')', p) != std::string::npos;
}

// The length outLine must have for `line`, and how many pieces are cut.
size_t OutLength(const std::string& line, size_t* cut) {
  size_t length = 0;
  *cut = 0;
  for (const std::string& piece : Pieces(line)) {
    if (IsCut(piece)) {
      ++*cut;
      const size_t p = piece.find('('), q = piece.find(')', p);
      length +=
          Trim(piece.substr(0, p)).size() + Trim(piece.substr(q + 1)).size();
    } else {
      length += piece.size();
    }
  }
  return length + Pieces(line).size() - 1;
}

// The length logLine must have for `line`.
size_t LogLength(const std::string& line) {
  size_t cut;
  const size_t out = OutLength(line, &cut);
  return cut == 0 ? 23 + line.size() : 27 + line.size() + out;
}

void CheckRewrite(const std::string& line, Text line_text, const Rewritten& r) {
  if (Str(line_text) != line) Fail("the rewrite damaged its line");
  const std::string out = Str(r.outLine);
  const std::string log = Str(r.logLine);
  const std::string old_part = "Old RCPT-TO: " + line;
  size_t cut;
  const size_t out_length = OutLength(line, &cut);
  if (cut == 0) {
    if (out != line) Fail("outLine differs from a line without a comment");
    if (log != old_part + " unchanged") Fail("logLine of an unchanged line");
    return;
  }
  if (log != old_part + " New RCPT-TO: " + out) {
    Fail("logLine of a rewritten line");
  }
  if (Pieces(out).size() != Pieces(line).size()) Fail("LFs lost or added");
  if (out.size() != out_length || out.size() + 2 * cut > line.size()) {
    Fail("outLine of the wrong length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  expected.clear();
  offset.clear();
  for (size_t i = 0; i < size && data[i] != kCtrlZ; ++i) {
    if (data[i] == '\0') continue;
    expected.push_back(static_cast<char>(data[i]));
    offset.push_back(i);
  }
  next_start = 0;
  closed = false;
  SetFuzzFile(data, size);

  try {
    TextFile* file = OpenForReading(Literal("\\VELDRANE\\OUTBOX\\F.TO"));
    const uint32_t mark = StringSpaceMark();
    while (!AtEndOfFile(file)) {
      StringSpaceRelease(mark);
      stage = Stage::kReading;
      const Text line = ReadLine(file);
      current_line = Str(line);
      CheckLine(current_line);
      stage = Stage::kRewriting;
      const Rewritten r = RewriteRecipient(line);
      CheckRewrite(current_line, line, r);
    }
    CloseFile(file);
    if (!closed && next_start != expected.size()) {
      Fail("the lines end before the file does");
    }
  } catch (const Fatal& f) {
    if (f.code != ErrorCode::kIllegalFunctionCall) {
      Fail("an error other than 5");
    }
    if (stage == Stage::kReading && !LineTooLongFromHere()) {
      Fail("error 5 reading a line shorter than 32,767 characters");
    }
    if (stage == Stage::kRewriting && LogLength(current_line) <= kTextMax) {
      Fail("error 5 for a log line that fits");
    }
  }
  ResetFuzzHost();
  return 0;
}
