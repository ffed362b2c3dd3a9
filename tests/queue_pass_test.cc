// The queue pass over the in-memory drive.
#include "queue/queue_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/fake_platform.h"
#include "tests/test_util.h"

namespace {

const std::string kOutbox = "\\VELDRANE\\OUTBOX\\";
const std::string kTemp = "\\VELDRANE\\TEMP\\TEMPXR.TO";
const std::string kDone = "Message processing completed\n";

// Joins the recorded events, one per line, each passed through Visible. Visible doubles a
// backslash and spells out CR and LF, which is why the expected texts below hold four backslashes
// for each one in a path.
std::string Events() {
  std::string out;
  for (const std::string& e : fake::Get().events) out += Visible(e) + "\n";
  return out;
}

// The walk-through: one file, one line, every step in its order.
TEST(QueuePass, OneFileStepByStep) {
  fake::State& s = fake::Reset();
  s.files[kOutbox + "A.TO"] = "addr (Full Name)\r\n";
  const fake::Outcome o = fake::RunPass();
  EXPECT_TRUE(o.completed);
  EXPECT_EQ(s.files[kOutbox + "A.TO"], "addr\r\n");
  EXPECT_EQ(s.files.count(kTemp), 0u);
  // The order matters: the temporary file is created and closed before the name is echoed, and
  // both files are closed before the copy runs. The delete comes last, since the copy reads the
  // temporary file.
  EXPECT_EQ(Events(),
            "open create \\\\VELDRANE\\\\TEMP\\\\TEMPXR.TO\n"
            "close \\\\VELDRANE\\\\TEMP\\\\TEMPXR.TO\n"
            "print A.TO        \n"
            "open read \\\\VELDRANE\\\\OUTBOX\\\\A.TO\n"
            "open append \\\\VELDRANE\\\\TEMP\\\\TEMPXR.TO\n"
            "print Old RCPT-TO: addr (Full Name) New RCPT-TO: addr\n"
            "write addr\\r\\n\n"
            "close \\\\VELDRANE\\\\TEMP\\\\TEMPXR.TO\n"
            "close \\\\VELDRANE\\\\OUTBOX\\\\A.TO\n"
            "run copy \\\\veldrane\\\\temp\\\\TEMPXR.to "
            "\\\\VELDRANE\\\\OUTBOX\\\\A.TO>nul\n"
            "delete \\\\VELDRANE\\\\TEMP\\\\TEMPXR.TO\n"
            "print Message processing completed\n");
}

// The echo pads the name with blanks to 12 characters, the length of a full 8.3 name: "A.TO" gets
// 8 of them, "ABCDEFGH.TO" gets 1.
TEST(QueuePass, NameEchoAndCommand) {
  struct Case {
    const char* name;
    const char* echo;
    const char* command;
  };
  const Case kCases[] = {
      {"A.TO", "A.TO        ",
       "copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\A.TO>nul"},
      {"ABCDEFGH.TO", "ABCDEFGH.TO ",
       "copy \\veldrane\\temp\\TEMPXR.to \\VELDRANE\\OUTBOX\\ABCDEFGH.TO>nul"},
  };
  for (const Case& c : kCases) {
    fake::State& s = fake::Reset();
    // An empty recipient file gives no log lines, so the console holds just the echo and the
    // closing message, yet the copy is still run.
    s.files[kOutbox + c.name] = "";
    ASSERT_TRUE(fake::RunPass().completed) << c.name;
    EXPECT_EQ(Visible(s.console), Visible(std::string(c.echo) + "\n" + kDone));
    ASSERT_EQ(s.commands.size(), 1u);
    EXPECT_EQ(s.commands[0], c.command);
  }
}

TEST(QueuePass, Files) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    std::string log;  // after the name echo
  };
  const Case kCases[] = {
      {"empty file", "", "", ""},
      {"Ctrl-Z first",
       "\x1A"
       "a (b)\r\n",
       "\x1A"
       "a (b)\r\n",
       ""},
      {"Ctrl-Z in the middle",
       "a (b)\r\nc\x1A"
       "d\r\n",
       "a\r\nc\r\n\x1A"
       "d\r\n",
       "Old RCPT-TO: a (b) New RCPT-TO: a\nOld RCPT-TO: c unchanged\n"},
      {"last line without its end", "x (y)", "x\r\n",
       "Old RCPT-TO: x (y) New RCPT-TO: x\n"},
      {"empty lines", "\r\n\r\n", "\r\n\r\n",
       "Old RCPT-TO:  unchanged\nOld RCPT-TO:  unchanged\n"},
      {"CR alone", "a\rb", "a\r\nb\r\n",
       "Old RCPT-TO: a unchanged\nOld RCPT-TO: b unchanged\n"},
      {"LF line ends make one line", "a (x)\nb\n", "a\nb\n\r\n",
       "Old RCPT-TO: a (x)\nb\n New RCPT-TO: a\nb\n\n"},
      {"no cut spans a LF", "al (Al\nbo (Bo)\ncy\n", "al (Al\nbo\ncy\n\r\n",
       "Old RCPT-TO: al (Al\nbo (Bo)\ncy\n New RCPT-TO: al (Al\nbo\ncy\n\n"},
      {"LF line ends written back read as one line", "a\nb\n\r\n", "a\nb\n\r\n",
       "Old RCPT-TO: a\nb\n unchanged\n"},
      {"\")\" before the comment", ":-) bob (Bob)\r\n", ":-) bob\r\n",
       "Old RCPT-TO: :-) bob (Bob) New RCPT-TO: :-) bob\n"},
      {"NULs dropped", std::string("a\0b\r\n\0", 6), "ab\r\n\r\n",
       "Old RCPT-TO: ab unchanged\nOld RCPT-TO:  unchanged\n"},
      {"comment only", "(x)\r\n", "\r\n", "Old RCPT-TO: (x) New RCPT-TO: \n"},
  };
  for (const Case& c : kCases) {
    fake::State& s = fake::Reset();
    s.files[kOutbox + "Q.TO"] = c.before;
    ASSERT_TRUE(fake::RunPass().completed) << c.what;
    EXPECT_EQ(Visible(s.files[kOutbox + "Q.TO"]), Visible(c.after)) << c.what;
    EXPECT_EQ(Visible(s.console), Visible("Q.TO        \n" + c.log + kDone))
        << c.what;
    EXPECT_EQ(s.commands.size(), 1u) << c.what;
    EXPECT_EQ(s.files.count(kTemp), 0u) << c.what;
  }
}

// The bytes from the first Ctrl-Z to the end stay as they were, behind the
// new lines, with one note for the file; Ctrl-Z characters alone are no
// text, and nothing is written of them.
TEST(QueuePass, TextBehindCtrlZIsKept) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const std::string zs(600, '\x1A');
  const std::string tail = "\x1A" + std::string(1300, 't') + " (x)\r\n";
  const Case kCases[] = {
      {"echo behind a Ctrl-Z", "ann (Ann)\r\n\x1ALATE (Late)\r\n",
       "ann\r\n\x1ALATE (Late)\r\n"},
      {"Ctrl-Z inside a line", "a (b)\x1A(c)\r\nd (e)\r\n",
       "a\r\n\x1A(c)\r\nd (e)\r\n"},
      {"NULs and more Ctrl-Z behind it", std::string("a\r\n\x1A\0\x1A\r\n", 7),
       std::string("a\r\n\x1A\0\x1A\r\n", 7)},
      {"a tail over many buffers", "a (b)\r\n" + tail, "a\r\n" + tail},
      {"Ctrl-Z over a buffer's edge, then text", "a\r\n" + zs + "z",
       "a\r\n" + zs + "z"},
      {"Ctrl-Z alone", "a (b)\r\n\x1A", "a\r\n"},
      {"Ctrl-Z characters alone", "a (b)\r\n" + zs, "a\r\n"},
      {"no Ctrl-Z", "a (b)\r\n", "a\r\n"},
  };
  for (const Case& c : kCases) {
    fake::State& s = fake::Reset();
    s.files[kOutbox + "Q.TO"] = c.before;
    s.files[kOutbox + "R.TO"] = "r\r\n";
    ASSERT_TRUE(fake::RunPass().completed) << c.what;
    EXPECT_EQ(Visible(s.files[kOutbox + "Q.TO"]), Visible(c.after)) << c.what;
    EXPECT_EQ(s.files[kOutbox + "R.TO"], "r\r\n") << c.what;
    const bool kept = c.after.find('\x1A') != std::string::npos;
    EXPECT_EQ(std::count(s.events.begin(), s.events.end(),
                         "note text kept \\VELDRANE\\OUTBOX\\Q.TO"),
              kept ? 1 : 0)
        << c.what;
    EXPECT_EQ(std::count_if(s.events.begin(), s.events.end(),
                            [](const std::string& e) {
                              return e.compare(0, 5, "note ") == 0;
                            }),
              kept ? 1 : 0)
        << c.what;
  }
}

// A file whose last line lacks its end and that changed lately may be
// being written: it is left as it was, its lines logged, no copy made,
// with one note; a complete last line, a LF at the end, a Ctrl-Z or an
// old change let the file through.
TEST(QueuePass, ALastLineStillBeingWrittenIsLeft) {
  struct Case {
    const char* what;
    std::string before;
    bool lately;
    std::string after;  // "" for the file as it was
  };
  const Case kCases[] = {
      {"a line half written", "a (b)\r\njo", true, ""},
      {"a comment half written", "a (b)\r\nx (y", true, ""},
      {"only a NUL so far", std::string("a (b)\r\n\0", 8), true, ""},
      {"the last line complete", "a (b)\r\nc (d)\r\n", true, "a\r\nc\r\n"},
      {"a CR at the end", "a (b)\rc (d)\r", true, "a\r\nc\r\n"},
      {"LF line ends", "a (b)\nc (d)\n", true, "a\nc\n\r\n"},
      {"a Ctrl-Z behind the line", "a (b)\r\nc (d)\x1A", true, "a\r\nc\r\n"},
      {"an old change", "a (b)\r\nc (d)", false, "a\r\nc\r\n"},
  };
  for (const Case& c : kCases) {
    fake::State& s = fake::Reset();
    s.files[kOutbox + "A.TO"] = c.before;
    s.files[kOutbox + "B.TO"] = "b (x)\r\n";
    if (c.lately) s.changed_lately = {kOutbox + "A.TO", kOutbox + "B.TO"};
    ASSERT_TRUE(fake::RunPass().completed) << c.what;
    const bool left = c.after.empty();
    EXPECT_EQ(Visible(s.files[kOutbox + "A.TO"]),
              Visible(left ? c.before : c.after))
        << c.what;
    EXPECT_EQ(s.files[kOutbox + "B.TO"], "b\r\n") << c.what;
    EXPECT_EQ(s.commands.size(), left ? 1u : 2u) << c.what;
    EXPECT_EQ(s.files.count(kTemp), 0u) << c.what;
    EXPECT_EQ(std::count(s.events.begin(), s.events.end(),
                         "note still being written "
                         "\\VELDRANE\\OUTBOX\\A.TO"),
              left ? 1 : 0)
        << c.what;
  }
}

TEST(QueuePass, EmptyOutboxTouchesNothing) {
  fake::State& s = fake::Reset();
  // Without this directory, creating the temporary file would end the run with kPathNotFound, so a
  // completed run shows that nothing was created.
  s.directories.erase("\\VELDRANE\\TEMP");
  ASSERT_TRUE(fake::RunPass().completed);
  EXPECT_EQ(s.console, kDone);
  EXPECT_EQ(Events(), "print Message processing completed\n");
}

// 255 is the most names ListFiles stores in one listing, so this is a full table; the last file,
// F254.TO, must be rewritten too.
TEST(QueuePass, AllOf255Files) {
  fake::State& s = fake::Reset();
  for (int i = 0; i < 255; ++i) {
    s.files[kOutbox + "F" + std::to_string(i) + ".TO"] = "u (n)\r\n";
  }
  ASSERT_TRUE(fake::RunPass().completed);
  EXPECT_EQ(s.commands.size(), 255u);
  for (int i = 0; i < 255; ++i) {
    EXPECT_EQ(s.files[kOutbox + "F" + std::to_string(i) + ".TO"], "u\r\n") << i;
  }
}

// A read-only recipient file: the copy fails unnoticed, the run goes on.
TEST(QueuePass, CopyRefusedGoesUnnoticed) {
  fake::State& s = fake::Reset();
  s.files[kOutbox + "A.TO"] = "a (x)\r\n";
  s.files[kOutbox + "B.TO"] = "b (x)\r\n";
  s.read_only.insert(kOutbox + "A.TO");
  ASSERT_TRUE(fake::RunPass().completed);
  EXPECT_EQ(s.files[kOutbox + "A.TO"], "a (x)\r\n");
  EXPECT_EQ(s.files[kOutbox + "B.TO"], "b\r\n");
}

struct Failure {
  const char* what;
  ErrorCode code;
  std::string console;  // what stands on the console when the run ends
};

// Runs the pass on the state the caller has prepared since its own Reset, so the caller can still
// look at the files afterwards. The console is compared whole, which also shows that the closing
// message was not printed.
void ExpectFailure(const Failure& f) {
  const fake::Outcome o = fake::RunPass();
  EXPECT_FALSE(o.completed) << f.what;
  EXPECT_EQ(static_cast<int>(o.code), static_cast<int>(f.code)) << f.what;
  EXPECT_EQ(o.module, Module::kQfix) << f.what;
  EXPECT_EQ(Visible(fake::Get().console), Visible(f.console)) << f.what;
}

TEST(QueuePass, Failures) {
  {
    fake::State& s = fake::Reset();
    s.files[kOutbox + "A.TO"] = "a\r\n";
    s.directories.erase("\\VELDRANE\\TEMP");
    ExpectFailure({"no temporary directory", ErrorCode::kPathNotFound, ""});
    EXPECT_EQ(s.files[kOutbox + "A.TO"], "a\r\n");
  }
  {
    fake::State& s = fake::Reset();
    s.directories.insert(kOutbox + "X.TO");
    ExpectFailure(
        {"a subdirectory", ErrorCode::kPathFileAccessError, "X.TO        \n"});
  }
  {
    fake::State& s = fake::Reset();
    s.files[kOutbox + "A.TO"] = "a\r\n";
    s.read_only.insert(kTemp);
    s.files[kTemp] = "";
    ExpectFailure(
        {"read-only temporary file", ErrorCode::kPathFileAccessError, ""});
  }
  {
    fake::State& s = fake::Reset();
    s.files[kOutbox + "A.TO"] = "a\r\n";
    s.open_limit = 1;
    ExpectFailure({"no handle to append with", ErrorCode::kPathFileAccessError,
                   "A.TO        \n"});
  }
  {
    // A line longer than the file buffer is written while it is appended,
    // not at the close: its log line stands before the report all the same.
    fake::State& s = fake::Reset();
    const std::string address(600, 'x');
    s.files[kOutbox + "A.TO"] = address + " (name)\r\n";
    s.file_size_limit = 100;
    ExpectFailure({"disk full in a line longer than the buffer",
                   ErrorCode::kDiskFull,
                   "A.TO        \nOld RCPT-TO: " + address +
                       " (name) New RCPT-TO: " + address + "\n"});
    EXPECT_EQ(s.files[kOutbox + "A.TO"], address + " (name)\r\n");
  }
  {
    fake::State& s = fake::Reset();
    s.files[kOutbox + "A.TO"] = "a (b)\r\n";
    s.files[kOutbox + "B.TO"] = "b (b)\r\n";
    s.open_limit = 0;
    ExpectFailure(
        {"no handle for the temporary file", ErrorCode::kTooManyFiles, ""});
  }
}

// A line too long for the string space: nothing of it is shown or written,
// the lines before it are, and the recipient file keeps its old content.
TEST(QueuePass, OutOfStringSpaceShowsNothingOfTheLine) {
  fake::State& s = fake::Reset();
  s.string_space = 4000;
  const std::string before =
      "a (b)\r\n" + std::string(1500, 'x') + " (y)\r\nc\r\n";
  s.files[kOutbox + "A.TO"] = before;
  ExpectFailure({"long line", ErrorCode::kOutOfStringSpace,
                 "A.TO        \nOld RCPT-TO: a (b) New RCPT-TO: a\n"});
  // The run ended before the copy and the delete, so the temporary file is left behind with the
  // one line finished before the failure.
  EXPECT_EQ(s.files[kTemp], "a\r\n");
  EXPECT_EQ(s.files[kOutbox + "A.TO"], before);
  EXPECT_TRUE(s.commands.empty());
}

// The string space holds one line at a time: many lines in a row fit
// where their sum would not.
TEST(QueuePass, StringSpaceIsGivenBackEachLine) {
  fake::State& s = fake::Reset();
  s.string_space = 4000;
  std::string many;
  // One such line needs 500 for outLine and 27 + 504 + 500 = 1031 for the log line, well under
  // 4000, but a few lines kept together would exceed it.
  for (int i = 0; i < 200; ++i) many += std::string(500, 'm') + " (n)\r\n";
  s.files[kOutbox + "A.TO"] = many;
  s.files[kOutbox + "B.TO"] = many;
  ASSERT_TRUE(fake::RunPass().completed);
  // Each line comes back as 500 letters and CR LF, 502 bytes. Checking the second file shows that
  // the first one left the space free as well.
  EXPECT_EQ(s.files[kOutbox + "B.TO"].size(), 200u * 502);
}

// What a run writes, the next run leaves no longer, and after as many
// runs as it holds "(" characters, the same byte for byte: no line grows,
// splits or joins when it is read back. Random files from fixed seeds,
// weighted towards the bytes the rules look at.
TEST(QueuePass, FilesWrittenBackSettle) {
  std::mt19937 rng(20);
  const std::string special("()  \r\n\n\r\x1A\0\t", 11);
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    const size_t size = rng() % 200;
    for (size_t i = 0; i < size; ++i) {
      bytes += rng() % 2 ? special[rng() % special.size()]
                         : static_cast<char>('a' + rng() % 3);
    }
    fake::State& s = fake::Reset();
    s.files[kOutbox + "R.TO"] = bytes;
    ASSERT_TRUE(fake::RunPass().completed) << Visible(bytes);
    std::string written = s.files[kOutbox + "R.TO"];
    const size_t runs = std::count(written.begin(), written.end(), '(');
    for (size_t run = 0; run <= runs; ++run) {
      const std::string before = written;
      fake::Reset().files[kOutbox + "R.TO"] = before;
      ASSERT_TRUE(fake::RunPass().completed) << Visible(before);
      written = fake::Get().files[kOutbox + "R.TO"];
      ASSERT_LE(written.size(), before.size()) << Visible(before);
      if (run == runs) {
        EXPECT_EQ(Visible(written), Visible(before))
            << "from " << Visible(bytes) << " after " << runs << " runs";
      }
    }
  }
}

}  // namespace

// A file listed and then gone at its turn (sent meanwhile): its name echo
// alone, no copy and no interpreter, the temporary file deleted as usual;
// the run goes on. A missing outbox at that point is still a report.
TEST(QueuePass, AFileGoneAtItsTurnIsPassedOver) {
  fake::State& s = fake::Reset();
  s.files[kOutbox + "A.TO"] = "a (x)\r\n";
  s.files[kOutbox + "B.TO"] = "b (x)\r\n";
  s.files[kOutbox + "C.TO"] = "c (x)\r\n";
  s.after_command = [](fake::State& st) {
    if (st.commands.size() == 1) st.files.erase(kOutbox + "B.TO");
  };
  ASSERT_TRUE(fake::RunPass().completed);
  EXPECT_EQ(s.console,
            "A.TO        \nOld RCPT-TO: a (x) New RCPT-TO: a\n"
            "B.TO        \n"
            "C.TO        \nOld RCPT-TO: c (x) New RCPT-TO: c\n" +
                kDone);
  EXPECT_EQ(s.gone, std::vector<std::string>{kOutbox + "B.TO"});
  EXPECT_EQ(s.commands.size(), 2u);
  EXPECT_EQ(s.files.count(kOutbox + "B.TO"), 0u);
  EXPECT_EQ(s.files.count(kTemp), 0u);
  EXPECT_TRUE(s.left.empty());
  const std::string events = Events();
  EXPECT_NE(events.find("print B.TO        \n"
                        "absent \\\\VELDRANE\\\\OUTBOX\\\\B.TO\n"
                        "gone \\\\VELDRANE\\\\OUTBOX\\\\B.TO\n"
                        "delete \\\\VELDRANE\\\\TEMP\\\\TEMPXR.TO\n"
                        "open create"),
            std::string::npos)
      << events;

  fake::State& t = fake::Reset();
  t.files[kOutbox + "A.TO"] = "a\r\n";
  t.files[kOutbox + "B.TO"] = "b\r\n";
  t.after_command = [](fake::State& st) {
    st.files.erase(kOutbox + "B.TO");
    st.directories.erase("\\VELDRANE\\OUTBOX");
  };
  ExpectFailure({"the outbox gone", ErrorCode::kPathNotFound,
                 "A.TO        \nOld RCPT-TO: a unchanged\nB.TO        \n"});
  EXPECT_TRUE(t.gone.empty());
}

// The queue beyond a table: listed again after the last entry, a table at
// a time, each name once; the run stops when a listing brings no new name,
// when it has taken as many names as the first listing counted, or when
// the host cannot remember more names.
TEST(QueuePass, TheQueueBeyondATable) {
  struct Case {
    const char* what;
    int queued;
    size_t bound;      // names the host remembers
    bool arrivals;     // a new file queued at every copy
    size_t taken;      // files the run takes
    std::string left;  // TellFilesLeft: "left taken why", "" for none
  };
  const Case kCases[] = {
      {"256 files", 256, SIZE_MAX, false, 256, ""},
      {"600 files", 600, SIZE_MAX, false, 600, ""},
      {"600 files, 255 names remembered", 600, 255, false, 510, "90 510 bound"},
      {"765 files, 510 names remembered", 765, 510, false, 765, ""},
      {"300 files and one more at every copy", 300, SIZE_MAX, true, 510,
       "300 510 first"},
  };
  for (const Case& c : kCases) {
    fake::State& s = fake::Reset();
    for (int i = 0; i < c.queued; ++i) {
      s.files[kOutbox + "F" + std::to_string(1000 + i) + ".TO"] = "u (n)\r\n";
    }
    s.taken_bound = c.bound;
    if (c.arrivals) {
      s.after_command = [](fake::State& st) {
        st.files[kOutbox + "N" + std::to_string(1000 + st.commands.size()) +
                 ".TO"] = "v (n)\r\n";
      };
    }
    ASSERT_TRUE(fake::RunPass().completed) << c.what;
    EXPECT_EQ(s.commands.size(), c.taken) << c.what;
    const std::set<std::string> once(s.commands.begin(), s.commands.end());
    EXPECT_EQ(once.size(), s.commands.size()) << c.what << ": a name twice";
    size_t rewritten = 0;
    for (const auto& f : s.files) rewritten += f.second == "u\r\n";
    EXPECT_EQ(rewritten, std::min<size_t>(c.taken, c.queued)) << c.what;
    EXPECT_EQ(s.left.empty() ? "" : s.left[0], c.left) << c.what;
    EXPECT_LE(s.left.size(), 1u) << c.what;
    EXPECT_EQ(s.console.find(kDone), s.console.size() - kDone.size()) << c.what;
  }
}
