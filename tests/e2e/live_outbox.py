#!/usr/bin/env python3
"""qfix on a live outbox: real writers beside the run, many tries.

Each try runs qfix on a fresh drive whose outbox holds one large recipient
file (`--lines` lines) while a writer works on it, then a second run with
no writer. No line a writer wrote may be lost, ever: after each run the
file holds every line the writer wrote (as written, or cleaned by qfix)
and every line it held before; a run exits 0 only when it left no file
as it was, and with the status of files left as they were only with the
line "changed while it was read; left for the next run" on standard error;
the second run rewrites the file and exits 0.

The writers:
  keep-open   opens the file once the run has it open, and appends a line
              every 0.2 ms through the rest of the run, keeping it open;
  open-idle   opens the file once the run reads it and keeps it open, and
              writes one line only once the copy's new file has appeared
              beside it;
  echo-N      opens, appends one line and closes for every line, as
              `ECHO ... >>` does, one every N microseconds (0: flat out);
  burst       opens, appends a line and closes flat out for 20 ms from the
              moment the copy's new file appears beside the file: its opens
              meet the copy's lease and swap;
  swap        opens, appends a line and closes flat out for 20 ms
              whenever the copy's new file stands beside the file;
  replace     writes the file whole again (new name, renamed over it)
              every 2 ms, each time with one line more, from the read on
              for up to half a second;
  twin        puts a new message under the upper-case spelling of the
              same DOS name (A.TO beside a.to) while the run reads a.to;
  cleaner     removes the temporary file while the run reads the file (a
              cleaner of temporary directories): the next line's open makes
              a new one, and the copy must not put that short file over the
              recipient file;
  link        puts a hard link to a file outside the drive in the temporary
              file's place while the run reads: that file keeps its bytes;
  reader      opens the file for reading once the run reads it and keeps it
              open to the end, reading it again meanwhile (a preview, a
              backup): a reader loses nothing, so the run must rewrite the
              file and exit 0.

With --as-user, qfix runs as that user (which needs root) on files owned
by root, with --unguarded: the host then grants it no lease, and the run
relies on the comparison alone, as --unguarded accepts; the writers that
keep a file open or open one during the copy can then lose lines, which
the try reports (and --allow-loss counts instead of failing on). Prints a line per writer: tries, files left as
they were, lines written, lines lost.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
import qfix_drive  # noqa: E402

COMPLETED = b"Message processing completed\r\n"
CHANGED = b"changed while it was read; left for the next run"
COPY_FILE = re.compile(r"\.qfix-copy\.[0-9a-f]{16}\Z")
NOT_OURS = b"not the file this run wrote; left for the next run"
OUTSIDE = b"outside the drive\r\n"
# The exit status of a pass that completed with files left as they were.
STATUS_LEFT = 2
UNGUARDED = b"rewritten with --unguarded, under no lease that sees every writer"


def original(n):
    return b"u%d@example.org (User %d)" % (n, n)


def written(tag, n):
    return b"%s%d@writer.example (Writer)" % (tag, n)


def key(line):
    """A line as qfix leaves it, whichever form it has: the address."""
    return line.split(b" (")[0]


def keys(data):
    return [key(l) for l in data.split(b"\r\n") if l]


class Writer(threading.Thread):
    """Works on `path` until stop is set; `lines` holds what it wrote."""

    def __init__(self, kind, path, qfix_pid):
        super().__init__(daemon=True)
        self.kind = kind
        self.path = path
        self.pid = qfix_pid
        self.stop = threading.Event()
        self.lines = []
        self.error = None
        self.tag = b""

    def line(self):
        tag = {"twin": b"t", "replace": b"r"}.get(self.kind, b"w")
        text = written(tag + self.tag, len(self.lines))
        self.lines.append(key(text))
        return text + b"\r\n"

    def run(self):
        try:
            getattr(self, "run_" + self.kind.split("-")[0])()
        except OSError as e:
            self.error = e

    def wait_until_open(self):
        """Until qfix reads the file (or has ended): what it has read grows
        past what it reads before. (Not by looking at its descriptors in
        /proc: a look holds the file for a moment, and a file closed then
        keeps its locks until the look lets it go.)"""
        io = "/proc/%d/io" % self.pid
        while not self.stop.is_set():
            try:
                with open(io) as f:
                    for line in f:
                        if line.startswith("rchar:") and \
                                int(line.split()[1]) > 8192:
                            return
            except OSError:
                return  # it has ended
            time.sleep(0.0002)

    def copy_begun(self):
        """Whether a copy's new file stands beside the file."""
        return any(COPY_FILE.match(n)
                   for n in os.listdir(os.path.dirname(self.path)))

    def run_keep(self):
        self.wait_until_open()
        fd = os.open(self.path, os.O_WRONLY | os.O_APPEND)
        try:
            while not self.stop.is_set():
                os.write(fd, self.line())
                time.sleep(0.0002)
        finally:
            os.close(fd)

    def run_open(self):
        self.wait_until_open()
        fd = os.open(self.path, os.O_WRONLY | os.O_APPEND)
        try:
            while not self.stop.is_set() and not self.copy_begun():
                time.sleep(0.0001)
            time.sleep(0.005)
            os.write(fd, self.line())
        finally:
            os.close(fd)

    def run_reader(self):
        self.wait_until_open()
        fd = os.open(self.path, os.O_RDONLY)
        try:
            while not self.stop.is_set():
                os.pread(fd, 4096, 0)
                time.sleep(0.0005)
        finally:
            os.close(fd)

    def run_echo(self):
        # Bounded, so that the run, reading as fast as it can, reaches the
        # end of a file that a writer flat out keeps lengthening.
        pause = int(self.kind.split("-")[1]) / 1e6
        while not self.stop.is_set() and len(self.lines) < 20000:
            fd = os.open(self.path, os.O_WRONLY | os.O_APPEND)
            os.write(fd, self.line())
            os.close(fd)
            if pause:
                time.sleep(pause)

    def run_burst(self):
        while not self.stop.is_set() and not self.copy_begun():
            pass
        until = time.monotonic() + 0.02
        while not self.stop.is_set() and time.monotonic() < until:
            fd = os.open(self.path, os.O_WRONLY | os.O_APPEND)
            os.write(fd, self.line())
            os.close(fd)

    def run_swap(self):
        until = 0
        while not self.stop.is_set() and len(self.lines) < 20000:
            # Looked at again every 20 ms of writing.
            if time.monotonic() >= until:
                if not self.copy_begun():
                    continue
                until = time.monotonic() + 0.02
            fd = os.open(self.path, os.O_WRONLY | os.O_APPEND)
            os.write(fd, self.line())
            os.close(fd)

    def run_replace(self):
        # For a while from the read on, ending before the copy or during
        # it: the writer's last version must stand.
        self.wait_until_open()
        until = time.monotonic() + random.uniform(0.01, 0.5)
        with open(self.path, "rb") as f:
            base = f.read()
        new = self.path + ".new"
        while not self.stop.is_set() and time.monotonic() < until:
            self.line()
            with open(new, "wb") as f:
                f.write(base + b"".join(written(b"r", n) + b"\r\n"
                                        for n in range(len(self.lines))))
            same_mode(self.path, new)
            os.rename(new, self.path)
            time.sleep(0.002)

    def temp_path(self):
        return os.path.join(os.path.dirname(os.path.dirname(self.path)),
                            "TEMP", "TEMPXR.TO")

    def run_cleaner(self):
        self.wait_until_open()
        time.sleep(0.02)
        try:
            os.unlink(self.temp_path())
        except FileNotFoundError:
            pass

    def run_link(self):
        self.wait_until_open()
        time.sleep(0.02)
        temp = self.temp_path()
        # The run may make a new temporary file between the two.
        for _ in range(100):
            try:
                os.unlink(temp)
            except FileNotFoundError:
                pass
            try:
                os.link(self.outside, temp)
                return
            except FileExistsError:
                pass

    def run_twin(self):
        self.wait_until_open()
        twin = os.path.join(os.path.dirname(self.path), "A.TO")
        with open(twin + ".new", "wb") as f:
            for _ in range(50):
                f.write(self.line())
        same_mode(self.path, twin + ".new")
        os.rename(twin + ".new", twin)


def same_mode(old, new):
    """Gives `new` the permission bits of `old`, so that a writer's new file
    is as writable for qfix's user as the one it stands beside."""
    os.chmod(new, os.stat(old).st_mode & 0o777)


def make_drive(root, lines, name):
    outbox = qfix_drive.make_drive(root, {
        name: b"".join(original(n) + b"\r\n" for n in range(lines))})
    return outbox, os.path.join(outbox, name)


class Writers:
    """`count` writers of one kind, seen as one."""

    def __init__(self, kind, path, qfix_pid, count):
        self.all = [Writer(kind, path, qfix_pid) for _ in range(count)]
        for n, w in enumerate(self.all):
            w.tag = b"%d-" % n if count > 1 else b""

    @property
    def lines(self):
        return [l for w in self.all for l in w.lines]


def run_qfix(cmd, drive, writer_kind=None, path=None, count=1):
    env = dict(os.environ)
    env.pop("COMSPEC", None)
    env["QFIX_DRIVE"] = drive
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env)
    writers = None
    if writer_kind:
        writers = Writers(writer_kind, path, p.pid, count)
        for w in writers.all:
            w.outside = os.path.join(os.path.dirname(drive), "outside")
            w.start()
    out, err = p.communicate(timeout=120)
    # The line of a run that replaced files with --unguarded, as asked.
    err = b"".join(l for l in err.splitlines(True) if UNGUARDED not in l)
    if writers:
        for w in writers.all:
            w.stop.set()
            w.join()
            if w.error:
                raise w.error
    return p.returncode, out, err, writers


def one_try(args, kind, cmd, work, chown):
    """One try: returns (problems, left, lines written, lines lost)."""
    drive = tempfile.mkdtemp(prefix="live-", dir=work)
    name = "a.to" if kind == "twin" else "A.TO"
    outbox, path = make_drive(drive, args.lines, name)
    if chown:
        chown(drive)
    outside = os.path.join(work, "outside")
    with open(outside, "wb") as f:
        f.write(OUTSIDE)
    if chown:
        os.chmod(outside, 0o666)  # writable: only the link rule keeps it
    problems = []
    rc, out, err, writer = run_qfix(cmd, drive, kind, path, args.writer_count)
    left = rc != 0
    if not out.endswith(COMPLETED):
        problems.append("the run did not complete: rc %d %r" % (rc, out[-80:]))
    if rc == 0 and err:
        problems.append("exit status 0 and %r" % err)
    if kind == "reader" and rc != 0:
        problems.append("a reader kept the file from being rewritten: rc %d "
                        "%r" % (rc, err))
    if rc not in (0, STATUS_LEFT):
        problems.append("exit status %d: %r" % (rc, err))
    said = [NOT_OURS] if kind in ("cleaner", "link") else [CHANGED]
    if kind == "twin":
        # A twin made before the run listed the outbox is passed over.
        said.append(b"passed over: the same DOS name as A.TO")
    if rc == STATUS_LEFT and not any(s in err for s in said):
        problems.append("files left, but standard error: %r" % err)
    expected = set(key(original(n)) for n in range(args.lines))
    twin = os.path.join(outbox, "A.TO")
    lost = 0
    for attempt in ("run", "next run"):
        with open(path, "rb") as f:
            have = keys(f.read())
        if kind == "twin":
            with open(twin, "rb") as f:
                have_twin = keys(f.read())
            missing = set(writer.lines) - set(have_twin)
            if os.path.exists(twin) and missing:
                problems.append("after the %s: the twin lost %d lines" %
                                (attempt, len(missing)))
            want = expected
        elif kind == "replace":
            # The last version the writer made stands.
            want = expected | set(writer.lines)
        else:
            want = expected | set(writer.lines)
        missing = want - set(have)
        if kind != "twin" and len(have) != len(set(have)):
            problems.append("after the %s: lines twice" % attempt)
        if missing:
            lost = max(lost, len(missing & set(writer.lines)))
            problems.append("after the %s: %d lines lost (%d of the "
                            "writer's)" % (attempt, len(missing),
                                           len(missing & set(writer.lines))))
        if attempt == "run":
            rc2, out2, err2, _ = run_qfix(cmd, drive)
            if kind == "twin":
                # The twin is the file now; the other is passed over.
                if rc2 != STATUS_LEFT or b"passed over" not in err2:
                    problems.append("the next run: rc %d %r" % (rc2, err2))
            elif rc2 != 0 or err2:
                problems.append("the next run: rc %d %r" % (rc2, err2))
    with open(outside, "rb") as f:
        if f.read() != OUTSIDE:
            problems.append("the file outside the drive was written")
    os.unlink(outside)
    shutil.rmtree(drive, ignore_errors=True)
    return problems, left, len(writer.lines), lost


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("qfix")
    ap.add_argument("--tries", type=int, default=3)
    ap.add_argument("--lines", type=int, default=10000)
    ap.add_argument("--writers", default="keep-open,open-idle,echo-0,echo-200,"
                    "echo-2000,burst,swap,replace,twin,cleaner,link,reader")
    ap.add_argument("--writer-count", type=int, default=1,
                    help="writers of each kind at once")
    ap.add_argument("--work", default=None,
                    help="the directory the drives are made in")
    ap.add_argument("--as-user", type=int, default=None)
    ap.add_argument("--allow-loss", action="store_true")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="qfix-live-", dir=args.work)
    os.chmod(work, 0o755)
    qfix = os.path.join(work, "qfix")
    shutil.copy(args.qfix, qfix)
    cmd = [qfix]
    chown = None
    if args.as_user is not None:
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            print("skipped: --as-user needs root and setpriv")
            return 77
        uid = args.as_user
        # Without a lease qfix leaves every file unless told to take the
        # risk: this mode measures that risk.
        cmd = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid,
               "--clear-groups", qfix, "--unguarded"]

        def chown(drive):
            # The files stay root's (so no lease for qfix); the user may
            # write them and the directories.
            for top, dirs, files in os.walk(drive):
                for d in dirs:
                    os.chmod(os.path.join(top, d), 0o777)
                for f in files:
                    os.chmod(os.path.join(top, f), 0o666)
            os.chmod(drive, 0o755)
    failed = 0
    for kind in args.writers.split(","):
        left = written_lines = lost = 0
        for t in range(args.tries):
            problems, was_left, n, l = one_try(args, kind, cmd, work, chown)
            left += was_left
            written_lines += n
            lost += l
            if problems and not (args.allow_loss and all(
                    "lost" in p for p in problems)):
                failed += 1
                for p in problems:
                    print("FAILED %s try %d: %s" % (kind, t, p))
        print("%-10s %d tries, %d left as they were, %d lines written, "
              "%d lost" % (kind, args.tries, left, written_lines, lost))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
