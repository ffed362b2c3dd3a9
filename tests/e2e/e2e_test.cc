// The program end to end: build/qfix run on drives written from strings,
// its console bytes, the files it leaves and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/run_qfix.h"
#include "tests/temp_drive.h"
#include "tests/test_util.h"

namespace {

// The report's bytes for `message` in module QFIX, with the address
// wildcarded as a pattern.
std::string Report(const std::string& message, const std::string& module) {
  return "\r\n" + message + " in module " + module +
         " at address [0-9A-F]{4}:[0-9A-F]{4}\r\n";
}

// Whether `out` is `head` followed by the report of `message`.
bool EndsWithReport(const std::string& out, const std::string& head,
                    const std::string& message,
                    const std::string& module = "QFIX    ") {
  if (out.compare(0, head.size(), head) != 0) return false;
  return std::regex_match(out.substr(head.size()),
                          std::regex(Report(message, module)));
}

constexpr char kDone[] = "Message processing completed\r\n";

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(drive_.root().empty());
    MakeQueueDirectories(drive_);
  }
  void Queue(const std::string& name, const std::string& bytes,
             mode_t mode = 0644) {
    drive_.File("VELDRANE/OUTBOX/" + name, bytes, mode);
  }
  std::string Recipients(const std::string& name) {
    return drive_.Read("VELDRANE/OUTBOX/" + name);
  }
  bool TempExists() { return drive_.Exists("VELDRANE/TEMP/TEMPXR.TO"); }
  TempDrive drive_;
};

// --- Runs that complete
// --------------------------------------------------------

TEST_F(EndToEndTest, WalkThroughOfOneRecipientFile) {
  Queue("A.TO", "addr (Full Name)\r\n");
  Outcome r = RunQfix(drive_);
  EXPECT_EQ(Visible(r.out),
            Visible("A.TO        \r\n"
                    "Old RCPT-TO: addr (Full Name) New RCPT-TO: addr\r\n" +
                    std::string(kDone)));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Visible(Recipients("A.TO")), Visible("addr\r\n"));
  EXPECT_FALSE(TempExists());
  EXPECT_EQ(drive_.Listing("VELDRANE/TEMP").size(), 0u);
}

// What a run wrote comes out of the next run no longer, and after as many
// runs as it holds "(" characters, the same byte for byte; every run
// completes. Random files from fixed seeds, with LF line ends, CRs behind
// LFs, a ")" before a "(", NULs and Ctrl-Z among the text.
TEST_F(EndToEndTest, FilesWrittenBackSettle) {
  std::mt19937 rng(2020);
  const std::string special("()  \r\n\n\r\x1A\0", 10);
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    std::string bytes;
    const size_t size = rng() % 300;
    for (size_t k = 0; k < size; ++k) {
      bytes += rng() % 2 ? special[rng() % special.size()]
                         : static_cast<char>('a' + rng() % 4);
    }
    names.push_back("R" + std::to_string(i) + ".TO");
    Queue(names.back(), bytes);
    // Queued a while ago: a last line without its end is no line being
    // written.
    const struct timespec old[2] = {{time(nullptr) - 10, 0},
                                    {time(nullptr) - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD,
                        drive_.Path("VELDRANE/OUTBOX/" + names.back()).c_str(),
                        old, 0),
              0);
  }
  ASSERT_EQ(RunQfix(drive_).status, 0);
  // Each file as the last run left it, and the "(" the first run left.
  std::vector<std::string> written;
  std::vector<size_t> parens;
  for (const std::string& name : names) {
    written.push_back(Recipients(name));
    parens.push_back(
        std::count(written.back().begin(), written.back().end(), '('));
  }
  const size_t runs = *std::max_element(parens.begin(), parens.end());
  for (size_t run = 0; run <= runs; ++run) {
    ASSERT_EQ(RunQfix(drive_).status, 0);
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string now = Recipients(names[i]);
      EXPECT_LE(now.size(), written[i].size()) << names[i];
      if (run >= parens[i]) {
        EXPECT_EQ(Visible(now), Visible(written[i]))
            << names[i] << " after " << run + 2 << " runs";
      }
      written[i] = now;
    }
  }
}

// Text behind the first Ctrl-Z stays as it was behind the new lines, with
// one line on standard error for the file; the built-in copy counts it as
// the run's own and makes the copy, and the status stays 0.
TEST_F(EndToEndTest, TextBehindCtrlZIsKeptWithALine) {
  const std::string tail = "\x1A" + std::string(700, 'x') + " (Late)\r\n";
  Queue("A.TO", "ann (Ann)\r\n" + tail);
  Queue("B.TO", "bob (Bob)\r\n\x1A\x1A");
  Outcome r = RunQfix(drive_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Visible(Recipients("A.TO")), Visible("ann\r\n" + tail));
  EXPECT_EQ(Recipients("B.TO"), "bob\r\n");
  EXPECT_EQ(r.err, "qfix: \\VELDRANE\\OUTBOX\\A.TO: " +
                       drive_.Path("VELDRANE/OUTBOX/A.TO") +
                       ": text behind an end-of-file mark (Ctrl-Z) kept as it "
                       "was, not cleaned\n");
  EXPECT_EQ(Visible(r.out),
            Visible("A.TO        \r\nOld RCPT-TO: ann (Ann) "
                    "New RCPT-TO: ann\r\nB.TO        \r\n"
                    "Old RCPT-TO: bob (Bob) New RCPT-TO: bob\r\n" +
                    std::string(kDone)));
  // The next run finds nothing to change but says the same of A.TO.
  r = RunQfix(drive_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Visible(Recipients("A.TO")), Visible("ann\r\n" + tail));
  EXPECT_NE(r.err.find("A.TO: text behind"), std::string::npos) << r.err;
}

// A last line without its end in a file written a moment ago may be half
// of what a writer is putting there: the file is left as it was, with a
// line, and the status stays 0. Two seconds later it is taken as it is.
TEST_F(EndToEndTest, ALastLineStillBeingWrittenIsLeftForTheNextRun) {
  Queue("A.TO", "ann (Ann)\r\njo");
  Queue("B.TO", "bob (Bob)\r\n");
  Outcome r = RunQfix(drive_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Recipients("A.TO"), "ann (Ann)\r\njo");
  EXPECT_EQ(Recipients("B.TO"), "bob\r\n");
  EXPECT_EQ(r.err, "qfix: \\VELDRANE\\OUTBOX\\A.TO: " +
                       drive_.Path("VELDRANE/OUTBOX/A.TO") +
                       ": its last line, without its line end, is still being "
                       "written; left for the next run\n");
  EXPECT_FALSE(TempExists());
  // The writer ends the line: the next run takes it whole.
  drive_.File("VELDRANE/OUTBOX/A.TO", "ann (Ann)\r\njohn@h (John)\r\n");
  r = RunQfix(drive_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Recipients("A.TO"), "ann\r\njohn@h\r\n");
  // A file that lacks its last line end and has not changed for a while
  // is no file being written.
  Queue("C.TO", "cy (Cy)");
  const struct timespec old[2] = {{time(nullptr) - 10, 0},
                                  {time(nullptr) - 10, 0}};
  ASSERT_EQ(
      utimensat(AT_FDCWD, drive_.Path("VELDRANE/OUTBOX/C.TO").c_str(), old, 0),
      0);
  r = RunQfix(drive_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Recipients("C.TO"), "cy\r\n");
}

TEST_F(EndToEndTest, EmptyOutboxNeedsNoTemporaryDirectory) {
  rmdir(drive_.Path("VELDRANE/TEMP").c_str());
  Queue("A.TX", "addr (x)\r\n");  // no recipient file: another extension
  Outcome r = RunQfix(drive_);
  EXPECT_EQ(Visible(r.out), Visible(kDone));
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(drive_.Exists("VELDRANE/TEMP"));
  EXPECT_EQ(Recipients("A.TX"), "addr (x)\r\n");
}

TEST_F(EndToEndTest, LowerCaseDirectoriesAndNamesOnTheHost) {
  TempDrive drive;
  drive.Dir("veldrane");
  drive.Dir("veldrane/outbox");
  drive.Dir("veldrane/temp");
  drive.File("veldrane/outbox/b.to", "x (y)\r\n");
  Outcome r = RunQfix(drive);
  EXPECT_EQ(Visible(r.out),
            Visible("B.TO        \r\nOld RCPT-TO: x (y) New RCPT-TO: x\r\n" +
                    std::string(kDone)));
  EXPECT_EQ(drive.Read("veldrane/outbox/b.to"), "x\r\n");
  EXPECT_EQ(drive.Listing("veldrane/temp").size(), 0u);
}

// Directories that are one DOS name: the search and the opens take the same
// one, the upper-case spelling, so the file is rewritten once; the twins
// are left alone, each named once on standard error.
TEST_F(EndToEndTest, TwinDirectoriesAreOneDirectory) {
  Queue("A.TO", "(a)(b)c\r\n");
  drive_.Dir("VELDRANE/outbox");
  drive_.File("VELDRANE/outbox/B.TO", "(a)(b)c\r\n");
  drive_.Dir("VELDRANE/temp");
  drive_.Dir("veldrane");
  drive_.Dir("veldrane/outbox");
  drive_.Dir("veldrane/temp");
  drive_.File("veldrane/outbox/C.TO", "(a)(b)c\r\n");
  Outcome r = RunQfix(drive_);
  EXPECT_EQ(
      Visible(r.out),
      Visible("A.TO        \r\nOld RCPT-TO: (a)(b)c New RCPT-TO: (b)c\r\n" +
              std::string(kDone)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Recipients("A.TO"), "(b)c\r\n");
  EXPECT_EQ(drive_.Read("VELDRANE/outbox/B.TO"), "(a)(b)c\r\n");
  EXPECT_EQ(drive_.Read("veldrane/outbox/C.TO"), "(a)(b)c\r\n");
  EXPECT_EQ(drive_.Listing("VELDRANE/outbox").size(), 1u);
  EXPECT_EQ(drive_.Listing("veldrane/outbox").size(), 1u);
  EXPECT_EQ(drive_.Listing("VELDRANE/temp").size(), 0u);
  EXPECT_EQ(drive_.Listing("veldrane/temp").size(), 0u);
  struct Twin {
    const char* path;  // the first path whose look-up meets it
    const char* passed;
    const char* chosen;
  };
  const Twin twins[] = {
      // The holds on the temporary directory and the outbox, at start, meet
      // them, spelt as the pass spells them.
      {"\\veldrane\\temp\\", "veldrane", "VELDRANE"},
      {"\\veldrane\\outbox\\", "VELDRANE/outbox", "OUTBOX"},
      {"\\veldrane\\temp\\", "VELDRANE/temp", "TEMP"},
  };
  for (const Twin& t : twins) {
    const std::string line =
        std::string("qfix: ") + t.path + ": " + drive_.root() + "/" + t.passed +
        ": passed over: the same DOS name as " + t.chosen + "\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << r.err;
  }
}

// Beyond the table's 255 the run lists again and takes the names it has
// not taken yet, a table at a time, each file once; the log shows the
// batches one after another and ends once.
TEST_F(EndToEndTest, TheQueueBeyondATableIsTakenInBatches) {
  for (int total : {255, 256, 600}) {
    TempDrive drive;
    MakeQueueDirectories(drive);
    for (int i = 0; i < total; ++i) {
      drive.File("VELDRANE/OUTBOX/F" + std::to_string(i) + ".TO",
                 "a" + std::to_string(i) + " (n)\r\n");
    }
    Outcome r = RunQfix(drive);
    EXPECT_EQ(r.status, 0) << total;
    EXPECT_EQ(r.err, "") << total;
    std::multiset<std::string> echoed;
    for (size_t at = 0; (at = r.out.find(".TO ", at)) != std::string::npos;
         ++at) {
      const size_t start = r.out.rfind('F', at);
      echoed.insert(r.out.substr(start, at - start));
    }
    EXPECT_EQ(echoed.size(), static_cast<size_t>(total)) << total;
    int rewritten = 0;
    for (int i = 0; i < total; ++i) {
      const std::string name = "F" + std::to_string(i);
      EXPECT_EQ(echoed.count(name), 1u) << name;
      if (drive.Read("VELDRANE/OUTBOX/" + name + ".TO") ==
          "a" + std::to_string(i) + "\r\n") {
        ++rewritten;
      }
    }
    EXPECT_EQ(rewritten, total);
    EXPECT_EQ(r.out.find(kDone), r.out.size() - sizeof kDone + 1) << total;
  }
}

// A recipient file listed and then removed before its turn (sent by the
// gateway) is passed over with a line: its name echo alone, no copy, no
// interpreter; the run goes on and its status is that of a complete pass.
// The interpreter here removes the file whose turn comes next.
TEST_F(EndToEndTest, AFileGoneBeforeItsTurnIsPassedOver) {
  MakeQueueDirectories(drive_);
  Queue("A.TO", "a (n)\r\n");
  Queue("B.TO", "b (n)\r\n");
  Queue("C.TO", "c (n)\r\n");
  const std::string order_file = drive_.Path("order");
  // The listing's order is the host's: the interpreter learns it from the
  // echoes the run has printed so far, through the log it is given.
  const std::string log = drive_.Path("log");
  const std::string script = drive_.Path("removes-next.sh");
  WriteFileBytes(
      script,
      "#!/bin/sh\n"
      "# $2 is the copy's command; the queue's order is in 'order'.\n"
      "cmd=\"$2\"; src=${cmd#copy }; src=${src%% *}\n"
      "dst=${cmd##* }; dst=${dst%>nul}; name=${dst##*\\\\}\n"
      "cp \"$QFIX_DRIVE/VELDRANE/TEMP/TEMPXR.TO\" "
      "\"$QFIX_DRIVE/VELDRANE/OUTBOX/$name\"\n"
      "next=$(grep -A1 -x \"$name\" '" +
          order_file +
          "' | sed -n 2p)\n"
          "[ -n \"$next\" ] && rm -f "
          "\"$QFIX_DRIVE/VELDRANE/OUTBOX/$next\"\n"
          "echo \"$name\" >> '" +
          log +
          "'\n"
          "exit 0\n");
  chmod(script.c_str(), 0755);
  std::string order;
  for (const std::string& n : drive_.Listing("VELDRANE/OUTBOX")) {
    order += n + "\n";
  }
  WriteFileBytes(order_file, order);
  const std::vector<std::string> names = drive_.Listing("VELDRANE/OUTBOX");
  ASSERT_EQ(names.size(), 3u);
  Options o;
  o.comspec = script.c_str();
  Outcome r = RunQfix(drive_, o);
  EXPECT_EQ(r.status, 0) << r.err;
  // The first file is copied, the second is gone at its turn, the third is
  // copied.
  EXPECT_EQ(ReadFileBytes(log), names[0] + "\n" + names[2] + "\n");
  EXPECT_FALSE(drive_.Exists("VELDRANE/OUTBOX/" + names[1]));
  const std::string gone = "\\VELDRANE\\OUTBOX\\" + names[1];
  EXPECT_EQ(r.err,
            "qfix: " + gone + ": " + drive_.root() + "/VELDRANE/OUTBOX/" +
                names[1] +
                ": gone before its turn (sent meanwhile): passed over\n");
  auto echo = [](const std::string& n) {
    return n + std::string(12 - n.size(), ' ') + "\r\n";
  };
  auto lines = [](const std::string& n) {
    const std::string a(1, static_cast<char>(n[0] - 'A' + 'a'));
    return "Old RCPT-TO: " + a + " (n) New RCPT-TO: " + a + "\r\n";
  };
  EXPECT_EQ(r.out, echo(names[0]) + lines(names[0]) + echo(names[1]) +
                       echo(names[2]) + lines(names[2]) + kDone);
  EXPECT_FALSE(TempExists());
}

// A drive of 100,000 entries (40,000 queued files, their lower-case twins,
// names of the wrong form, other files): the run takes all 40,000, a table
// at a time, each once; the lines for the names passed over come once; the
// peak memory stays under the 4 MiB target, and the time within twice that
// of a program that takes the same files in one listing.
TEST_F(EndToEndTest, ALargeOutboxStaysUnderTheMemoryTarget) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own memory is no measure of qfix's";
#endif
  constexpr int kQueued = 40000;
  constexpr int kWrongForm = 10000;
  const auto fill = [&](const TempDrive& drive) {
    MakeQueueDirectories(drive);
    for (int i = 0; i < kQueued; ++i) {
      char name[32];
      snprintf(name, sizeof name, "VELDRANE/OUTBOX/Q%07d.TO", i);
      drive.File(name, "");
      snprintf(name, sizeof name, "VELDRANE/OUTBOX/q%07d.to", i);
      drive.File(name, "");
      if (i >= kWrongForm) continue;
      snprintf(name, sizeof name, "VELDRANE/OUTBOX/O%07d.TXT", i);
      drive.File(name, "");
      snprintf(name, sizeof name, "VELDRANE/OUTBOX/wrong-%05d.to", i);
      drive.File(name, "");
    }
  };
  TempDrive one;
  fill(one);
  Options reference;
  reference.binary = QFIX_ONE_LISTING_BINARY;
  const auto one_start = std::chrono::steady_clock::now();
  const Outcome in_one = RunQfix(one, reference);
  const std::chrono::duration<double> one_time =
      std::chrono::steady_clock::now() - one_start;
  EXPECT_EQ(in_one.status, 2);

  fill(drive_);
  const std::string peak_file = drive_.Path("peak");
  Options o;
  o.binary = QFIX_PEAK_RSS_BINARY;
  o.args = {peak_file, QFIX_BINARY};
  o.max_memory = 16 << 20;
  const auto start = std::chrono::steady_clock::now();
  Outcome r = RunQfix(drive_, o);
  const std::chrono::duration<double> time =
      std::chrono::steady_clock::now() - start;
  // Names passed over: the status of files left, and nothing left out.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find("left"), std::string::npos);
  // 40,000 files, each echoed once, each its own DOS name in upper case.
  std::set<std::string> echoed;
  size_t echoes = 0;
  for (size_t at = 0; (at = r.out.find(".TO ", at)) != std::string::npos;
       ++at) {
    ++echoes;
    const size_t start_at = r.out.rfind('Q', at);
    ASSERT_NE(start_at, std::string::npos);
    echoed.insert(r.out.substr(start_at, at - start_at));
  }
  EXPECT_EQ(echoes, size_t{kQueued});
  EXPECT_EQ(echoed.size(), size_t{kQueued});
  EXPECT_EQ(r.out.find(kDone), r.out.size() - sizeof kDone + 1);
  size_t twins = 0, wrong = 0;
  for (size_t at = 0;
       (at = r.err.find("passed over: ", at)) != std::string::npos; ++at) {
    if (r.err.compare(at, 30, "passed over: not a DOS 8.3 nam") == 0) ++wrong;
    if (r.err.compare(at, 31, "passed over: the same DOS name ") == 0) ++twins;
  }
  EXPECT_EQ(wrong, size_t{kWrongForm});
  EXPECT_EQ(twins, size_t{kQueued});
  // The same lines as the run that takes the files in one listing, each
  // once: a diff of 50,000 lines is no help, so no diff is shown.
  const auto unrooted = [](std::string text, const std::string& root) {
    for (size_t at = 0; (at = text.find(root, at)) != std::string::npos;) {
      text.replace(at, root.size(), "DRIVE");
    }
    return text;
  };
  EXPECT_TRUE(unrooted(r.err, drive_.root()) ==
              unrooted(in_one.err, one.root()))
      << "standard error differs from that of one listing";
  EXPECT_NE(r.err.find("/VELDRANE/OUTBOX/q0000007.to: passed over: the same "
                       "DOS name as Q0000007.TO\n"),
            std::string::npos);
  const std::string peak = drive_.Read("peak");
  ASSERT_FALSE(peak.empty());
  EXPECT_LT(std::stol(peak), 4096) << "KiB at peak";
  EXPECT_LT(time.count(), 2 * one_time.count())
      << "s in batches, against " << one_time.count() << " s in one listing";
  std::printf("40,000 files: %.2f s in batches, %.2f s in one listing\n",
              time.count(), one_time.count());
}

// The pass goes on as on DOS, with the same log; the exit status and one
// line on standard error tell that a file was not rewritten.
TEST_F(EndToEndTest, ReadOnlyRecipientFileIsLoggedAndLeftAlone) {
  Queue("A.TO", "a (1)\r\n", 0444);
  Queue("B.TO", "b (2)\r\n");
  Outcome r = RunQfix(drive_);
  EXPECT_EQ(r.status, 2);
  std::vector<std::string> order = drive_.Listing("VELDRANE/OUTBOX");
  std::string log;
  for (const std::string& name : order) {
    log += name +
           "        \r\nOld RCPT-TO: " + (name == "A.TO" ? "a (1)" : "b (2)") +
           " New RCPT-TO: " + (name == "A.TO" ? "a" : "b") + "\r\n";
  }
  EXPECT_EQ(Visible(r.out), Visible(log + kDone));
  EXPECT_EQ(r.err, "qfix: \\VELDRANE\\OUTBOX\\A.TO: " +
                       drive_.Path("VELDRANE/OUTBOX/A.TO") +
                       ": not rewritten: read-only (its owner write bit is "
                       "clear)\n");
  EXPECT_EQ(Recipients("A.TO"), "a (1)\r\n");
  EXPECT_EQ(Recipients("B.TO"), "b\r\n");
  EXPECT_FALSE(TempExists());
}

TEST_F(EndToEndTest, LongestLoggableLineGoesThroughWhole) {
  // The log line of an unchanged line of 32,744 characters is 32,767 long.
  const std::string line(32744, 'x');
  Queue("A.TO", line + "\r\n");
  Outcome r = RunQfix(drive_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "A.TO        \r\nOld RCPT-TO: " + line + " unchanged\r\n" + kDone);
  EXPECT_EQ(Recipients("A.TO"), line + "\r\n");
}

// The drive is a boundary for hard links too: a temporary file that is a
// link to a file outside the drive is never emptied or written; its entry
// is removed and the run, with a file of its own, goes on as ever. A
// recipient file with another link is rewritten by the rename, and the
// other link keeps the old bytes.
TEST_F(EndToEndTest, AFileWithAnotherLinkIsNeverWritten) {
  TempDrive outside;
  outside.File("KEEP", "outside (bytes)\r\n");
  outside.File("SNAPSHOT", "a (b)\r\n");
  ASSERT_EQ(link(outside.Path("KEEP").c_str(),
                 drive_.Path("VELDRANE/TEMP/TEMPXR.TO").c_str()),
            0);
  ASSERT_EQ(link(outside.Path("SNAPSHOT").c_str(),
                 drive_.Path("VELDRANE/OUTBOX/A.TO").c_str()),
            0);
  Outcome r = RunQfix(drive_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Visible(r.out), Visible("A.TO        \r\n"
                                    "Old RCPT-TO: a (b) New RCPT-TO: a\r\n" +
                                    std::string(kDone)));
  EXPECT_EQ(Recipients("A.TO"), "a\r\n");
  EXPECT_EQ(outside.Read("KEEP"), "outside (bytes)\r\n");
  EXPECT_EQ(outside.Read("SNAPSHOT"), "a (b)\r\n");
  EXPECT_FALSE(TempExists());
}

// The temporary file qfix creates is one it may read and write again, under
// any umask; the run, without root's privilege, completes.
TEST_F(EndToEndTest, AnyUmaskLeavesTheTemporaryFileUsable) {
  for (int mask : {0777, 0400, 0200, 0022}) {
    TempDrive drive;
    MakeQueueDirectories(drive);
    drive.File("VELDRANE/OUTBOX/A.TO", "a (b)\r\nc\r\n");
    GiveToNobody(drive);
    Options o;
    o.umask = mask;
    o.unprivileged = true;
    Outcome r = RunQfix(drive, o);
    EXPECT_EQ(Visible(r.out), Visible("A.TO        \r\n"
                                      "Old RCPT-TO: a (b) New RCPT-TO: a\r\n"
                                      "Old RCPT-TO: c unchanged\r\n" +
                                      std::string(kDone)))
        << std::oct << mask;
    EXPECT_EQ(r.status, 0) << std::oct << mask;
    EXPECT_EQ(drive.Read("VELDRANE/OUTBOX/A.TO"), "a\r\nc\r\n")
        << std::oct << mask;
    EXPECT_EQ(drive.Listing("VELDRANE/TEMP").size(), 0u) << std::oct << mask;
  }
}

// Started with any of standard input, output and error closed, the run
// gives none of their numbers to its own files: each recipient file holds
// its rewritten lines and nothing else, and the log and notes of a closed
// handle go nowhere.
TEST_F(EndToEndTest, ClosedStandardHandlesGetNoFileOfTheRun) {
  const std::string log =
      "A.TO        \r\nOld RCPT-TO: a (x) New RCPT-TO: a\r\n"
      "Old RCPT-TO: b unchanged\r\n"
      "B.TO        \r\nOld RCPT-TO: c (y) New RCPT-TO: c\r\n" +
      std::string(kDone);
  for (unsigned closed = 0; closed < 8; ++closed) {
    TempDrive drive;
    MakeQueueDirectories(drive);
    drive.File("VELDRANE/OUTBOX/A.TO", "a (x)\r\nb\r\n");
    drive.File("VELDRANE/OUTBOX/B.TO", "c (y)\r\n");
    Options o;
    o.closed_handles = closed;
    const Outcome r = RunQfix(drive, o);
    EXPECT_EQ(r.status, 0) << "closed " << closed;
    EXPECT_EQ(Visible(r.out), Visible(closed & 2 ? "" : log))
        << "closed " << closed;
    EXPECT_EQ(r.err, "") << "closed " << closed;
    EXPECT_EQ(Visible(drive.Read("VELDRANE/OUTBOX/A.TO")),
              Visible("a\r\nb\r\n"))
        << "closed " << closed;
    EXPECT_EQ(Visible(drive.Read("VELDRANE/OUTBOX/B.TO")), Visible("c\r\n"))
        << "closed " << closed;
    EXPECT_EQ(drive.Listing("VELDRANE/OUTBOX").size(), 2u)
        << "closed " << closed;
    EXPECT_EQ(drive.Listing("VELDRANE/TEMP").size(), 0u) << "closed " << closed;
  }
}

// A descriptor of 0 to 2 closed at the start is /dev/null, open for reading
// and writing, for the whole run: the COMSPEC program inherits it so, and
// what is written to standard output or error goes nowhere harmful. Those
// the caller gave (the test's pipes) stay the caller's.
TEST(ClosedStandardHandles, AreDevNullForTheRunAndItsInterpreter) {
  TempDrive scratch;
  // Each of the program's descriptors 0 to 2: where it leads and whether it
  // reads and writes, from /proc.
  const std::string program = scratch.Path("comspec");
  WriteFileBytes(program,
                 "#!/bin/sh\n"
                 "for n in 0 1 2; do\n"
                 "  flags=$(sed -n 's/^flags:[[:space:]]*//p' "
                 "/proc/$$/fdinfo/$n 2>/dev/null)\n"
                 "  echo \"$n $(readlink /proc/$$/fd/$n) "
                 "$(( 0$flags & 3 ))\" >>\"$QFIX_DRIVE/FDS\"\n"
                 "done\n");
  chmod(program.c_str(), 0755);
  for (unsigned closed = 1; closed < 8; ++closed) {
    TempDrive drive;
    MakeQueueDirectories(drive);
    drive.File("VELDRANE/OUTBOX/A.TO", "a (x)\r\n");
    Options o;
    o.closed_handles = closed;
    o.comspec = program.c_str();
    const Outcome r = RunQfix(drive, o);
    EXPECT_EQ(r.status, 0) << "closed " << closed;
    const std::string fds = drive.Read("FDS");
    for (int n = 0; n <= 2; ++n) {
      const size_t at = fds.find(std::to_string(n) + " ");
      ASSERT_NE(at, std::string::npos) << "closed " << closed << ": " << fds;
      const std::string entry = fds.substr(at, fds.find('\n', at) - at);
      if (closed & (1u << n)) {
        EXPECT_EQ(entry, std::to_string(n) + " /dev/null 2")  // O_RDWR
            << "closed " << closed;
      } else if (n > 0) {  // the test's own pipes
        EXPECT_EQ(entry.rfind(std::to_string(n) + " pipe:", 0), 0u)
            << "closed " << closed << ": " << entry;
      }
    }
    // Answered before the drive is opened, with nowhere to write to.
    Options version;
    version.closed_handles = closed;
    version.args = {"--version"};
    EXPECT_EQ(RunQfix(drive, version).status, 0) << "closed " << closed;
  }
}

// --- Runs that fail
// --------------------------------------------------------------

// A run that finds the temporary directory or the outbox held by another
// (here the test, with flock(1)'s kind of lock) ends with 70 and exit
// status 75 before it prints or touches anything, its line naming the
// directory held; the directory is the same whatever the host spelling;
// once it is free, the run goes through.
TEST_F(EndToEndTest, AnotherRunHoldingADirectoryStopsThisOne) {
  const struct {
    const char* top;
    const char* held;  // below the top directory
    const char* dos;   // the DOS path the line names
  } kCases[] = {
      {"VELDRANE", "TEMP", "\\veldrane\\temp\\"},
      {"veldrane", "temp", "\\veldrane\\temp\\"},
      {"VELDRANE", "OUTBOX", "\\veldrane\\outbox\\"},
      {"veldrane", "outbox", "\\veldrane\\outbox\\"},
  };
  for (const auto& c : kCases) {
    TempDrive drive;
    const std::string top = c.top;
    const bool upper = top == "VELDRANE";
    const std::string outbox = top + (upper ? "/OUTBOX" : "/outbox");
    const std::string temp = top + (upper ? "/TEMP" : "/temp");
    const std::string what = top + "/" + c.held;
    drive.Dir(top);
    drive.Dir(outbox);
    drive.Dir(temp);
    drive.File(outbox + "/A.TO", "a (b)\r\n");
    drive.File(outbox + "/B.TO", "c (d)\r\n");
    const int held = open(drive.Path(what).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    Outcome r = RunQfix(drive);
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex(Report("Permission denied", "QFIX    "))))
        << what << ": " << Visible(r.out);
    EXPECT_EQ(r.status, 75) << what;
    EXPECT_EQ(r.err, std::string("qfix: ") + c.dos + ": " + drive.Path(what) +
                         ": another run holds it; this run stopped before it "
                         "touched anything\n");
    EXPECT_EQ(drive.Read(outbox + "/A.TO"), "a (b)\r\n");
    EXPECT_EQ(drive.Read(outbox + "/B.TO"), "c (d)\r\n");
    EXPECT_EQ(drive.Listing(outbox).size(), 2u) << what;
    EXPECT_EQ(drive.Listing(temp).size(), 0u) << what;
    // The same failure gives the same address on every run.
    EXPECT_EQ(RunQfix(drive).out, r.out);
    close(held);
    r = RunQfix(drive);
    EXPECT_EQ(r.status, 0) << what << ": " << Visible(r.out);
    EXPECT_EQ(drive.Read(outbox + "/A.TO"), "a\r\n");
    EXPECT_EQ(drive.Read(outbox + "/B.TO"), "c\r\n");
  }
}

// Two drives, each with a temporary directory of its own, whose outbox is
// one directory (a bind mount): while a run on one is under way (its
// COMSPEC program waits), a run on the other stops before it touches
// anything. Needs root for the mount.
TEST(SharedOutbox, ARunThroughAnotherDriveIsKeptApart) {
  if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  TempDrive first;
  TempDrive second;
  MakeQueueDirectories(first);
  MakeQueueDirectories(second);
  first.File("VELDRANE/OUTBOX/A.TO", "a (b)\r\n");
  const std::string shared = second.Path("VELDRANE/OUTBOX");
  if (mount(first.Path("VELDRANE/OUTBOX").c_str(), shared.c_str(), nullptr,
            MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here: " << strerror(errno);
  }
  TempDrive scratch;
  const std::string started = scratch.root() + "/started";
  const std::string go = scratch.root() + "/go";
  const std::string program = scratch.root() + "/wait";
  WriteFileBytes(program, "#!/bin/sh\n: >" + started + "\nwhile [ ! -e " + go +
                              " ]; do sleep 0.01; done\n");
  chmod(program.c_str(), 0755);
  Options o;
  o.comspec = program.c_str();
  const pid_t running = fork();
  if (running == 0) _exit(RunQfix(first, o).status);
  for (int i = 0; i < 1000 && !FileExists(started); ++i) usleep(10000);
  ASSERT_TRUE(FileExists(started));
  const Outcome r = RunQfix(second);
  WriteFileBytes(go, "");
  int status = -1;
  waitpid(running, &status, 0);
  umount(shared.c_str());
  EXPECT_EQ(r.status, 75) << Visible(r.out);
  EXPECT_EQ(r.err, "qfix: \\veldrane\\outbox\\: " + shared +
                       ": another run holds it; this run stopped before it "
                       "touched anything\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(first.Read("VELDRANE/OUTBOX/A.TO"), "a (b)\r\n");
  EXPECT_EQ(second.Listing("VELDRANE/TEMP").size(), 0u);
}

// No outbox directory: nothing to look at. The log is that of an empty
// outbox, and the status and one line on standard error (the DOS path, the
// host path as far as it goes, QFIX_DRIVE) tell a wrong drive from an empty
// queue. Nothing is made on the drive.
TEST(MissingOutbox, EndsWithItsOwnStatusAndLine) {
  const struct {
    const char* make;  // what stands on the drive: directories, or
                       // "VELDRANE/OUTBOX" as a plain file
    const char* host;  // the host path named, below the drive's root
    const char* why;
  } kCases[] = {
      {"", "/veldrane", "No such file or directory"},
      {"VELDRANE", "/VELDRANE/outbox", "No such file or directory"},
      {"file", "/VELDRANE/OUTBOX", "Not a directory"},
      {"link", "/VELDRANE/OUTBOX", "a symbolic link, which is not followed"},
  };
  for (const auto& c : kCases) {
    TempDrive drive;
    TempDrive elsewhere;
    const std::string make = c.make;
    if (make == "file") {
      drive.Dir("VELDRANE");
      drive.File("VELDRANE/OUTBOX", "a (b)\r\n");
    } else if (make == "link") {  // to an outbox beside the drive
      drive.Dir("VELDRANE");
      elsewhere.Dir("OUTBOX");
      elsewhere.File("OUTBOX/A.TO", "a (b)\r\n");
      drive.Link("VELDRANE/OUTBOX", elsewhere.Path("OUTBOX"));
    } else if (!make.empty()) {
      drive.Dir(make);
    }
    const Outcome r = RunQfix(drive);
    EXPECT_EQ(Visible(r.out), Visible(kDone)) << c.make;
    EXPECT_EQ(r.err, "qfix: \\veldrane\\outbox\\: " + drive.root() + c.host +
                         ": " + c.why + ": no outbox to look at: QFIX_DRIVE=" +
                         drive.root() + "\n")
        << c.make;
    EXPECT_EQ(r.status, 66) << c.make;
    EXPECT_FALSE(drive.Exists("VELDRANE/TEMP")) << c.make;
    if (make == "link") {
      EXPECT_EQ(elsewhere.Read("OUTBOX/A.TO"), "a (b)\r\n");
    }
  }
}

TEST_F(EndToEndTest, MissingTemporaryDirectoryFailsBeforeTheFirstEcho) {
  rmdir(drive_.Path("VELDRANE/TEMP").c_str());
  Queue("A.TO", "addr (Full Name)\r\n");
  Outcome r = RunQfix(drive_);
  EXPECT_TRUE(EndsWithReport(r.out, "", "Path not found")) << Visible(r.out);
  EXPECT_EQ(r.status, 1);
  // The host side, on standard error: the directory as far as it exists and
  // the component missing, spelt as the program spells it.
  EXPECT_EQ(r.err, "qfix: \\veldrane\\temp\\TEMPXR.to: " + drive_.root() +
                       "/VELDRANE/temp: No such file or directory\n");
  EXPECT_EQ(Recipients("A.TO"), "addr (Full Name)\r\n");
  // The line comes after the report.
  Options one;
  one.one_stream = true;
  EXPECT_EQ(RunQfix(drive_, one).out, r.out + r.err);
  // The same failure gives the same address on every run.
  EXPECT_EQ(RunQfix(drive_).out, r.out);
}

TEST_F(EndToEndTest, SubdirectoryEntryFailsAfterItsEcho) {
  drive_.Dir("VELDRANE/OUTBOX/X.TO");
  Outcome r = RunQfix(drive_);
  EXPECT_TRUE(
      EndsWithReport(r.out, "X.TO        \r\n", "Path/File access error"))
      << Visible(r.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qfix: \\VELDRANE\\OUTBOX\\X.TO: " + drive_.root() +
                       "/VELDRANE/OUTBOX/X.TO: Is a directory\n");
  EXPECT_TRUE(TempExists());
  EXPECT_EQ(drive_.Read("VELDRANE/TEMP/TEMPXR.TO"), "");
}

TEST_F(EndToEndTest, ReadOnlyTemporaryFileIsRefusedAndSaysWhy) {
  Queue("A.TO", "a (b)\r\n");
  drive_.File("VELDRANE/TEMP/TEMPXR.TO", "old", 0444);
  Outcome r = RunQfix(drive_);
  EXPECT_TRUE(EndsWithReport(r.out, "", "Path/File access error"))
      << Visible(r.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qfix: \\veldrane\\temp\\TEMPXR.to: " + drive_.root() +
                       "/VELDRANE/TEMP/TEMPXR.TO: read-only (its owner write "
                       "bit is clear)\n");
  EXPECT_EQ(drive_.Read("VELDRANE/TEMP/TEMPXR.TO"), "old");
}

TEST_F(EndToEndTest, MissingInterpreterIsIllegalFunctionCall) {
  Queue("A.TO", "addr (Full Name)\r\n");
  Options o;
  const std::string missing = drive_.Path("NO/SUCH/SHELL");
  o.comspec = missing.c_str();
  Outcome r = RunQfix(drive_, o);
  EXPECT_TRUE(EndsWithReport(
      r.out,
      "A.TO        \r\nOld RCPT-TO: addr (Full Name) New RCPT-TO: addr\r\n",
      "Illegal function call"))
      << Visible(r.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "qfix: copy \\veldrane\\temp\\TEMPXR.to "
            "\\VELDRANE\\OUTBOX\\A.TO>nul: " +
                missing + ": No such file or directory\n");
  EXPECT_EQ(Recipients("A.TO"), "addr (Full Name)\r\n");
  EXPECT_EQ(drive_.Read("VELDRANE/TEMP/TEMPXR.TO"), "addr\r\n");
}

// A line too long to read, or whose log line would be too long: the report
// after the file's echo, and one line on standard error naming the file.
TEST_F(EndToEndTest, OverLongLinesSayWhichFile) {
  const std::string kCases[] = {
      std::string(32767, 'x') + "\r\n",  // the line itself
      std::string(32766, 'x') + "\r\n",  // its log line, with "unchanged"
  };
  for (const std::string& original : kCases) {
    Queue("A.TO", original);
    const Outcome r = RunQfix(drive_);
    EXPECT_TRUE(
        EndsWithReport(r.out, "A.TO        \r\n", "Illegal function call"))
        << original.size() << ": " << Visible(r.out.substr(0, 40));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qfix: \\VELDRANE\\OUTBOX\\A.TO: " + drive_.root() +
                         "/VELDRANE/OUTBOX/A.TO: a line of 32,767 characters "
                         "or more, or one whose log line would be longer than "
                         "32,767\n")
        << original.size();
    EXPECT_EQ(Recipients("A.TO"), original);
  }
}

TEST_F(EndToEndTest, OutOfStringSpaceShowsAndWritesNothingOfTheLine) {
  const std::string original =
      "a (b)\r\n" + std::string(3000, 'y') + " (z)\r\nc\r\n";
  Queue("A.TO", original);
  Options o;
  o.binary = QFIX_SMALL_STRINGS_BINARY;
  Outcome r = RunQfix(drive_, o);
  EXPECT_TRUE(EndsWithReport(r.out,
                             "A.TO        \r\nOld RCPT-TO: a (b) New RCPT-TO: "
                             "a\r\n",
                             "Out of string space"))
      << Visible(r.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qfix: \\VELDRANE\\OUTBOX\\A.TO: " + drive_.root() +
                       "/VELDRANE/OUTBOX/A.TO: the texts of a line do not fit "
                       "in the string space\n");
  EXPECT_EQ(drive_.Read("VELDRANE/TEMP/TEMPXR.TO"), "a\r\n");
  EXPECT_EQ(Recipients("A.TO"), original);
  // The full-size program takes the same file in its stride.
  EXPECT_EQ(RunQfix(drive_).status, 0);
  EXPECT_EQ(Recipients("A.TO"), "a\r\n" + std::string(3000, 'y') + "\r\nc\r\n");
}

TEST_F(EndToEndTest, InvalidDriveIsAStartUpFailure) {
  TempDrive drive;
  drive.File("plain", "");
  // QFIX_DRIVE naming a file.
  const std::string plain = drive.Path("plain");
  Options o;
  o.args = {};
  o.drive = plain.c_str();
  const Outcome r = RunQfix(o);
  EXPECT_EQ(Visible(r.out), Visible("\r\nInvalid drive specification\r\n"));
  EXPECT_EQ(r.status, 1);
}

TEST_F(EndToEndTest, ADirectoryWhereTheDeleteLooksIsNotFound) {
  // The interpreter puts a directory in the temporary file's place.
  Queue("A.TO", "a (b)\r\n");
  const std::string shell = drive_.Path("swap.sh");
  drive_.File("swap.sh",
              "#!/bin/sh\ncd \"$QFIX_DRIVE/VELDRANE/TEMP\" && rm TEMPXR.TO && "
              "mkdir TEMPXR.TO\n",
              0755);
  Options o;
  o.comspec = shell.c_str();
  Outcome r = RunQfix(drive_, o);
  EXPECT_TRUE(EndsWithReport(
      r.out, "A.TO        \r\nOld RCPT-TO: a (b) New RCPT-TO: a\r\n",
      "File not found"))
      << Visible(r.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qfix: \\veldrane\\temp\\TEMPXR.to: " + drive_.root() +
                       "/VELDRANE/TEMP/TEMPXR.TO: Is a directory\n");
  EXPECT_TRUE(drive_.Exists("VELDRANE/TEMP/TEMPXR.TO"));
}

// The run holds the temporary file locked from its emptying to its copy,
// and gives it back before the copy: a COMSPEC program may lock it, with
// either kind of lock.
TEST_F(EndToEndTest, TheCopyMayLockTheTemporaryFile) {
  Queue("A.TO", "a (b)\r\n");
  const std::string program = drive_.Path("locking.py");
  drive_.File(
      "locking.py",
      "#!/usr/bin/env python3\n"
      "import fcntl, os, shutil\n"
      "d = os.path.join(os.environ['QFIX_DRIVE'], 'VELDRANE')\n"
      "with open(os.path.join(d, 'TEMP', 'TEMPXR.TO'), 'rb+') as f:\n"
      "    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
      "    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
      "    shutil.copyfile(f.name, os.path.join(d, 'OUTBOX', 'A.TO'))\n",
      0755);
  Options o;
  o.comspec = program.c_str();
  const Outcome r = RunQfix(drive_, o);
  EXPECT_EQ(r.status, 0) << Visible(r.err);
  EXPECT_EQ(Recipients("A.TO"), "a\r\n");
}

// --- Names the search leaves out
// -------------------------------------------------

// Host names that differ only in letter case are one recipient file: the
// one smallest in byte order is rewritten once, the others are left alone
// and named.
TEST_F(EndToEndTest, TwinsAreOneRecipientFileTheOthersAreNamed) {
  struct Case {
    std::vector<std::string> names;
    std::string chosen;
  };
  const Case cases[] = {
      {{"A.TO", "a.to"}, "A.TO"},
      {{"a.to", "A.to", "a.TO"}, "A.to"},  // no upper-case spelling
  };
  for (const Case& c : cases) {
    TempDrive drive;
    MakeQueueDirectories(drive);
    // Rewritten twice, "(a)(b)c" would become "c".
    for (const std::string& n : c.names) {
      drive.File("VELDRANE/OUTBOX/" + n, "(a)(b)c\r\n");
    }
    drive.File("VELDRANE/OUTBOX/B.TO", "x (y)\r\n");
    // The twin passed over is a file left as it was.
    Outcome r = RunQfix(drive);
    EXPECT_EQ(r.status, 2) << c.chosen;
    for (const std::string& n : c.names) {
      EXPECT_EQ(drive.Read("VELDRANE/OUTBOX/" + n),
                n == c.chosen ? "(b)c\r\n" : "(a)(b)c\r\n")
          << n;
    }
    EXPECT_EQ(drive.Read("VELDRANE/OUTBOX/B.TO"), "x\r\n");
    size_t echoes = 0;
    for (size_t at = 0;
         (at = r.out.find("A.TO        ", at)) != std::string::npos; ++at) {
      ++echoes;
    }
    EXPECT_EQ(echoes, 1u) << Visible(r.out);
    // In directory order, as the listing meets them.
    std::vector<std::string> order;
    for (const std::string& n : drive.Listing("VELDRANE/OUTBOX")) {
      if (n != c.chosen && n != "B.TO") order.push_back(n);
    }
    std::string expected;
    for (const std::string& n : order) {
      expected += "qfix: \\veldrane\\outbox\\*.TO: " + drive.root() +
                  "/VELDRANE/OUTBOX/" + n +
                  ": passed over: the same DOS name as " + c.chosen + "\n";
    }
    EXPECT_EQ(r.err, expected);
  }
}

TEST_F(EndToEndTest, NamesOfTheWrongFormAreNamedOneLineEach) {
  Queue("A.TO", "a (b)\r\n");
  Queue("recipients.to", "x (y)\r\n");
  Queue("x\x1b[2J.to", "x (y)\r\n");
  Queue("A.TXT", "x (y)\r\n");  // no match: not named
  Outcome r = RunQfix(drive_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "A.TO        \r\nOld RCPT-TO: a (b) New RCPT-TO: a\r\n" +
                       std::string(kDone));
  const std::string head =
      "qfix: \\veldrane\\outbox\\*.TO: " + drive_.root() + "/VELDRANE/OUTBOX/";
  const std::string tail = ": passed over: not a DOS 8.3 name\n";
  std::set<std::string> lines;
  for (size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos;
       at = end + 1) {
    lines.insert(r.err.substr(at, end + 1 - at));
  }
  EXPECT_EQ(lines, (std::set<std::string>{head + "recipients.to" + tail,
                                          head + "x\\x1B[2J.to" + tail}))
      << Visible(r.err);
  EXPECT_EQ(Recipients("recipients.to"), "x (y)\r\n");
}

// A *.TO entry that is no file and no directory holds no queued file: each
// is named once, for what it is, and the run is not complete (2); what a
// link names is left alone. The dry run says the same.
TEST_F(EndToEndTest, EntriesThatAreNotFilesAreNamedOnceEach) {
  TempDrive elsewhere;
  elsewhere.File("B.TO", "b (c)\r\n");
  Queue("A.TO", "a (b)\r\n");
  struct Kind {
    const char* name;
    const char* what;
  };
  const Kind kinds[] = {
      {"L.TO", "a symbolic link"},    // to a recipient file of the outbox
      {"OUT.TO", "a symbolic link"},  // to a file outside the drive
      {"DANGLE.TO", "a symbolic link"},
      {"F.TO", "a FIFO"},
      {"S.TO", "a socket"},
  };
  drive_.Link("VELDRANE/OUTBOX/L.TO", "A.TO");
  drive_.Link("VELDRANE/OUTBOX/OUT.TO", elsewhere.Path("B.TO"));
  drive_.Link("VELDRANE/OUTBOX/DANGLE.TO", "nowhere");
  drive_.Fifo("VELDRANE/OUTBOX/F.TO");
  drive_.Socket("VELDRANE/OUTBOX/S.TO");
  std::string expected;
  for (const std::string& n : drive_.Listing("VELDRANE/OUTBOX")) {
    for (const Kind& k : kinds) {
      if (n != k.name) continue;
      expected += "qfix: \\veldrane\\outbox\\*.TO: " + drive_.root() +
                  "/VELDRANE/OUTBOX/" + n + ": passed over: " + k.what +
                  ", not a regular file\n";
    }
  }
  Options dry;
  dry.args = {"--dry-run"};
  const Outcome preview = RunQfix(drive_, dry);
  EXPECT_EQ(preview.status, 2);
  EXPECT_EQ(preview.err, expected);
  const Outcome r = RunQfix(drive_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "A.TO        \r\nOld RCPT-TO: a (b) New RCPT-TO: a\r\n" +
                       std::string(kDone));
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(Recipients("A.TO"), "a\r\n");
  EXPECT_EQ(elsewhere.Read("B.TO"), "b (c)\r\n");
  struct stat st;
  ASSERT_EQ(lstat(drive_.Path("VELDRANE/OUTBOX/L.TO").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// An outbox that the host refuses to list, or a directory on the way: DOS's
// search never meets that, so the run ends in DIR with 75.
TEST_F(EndToEndTest, OutboxTheHostRefusesToListEndsTheRun) {
  struct Case {
    const char* dir;
    mode_t mode;
    const char* host;  // the host path on standard error
  };
  const Case cases[] = {
      {"VELDRANE/OUTBOX", 0000, "VELDRANE/OUTBOX"},
      {"VELDRANE/OUTBOX", 0111, "VELDRANE/OUTBOX"},       // no read
      {"VELDRANE/OUTBOX", 0444, "VELDRANE/OUTBOX/A.TO"},  // no search
      {"VELDRANE", 0000, "VELDRANE"},
  };
  for (const Case& c : cases) {
    TempDrive drive;
    chmod(drive.root().c_str(), 0755);
    MakeQueueDirectories(drive);
    drive.File("VELDRANE/OUTBOX/A.TO", "a (b)\r\n", 0666);
    chmod(drive.Path(c.dir).c_str(), c.mode);
    Options o;
    o.unprivileged = true;  // root looks into every directory
    Outcome r = RunQfix(drive, o);
    chmod(drive.Path(c.dir).c_str(), 0755);
    EXPECT_TRUE(EndsWithReport(r.out, "", "Path/File access error", "DIR     "))
        << c.dir << " " << c.mode << ": " << Visible(r.out);
    EXPECT_EQ(r.status, 1) << c.dir << " " << c.mode;
    // A VELDRANE the user may not look into keeps the run from holding the
    // temporary directory too, which it says first.
    const std::string unheld =
        std::string(c.dir) != "VELDRANE"
            ? ""
            : "qfix: \\veldrane\\temp\\: " + drive.root() +
                  "/VELDRANE: not held for the run: Permission denied\n";
    EXPECT_EQ(r.err, unheld + "qfix: \\veldrane\\outbox\\*.TO: " +
                         drive.root() + "/" + c.host + ": Permission denied\n")
        << c.dir << " " << c.mode;
    EXPECT_EQ(drive.Read("VELDRANE/OUTBOX/A.TO"), "a (b)\r\n");
    EXPECT_FALSE(drive.Exists("VELDRANE/TEMP/TEMPXR.TO"));
  }
}

// Under a limit of memory, wherever the host first refuses an allocation
// (the walk of a large outbox, a look-up, the copy), the run ends with the
// report for "Out of memory" and one line on standard error, never with an
// abort; each recipient file holds its old or its new lines. The limits
// swept go from the least that lets the program answer --version up to
// one at which the run completes.
TEST(OutOfMemory, AnyRefusedAllocationEndsTheRunWithTheReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than any limit";
#endif
  TempDrive drive;
  MakeQueueDirectories(drive);
  constexpr int kRecipientFiles = 20;
  for (int i = 0; i < kRecipientFiles; ++i) {
    drive.File("VELDRANE/OUTBOX/F" + std::to_string(i) + ".TO", "a (b)\r\n");
  }
  for (int i = 0; i < 3000; ++i) {
    drive.File("VELDRANE/OUTBOX/other" + std::to_string(i) + ".txt", "");
  }
  const auto run = [&](rlim_t limit, std::vector<std::string> args) {
    Options o;
    o.args = std::move(args);
    o.max_memory = limit;
    return RunQfix(drive, o);
  };
  // The least limit (to 16 KiB) at which the program starts and answers.
  rlim_t low = 0, high = rlim_t{256} << 20;
  ASSERT_EQ(run(high, {"--version"}).status, 0);
  while (high - low > 16384) {
    const rlim_t mid = (low + high) / 2;
    (run(mid, {"--version"}).status == 0 ? high : low) = mid;
  }
  const std::regex report("(.*\r\n)?" +
                          Report("Out of memory", "(QFIX    |DIR     )"));
  // The line names the file open at the time, if any.
  const std::regex note("qfix: (.*: )?no memory left\n");
  int refused = 0;
  bool completed = false;
  for (rlim_t limit = high; !completed && limit < high + (rlim_t{64} << 20);
       limit += 16384) {
    const Outcome r = run(limit, {});
    const std::string at = "limit " + std::to_string(limit);
    if (r.status == 0) {
      completed = true;
      EXPECT_TRUE(r.out.size() >= strlen(kDone) &&
                  r.out.compare(r.out.size() - strlen(kDone), strlen(kDone),
                                kDone) == 0)
          << at << ": " << Visible(r.out);
    } else {
      ++refused;
      EXPECT_EQ(r.status, 1) << at << ": " << Visible(r.err);
      EXPECT_TRUE(std::regex_match(r.out, report))
          << at << ": " << Visible(r.out);
      EXPECT_TRUE(std::regex_match(r.err, note))
          << at << ": " << Visible(r.err);
    }
    for (int i = 0; i < kRecipientFiles; ++i) {
      const std::string name = "VELDRANE/OUTBOX/F" + std::to_string(i) + ".TO";
      const std::string bytes = drive.Read(name);
      EXPECT_TRUE(bytes == "a (b)\r\n" || bytes == "a\r\n")
          << at << ": " << name << " holds " << Visible(bytes);
      drive.File(name, "a (b)\r\n");
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(refused, 0) << "no limit between the start and a whole run";
}

// With too few file handles the run ends at the step that finds none free,
// with the error that step gives; enough of them and it completes.
TEST_F(EndToEndTest, LoweredFileHandleLimit) {
  const std::string echo = "A.TO        \r\n";
  const std::string log = "Old RCPT-TO: a (b) New RCPT-TO: a\r\n";
  std::set<std::string> seen;
  bool completed = false;
  for (rlim_t limit = 4; limit <= 24 && !completed; ++limit) {
    TempDrive drive;
    MakeQueueDirectories(drive);
    drive.File("VELDRANE/OUTBOX/A.TO", "a (b)\r\n");
    Options o;
    o.max_files = limit;
    Outcome r = RunQfix(drive, o);
    const std::string file = drive.Read("VELDRANE/OUTBOX/A.TO");
    if (r.out == echo + log + kDone) {
      // The pass went through; the copy may still have found no handle
      // free, which the exit status and standard error tell.
      completed = file == "a\r\n";
      EXPECT_EQ(r.status, completed ? 0 : 2) << limit;
      if (!completed) {
        EXPECT_EQ(file, "a (b)\r\n") << limit;
        EXPECT_NE(r.err.find("qfix: \\VELDRANE\\OUTBOX\\A.TO: "),
                  std::string::npos)
            << limit << ": " << r.err;
      }
      continue;
    }
    EXPECT_EQ(r.status, 1) << limit << ": " << Visible(r.out);
    EXPECT_EQ(file, "a (b)\r\n") << limit;
    // The line names the drive by its path, even with no handle left to
    // look at it.
    EXPECT_NE(r.err.find(": " + drive.root()), std::string::npos)
        << limit << ": " << r.err;
    EXPECT_EQ(r.err.find(": ?"), std::string::npos) << limit << ": " << r.err;
    if (limit == 4) {
      // Only qfix's own line: under the sanitizers their runtime, itself
      // short of handles at the exit, adds lines of its own after it.
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                "qfix: \\veldrane\\temp\\: " + drive.root() +
                    ": Too many open files\n");
    }
    if (EndsWithReport(r.out, "", "Too many files", "DIR     ")) {
      seen.insert("scan");  // the outbox's directory could not be read
    } else if (EndsWithReport(r.out, "", "Too many files")) {
      seen.insert("empty");
    } else if (EndsWithReport(r.out, echo, "File not found")) {
      seen.insert("open");
    } else if (EndsWithReport(r.out, echo, "Path/File access error")) {
      seen.insert("append");
    } else {
      ADD_FAILURE() << limit << ": " << Visible(r.out);
    }
  }
  // No step holds more descriptors than the first one, which takes the
  // directories one at a time: a limit stops the run before the first
  // echo or not at all. Each step's own error under EMFILE is the host
  // tests' and the fault sweep's.
  EXPECT_TRUE(completed);
  EXPECT_TRUE(seen.count("scan") + seen.count("empty") > 0);
}

}  // namespace
