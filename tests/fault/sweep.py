#!/usr/bin/env python3
"""System-call fault sweep of qfix.

Runs build/qfix on a small outbox under strace's syscall tampering. A clean
traced run first lists every (system call, invocation) pair of qfix, the
calls of its built-in copy among them. Then, for every pair, one run each
with the call killed (SIGKILL), failed with EIO, and for writes failed with
ENOSPC and made a short write of 0 and of 1 byte, for opens failed with
EMFILE.

After each run:
  - each recipient file holds its new bytes when the trace shows its copy
    renamed over it, and its old bytes otherwise;
  - the outbox holds no new entry (a killed copy may leave its hidden new
    file and the old file's hidden second name, which the scan never
    lists);
  - a run that printed "Message processing completed" exited 0, with every
    recipient file rewritten, when it said nothing on standard error, and
    with the status of a copy not made, with a line on standard error, when
    a copy was not made; one that ended with the fatal error report exited
    non-zero, with the text the error tables give for that failure; a
    failure inside the copy leaves the pass as it is, and it completes; no
    run dies of a signal;
  - a write to standard output that failed stops nothing, and the run
    ends with the status of a log not written whole and its line;
  - a short write was completed (the rest written) or reported "Disk full";
  - a clean run afterwards finishes the job: every file new, no leftover.

Prints the number of points tried and held; exits non-zero when any failed.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
import qfix_drive  # noqa: E402

# Old and new content of each recipient file; the rewrite is idempotent.
FIXTURE = {
    "A.TO": (b"ann@example.org (Ann Lee)\r\nbob@example.org\r\n",
             b"ann@example.org\r\nbob@example.org\r\n"),
    "B.TO": (b"(Cy) cy@example.net\r\n", b"cy@example.net\r\n"),
}
COMPLETED = b"Message processing completed\r\n"
REPORT = re.compile(rb"\r\n([^\r\n]+) in module (?:QFIX    |DIR     ) "
                    rb"at address [0-9A-F]{4}:[0-9A-F]{4}\r\n\Z")
STARTUP = re.compile(rb"\r\n([^\r\n]+)\r\n\Z")
LEFTOVER = re.compile(r"\.qfix-(?:copy\.[0-9a-f]{16}|old\..+)\Z")
# A line of strace -f output that starts a call: "PID name(args".
CALL = re.compile(r"^(\d+)\s+([a-z_0-9]+)\((.*)$")
# Its end, when other lines came between: "PID <... name resumed>rest".
RESUMED = re.compile(r"^(\d+)\s+<\.\.\. ([a-z_0-9]+) resumed>(.*)$")
UNFINISHED = "<unfinished ...>"
# Calls that cannot fail or belong to strace's start of the program.
UNTAMPERED = {"execve", "exit_group", "exit"}
# Calls the kernel never fails with an error number (brk answers the old
# break instead; the C library takes any other answer for that break):
# they are killed, not failed.
KILL_ONLY = {"brk"}
OPENS = {"open", "openat", "openat2", "creat"}
WRITES = {"write", "pwrite64", "writev"}
# The exit status of a pass that completed with a copy not made.
COPY_FAILED_STATUS = 2
LOG_SHORT_STATUS = 74


# The drive's directories as the host spells them: in lower case, or with
# --upper as DOS spells them (and as the program spells the outbox), so that
# both kinds of host names go through every step.
LAYOUT = ("veldrane", "outbox", "temp")


def make_drive(root, files=None, layout=None):
    """A drive with the outbox holding `files` (name: (old, new) bytes),
    FIXTURE by default, and an empty temporary directory, spelt as `layout`
    (top, outbox, temporary directory), LAYOUT by default; returns the
    outbox."""
    files = FIXTURE if files is None else files
    return qfix_drive.make_drive(
        root, {name: old for name, (old, _) in files.items()},
        LAYOUT if layout is None else layout, FILES_LOCK)


def follow_up_problems(drive, outbox, lying):
    """What a clean run after a struck one failed to finish: every file
    rewritten (unless a lying short write lost bytes on the way), nothing
    new in the outbox and nothing left in the temporary directory."""
    problems = []
    for name, (_, new) in FIXTURE.items():
        if read_file(os.path.join(outbox, name)) != new and not lying:
            problems.append("follow-up run left %s unfinished" % name)
    extra = sorted(set(os.listdir(outbox)) - set(FIXTURE))
    extra += os.listdir(os.path.join(drive, LAYOUT[0], LAYOUT[2]))
    if extra:
        problems.append("follow-up run left %r" % extra)
    return problems


# The sweep runs its points in threads. A process started by one thread
# holds, until it execs, every file another thread has open at that moment,
# and a recipient file held so is one the copy of a run on that drive
# rightly leaves alone. So no file of a drive is open while a process
# starts: both go under this lock.
FILES_LOCK = threading.Lock()


def read_file(path):
    with FILES_LOCK, open(path, "rb") as f:
        return f.read()


def write_file(path, data):
    with FILES_LOCK, open(path, "wb") as f:
        f.write(data)


class Hung(Exception):
    pass


def run(cmd, drive, timeout=60):
    """Runs `cmd` in a session of its own; a run that hangs is killed with
    everything it started and raises Hung."""
    env = dict(os.environ)
    env.pop("COMSPEC", None)
    env["QFIX_DRIVE"] = drive
    with FILES_LOCK:
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=env, start_new_session=True)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        raise Hung(" ".join(cmd[-3:]))
    return p.returncode, out, err


def said_why(err):
    """Whether standard error holds a line of qfix's own, other than the
    one of a log not written whole."""
    return re.search(rb"(?m)^qfix: (?!standard output: )", err) is not None


def log_short(err):
    """Whether standard error holds the line of a log not written whole."""
    return re.search(rb"(?m)^qfix: standard output: .*: \d+ of \d+ lines? of "
                     rb"the log not written$", err) is not None


def completed_status(copy_failed, err):
    """The exit status of a pass that went through: a log not written whole
    has its own, which takes the place of a copy not made's."""
    if log_short(err):
        return LOG_SHORT_STATUS
    return COPY_FAILED_STATUS if copy_failed else 0


def strace_cmd(qfix, trace, extra):
    return ["strace", "-f", "-q", "-y", "-s", "64", "-o", trace] + extra + \
        ["--", qfix]


def read_calls(trace):
    """The calls of a trace in order of their start: (pid, name, args,
    line). A call that another process's calls interrupted in the trace is
    joined with its "resumed" line, so that it ends with its result."""
    calls = []
    unfinished = {}  # pid -> index in calls of its call not yet resumed
    with open(trace, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = RESUMED.match(line)
            if m and int(m.group(1)) in unfinished:
                i = unfinished.pop(int(m.group(1)))
                pid, name, args, start = calls[i]
                # The result as an uninterrupted line gives it.
                rest = re.sub(r"^\)\s+= ", ") = ", m.group(3))
                head = start[:-len(UNFINISHED)].rstrip()
                calls[i] = (pid, name,
                            args[:-len(UNFINISHED)].rstrip() + rest,
                            head + rest)
                continue
            m = CALL.match(line)
            if m:
                if line.endswith(UNFINISHED):
                    unfinished[int(m.group(1))] = len(calls)
                calls.append((int(m.group(1)), m.group(2), m.group(3), line))
    return calls


class Step:
    """What the parent was doing at each of its calls, from the clean run."""

    def __init__(self, calls, drive):
        self.labels = []
        drive_open = None
        for i, (_, name, args, _) in enumerate(calls):
            if name in OPENS and '"%s"' % drive in args:
                drive_open = i
                break
        anchors = []
        for i, (_, name, args, _) in enumerate(calls):
            if name in OPENS and "TEMPXR" in args:
                anchors.append((i, "append" if "O_RDWR" in args else "empty"))
            elif name in OPENS and re.search(r'"[A-Z]+\.TO"', args) and \
                    "O_RDONLY" in args and "O_DIRECTORY" not in args:
                anchors.append((i, "recipient"))
            elif name == "unlinkat" and "TEMPXR" in args:
                anchors.append((i, "delete"))
        first_anchor = anchors[0][0] if anchors else len(calls)
        # The hold on the temporary directory, taken right after the drive
        # is opened: its look-up, its own descriptor and the flock.
        hold_end = drive_open
        for i in range(drive_open or 0, first_anchor):
            _, name, args, _ = calls[i]
            if name == "flock" and "/veldrane/temp>" in args:
                hold_end = i
                break
        scan_end = drive_open
        for i in range(drive_open or 0, first_anchor):
            _, name, args, _ = calls[i]
            if name == "getdents64" and "/%s/%s>" % LAYOUT[:2] in args:
                scan_end = i + 1  # the close of the listing follows
        for i in range(len(calls)):
            if drive_open is None or i < drive_open:
                label = "start"
            elif i == drive_open:
                label = "drive"
            elif i <= hold_end and drive in calls[i][2]:
                label = "hold"
            elif i <= scan_end:
                label = "scan"
            else:
                label = next((l for a, l in anchors if a >= i), "end")
            self.labels.append(label)
        # The built-in copy of each file: from the close of the recipient
        # file to the first open after the sync of the outbox directory,
        # where the delete of the temporary file begins.
        recipient = re.compile(r"(\d+)</[^>]*/%s/%s/[A-Z]+\.TO>" % LAYOUT[:2])
        reading = set()
        start = None
        synced = False
        for i, (_, name, args, line) in enumerate(calls):
            m = recipient.match(args)
            if start is not None and synced and name in OPENS:
                for j in range(start, i):
                    self.labels[j] = "copy"
                start = None
            if name in OPENS and "O_RDONLY" in args:
                r = re.search(r"= (\d+)</[^>]*/%s/%s/[A-Z]+\.TO>$" %
                              LAYOUT[:2], line)
                if r:
                    reading.add(r.group(1))
            elif name == "close" and args.split("<")[0] in reading:
                reading.discard(args.split("<")[0])
                if m and start is None:
                    start, synced = i + 1, False
            elif start is not None and name == "fsync" and \
                    re.match(r"\d+</[^>]*/%s/%s>" % LAYOUT[:2], args):
                synced = True


def expectation(call, step, fault):
    """What a run must show when the parent's `call` got `fault`.

    Returns (kind, texts): kind "report" with the allowed report texts,
    "completed", "startup" (a start-up failure), or "any" (an outcome that
    keeps every file intact and matches its exit status is enough)."""
    _, name, args, _ = call
    on_stdout = name in WRITES and args.startswith("1<")
    file_fd = re.match(r"\d+</[^>]*(TEMPXR\.TO|/%s/%s/[A-Z]+\.TO)>" % LAYOUT[:2],
                       args) is not None
    if step == "start":
        return "any", None
    if step == "drive":
        return "startup", {b"Invalid drive specification"}
    if on_stdout:
        # A failed write to standard output does not stop the pass; it may
        # be the one of the last line itself.
        return "stdout", None
    if step == "copy":
        # The copy fails on its own: the pass goes on and completes.
        return "completed", None
    if step == "hold":
        # A run that cannot tell whether another holds the temporary
        # directory ends, with what the emptying of the temporary file
        # would give; closing a directory it is done with carries no news.
        if name == "close":
            return "any", None
        return "report", {"EIO": {b"Device I/O error"},
                          "EMFILE": {b"Too many files"}}[fault]
    if fault == "EMFILE":
        if step == "scan":
            return "any", None
        text = {"empty": b"Too many files", "recipient": b"File not found",
                "append": b"Path/File access error",
                "delete": b"File not found"}.get(step)
        if "/etc/" in args or text is None:
            return "any", None
        return "report", {text}
    if fault in ("ENOSPC", "short0"):
        if file_fd:
            return "report", {b"Disk full"}
        return "any", None
    if fault == "EIO":
        core = file_fd and name in ("read", "pread64", "write", "pwrite64",
                                    "lseek", "ftruncate", "close")
        # The scan looks at each entry it lists: an I/O error there is a
        # critical error, not an entry to pass over in silence.
        if step == "scan" and name == "newfstatat" and \
                re.search(r'"[A-Z]+\.TO"', args):
            core = True
        if name in OPENS and step in ("empty", "append", "recipient") and \
                re.search(r'"(?:[^"]*/)?(TEMPXR\.TO|[A-Z]+\.TO)"', args):
            core = True
        if name == "unlinkat" and "TEMPXR" in args:
            core = True
        if core:
            return "report", {b"Device I/O error"}
        return "any", {b"Device I/O error"}
    return "any", None


def renamed_files(calls):
    """The recipient files that the trace shows their new file took the
    place of: renamed over, or swapped with an odd number of times (a swap
    undone is two)."""
    swaps = {}
    for _, name, _, line in calls:
        m = re.search(r'"([A-Z0-9]+\.TO)"(?:, RENAME_EXCHANGE)?\) = 0$', line)
        if m and name in ("renameat", "renameat2"):
            swaps[m.group(1)] = swaps.get(m.group(1), 0) + 1
    return {f for f, n in swaps.items() if n % 2 == 1}


def check_files(outbox, killed):
    """Problems with the recipient files and the outbox listing."""
    problems = []
    for name, (old, new) in FIXTURE.items():
        path = os.path.join(outbox, name)
        try:
            data = read_file(path)
        except OSError as e:
            problems.append("%s unreadable: %s" % (name, e))
            continue
        if data not in (old, new):
            problems.append("%s garbled: %r" % (name, data))
    for entry in os.listdir(outbox):
        if entry in FIXTURE:
            continue
        if killed and LEFTOVER.match(entry):
            continue
        problems.append("new outbox entry %r" % entry)
    return problems


def injection(name, k, fault):
    if fault == "KILL":
        return "inject=%s:signal=KILL:when=%d" % (name, k)
    if fault == "short0":
        return "inject=%s:retval=0:when=%d" % (name, k)
    if fault == "short1":
        return "inject=%s:retval=1:when=%d" % (name, k)
    return "inject=%s:error=%s:when=%d" % (name, fault, k)


def try_point(args, point, clean):
    try:
        return strike(args, point, clean)
    except (Hung, TimeoutError) as e:
        return point, ["hung: %s" % e]


def strike(args, point, clean):
    name, k, fault = point
    work = tempfile.mkdtemp(prefix="sweep-", dir=args.work)
    try:
        drive = os.path.join(work, "drive")
        outbox = make_drive(drive)
        trace = os.path.join(work, "trace")
        extra = ["-e", "trace=%s,execve,renameat,renameat2" % name,
                 "-e", "signal=none", "-e", injection(name, k, fault)]
        cmd = strace_cmd(args.qfix, trace, extra)
        rc, out, err = run(cmd, drive)
        calls = read_calls(trace)
        hit = any("(INJECTED)" in c[3] for c in calls)
        with open(trace, errors="replace") as f:
            hit = hit or any("+++ killed by SIGKILL" in line for line in f)
        # strace ends with the death of qfix by its signal, often before it
        # can say so in the trace.
        if fault == "KILL" and rc == -9:
            hit = True
        # A copy not made says so on standard error, and only then.
        copy_failed = said_why(err)
        # A short write injected by strace writes nothing at all, so the
        # bytes it claims are lost whatever the program does: for those only
        # the program's handling of the count is checked.
        lying = fault == "short1"
        # The old file's second name stays when its removal fails.
        problems = [] if lying else check_files(
            outbox, fault == "KILL" or (name == "unlinkat" and hit))
        if not lying:
            # Each file holds its new bytes exactly when its copy was renamed.
            renamed = renamed_files(calls)
            for entry, (old_bytes, new_bytes) in FIXTURE.items():
                if read_file(os.path.join(outbox, entry)) != (
                        new_bytes if entry in renamed else old_bytes):
                    problems.append("%s does not hold its %s bytes" % (
                        entry, "new" if entry in renamed else "old"))

        report = REPORT.search(out)
        completed = out.endswith(COMPLETED)
        if completed and not (fault == "KILL" and hit):
            want_rc = completed_status(copy_failed, err)
            if rc != want_rc:
                problems.append("completed, %s, but exit status %d" % (
                    "a copy failed" if copy_failed else "every copy made", rc))
            elif rc == 0 and not lying and renamed != set(FIXTURE):
                problems.append("exit status 0, but only %r rewritten" %
                                sorted(renamed))
        if report and rc == 0:
            problems.append("fatal report but exit status 0")
        if fault == "KILL" and hit and rc != -9:
            problems.append("killed, exit status %d" % rc)
        # Before the drive is opened the calls are the dynamic loader's and
        # the C library's start: a fault there may end the process before
        # qfix runs at all, which touches nothing.
        at_start = hit and clean.steps.labels[
            clean.parent_index(name, k)] == "start"
        if fault != "KILL" and rc < 0 and not at_start:
            problems.append("qfix died of signal %d" % -rc)
        if fault != "KILL" and hit:
            index = clean.parent_index(name, k)
            call = clean.parent_calls[index]
            step = clean.steps.labels[index]
            kind, texts = expectation(call, step, fault)
            if lying and kind != "stdout":
                kind, texts = "any", None
            shown = report.group(1) if report else None
            if kind == "report":
                if shown not in texts:
                    problems.append("%s at %s (%s): expected report %r, got "
                                    "rc %d output %r" % (fault, call[3][:90],
                                                         step, texts, rc,
                                                         out[-90:]))
            elif kind == "completed":
                if not completed or rc != completed_status(copy_failed, err):
                    problems.append("%s at %s: expected completion, got rc "
                                    "%d output %r" % (fault, call[3][:90], rc,
                                                      out[-90:]))
            elif kind == "stdout":
                # The pass goes on; the log's loss is told, by its line and
                # its status, but where strace's short write only claims a
                # byte, which qfix cannot know to be lost.
                told = log_short(err) and rc == LOG_SHORT_STATUS
                if report or told == lying:
                    problems.append("%s at %s: a failed write to standard "
                                    "output was not told apart: rc %d output "
                                    "%r" % (fault, call[3][:90], rc, out[-90:]))
            elif kind == "startup":
                m = STARTUP.fullmatch(out)
                if not m or m.group(1) not in texts or rc == 0:
                    problems.append("%s at %s: expected start-up failure %r,"
                                    " got rc %d output %r" % (
                                        fault, call[3][:90], texts, rc, out))
            else:
                if texts and shown is not None and shown not in texts:
                    problems.append("%s at %s: report %r" % (
                        fault, call[3][:90], shown))
                if not completed and not report and rc == 0 and not lying:
                    problems.append("neither completed nor reported, rc 0")
        if fault == "short1" and hit and calls:
            problems += short_write_completed(calls, calls[0][0], out)

        # The next clean run finishes the job and clears what a kill left.
        # A leftover goes only when stamped before that run began, by the
        # coarse clock that stamps files: the run starts a tick later.
        if fault == "KILL":
            time.sleep(0.02)
        rc2, out2, err2 = run([args.qfix], drive)
        if rc2 != 0 or not out2.endswith(COMPLETED):
            problems.append("follow-up run: rc %d output %r" % (rc2, out2[-90:]))
        left = follow_up_problems(drive, outbox, lying)
        if left:
            left.append("the struck run: rc %d, standard error %r; the "
                        "follow-up's %r" % (rc, err[-200:], err2[-200:]))
        problems += left
        return point, problems
    finally:
        shutil.rmtree(work, ignore_errors=True)


def short_write_completed(calls, parent, out):
    """A write that took 1 byte of n is followed by a write of the other
    n - 1 bytes to the same descriptor, or the run reports "Disk full"."""
    for i, (pid, name, args, line) in enumerate(calls):
        if pid != parent or "(INJECTED)" not in line:
            continue
        # write(fd, buf, n) or pwrite64(fd, buf, n, offset)
        if name == "pwrite64":
            m = re.match(r"(\d+)<[^>]*>, .*, (\d+), (\d+)\) = 1 \(INJECTED\)",
                         args)
        else:
            m = re.match(r"(\d+)<[^>]*>, .*, (\d+)()\) = 1 \(INJECTED\)", args)
        if not m:
            return ["unparsed short write %r" % line[:100]]
        fd, n = m.group(1), int(m.group(2))
        if n <= 1:
            return []
        rest = [c for c in calls[i + 1:] if c[0] == pid and c[1] == name and
                c[2].startswith(fd + "<")]
        tail = ", %d) = %d$" % (n - 1, n - 1) if not m.group(3) else \
            ", %d, %d) = %d$" % (n - 1, int(m.group(3)) + 1, n - 1)
        if rest and re.search(re.escape(tail[:-1]) + "$", rest[0][2]):
            return []
        report = REPORT.search(out)
        if report and report.group(1) == b"Disk full":
            return []
        return ["short write passed over: %r" % line[:100]]
    return []


class Clean:
    """The clean traced run: every (call, invocation) pair of qfix."""

    def __init__(self, args):
        work = tempfile.mkdtemp(prefix="sweep-clean-", dir=args.work)
        drive = os.path.join(work, "drive")
        outbox = make_drive(drive)
        trace = os.path.join(work, "trace")
        rc, out, _ = run(strace_cmd(args.qfix, trace, []), drive)
        if rc != 0 or not out.endswith(COMPLETED):
            sys.exit("clean traced run failed: rc %d output %r" % (rc, out))
        for name, (_, new) in FIXTURE.items():
            with open(os.path.join(outbox, name), "rb") as f:
                if f.read() != new:
                    sys.exit("clean traced run did not rewrite " + name)
        self.calls = read_calls(trace)
        self.drive = drive
        parent = self.calls[0][0]
        self.parent_calls = [c for c in self.calls if c[0] == parent]
        if len(self.parent_calls) != len(self.calls):
            sys.exit("the clean traced run started another process")
        self.steps = Step(self.parent_calls, drive)
        self.pairs = set()
        counts = {}
        for _, name, _, _ in self.calls:
            counts[name] = counts.get(name, 0) + 1
            self.pairs.add((name, counts[name]))
        self.copy_calls = self.steps.labels.count("copy")
        shutil.rmtree(work, ignore_errors=True)

    def parent_index(self, name, k):
        seen = 0
        for i, c in enumerate(self.parent_calls):
            if c[1] == name:
                seen += 1
                if seen == k:
                    return i
        raise KeyError((name, k))


def faults_for(name):
    if name in KILL_ONLY:
        return ["KILL"]
    faults = ["KILL", "EIO"]
    if name in WRITES:
        faults += ["ENOSPC", "short0", "short1"]
    if name in OPENS:
        faults.append("EMFILE")
    return faults


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("qfix", help="the qfix program to sweep")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--work", default=None, help="scratch directory")
    ap.add_argument("--only", default=None, help="one system call only")
    ap.add_argument("--upper", action="store_true",
                    help="the drive's directories in upper case")
    args = ap.parse_args()
    global LAYOUT
    if args.upper:
        LAYOUT = ("VELDRANE", "OUTBOX", "TEMP")
    args.qfix = os.path.abspath(args.qfix)
    if shutil.which("strace") is None:
        print("SKIPPED: the fault sweep needs strace")
        return 77
    if args.work is None:
        args.work = tempfile.mkdtemp(prefix="qfix-sweep-")
    os.makedirs(args.work, exist_ok=True)

    clean = Clean(args)
    points = [(name, k, f) for (name, k) in sorted(clean.pairs)
              if name not in UNTAMPERED and (not args.only or name == args.only)
              for f in faults_for(name)]
    print("clean run: %d calls in qfix, %d of them its built-in copy's; "
          "%d (call, invocation) pairs" % (len(clean.calls), clean.copy_calls,
                                           len(clean.pairs)))

    failed = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for point, problems in pool.map(
                lambda p: try_point(args, p, clean), points):
            if problems:
                failed.append((point, problems))
    for (name, k, fault), problems in sorted(failed):
        print("FAILED %s #%d %s:" % (name, k, fault))
        for p in problems:
            print("    " + p)
    print("fault sweep: %d points tried (each fault at each pair), %d held, "
          "%d failed" % (len(points), len(points) - len(failed), len(failed)))
    shutil.rmtree(args.work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
