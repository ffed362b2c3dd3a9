#!/usr/bin/env python3
"""System-call fault sweep of qfix.

Runs build/qfix on a small outbox under strace's syscall tampering. A clean
traced run first lists every (system call, invocation) pair of qfix and of
its interpreter children. Then, for every pair, one run each with the call
killed (SIGKILL), failed with EIO, and for writes failed with ENOSPC and
made a short write of 0 and of 1 byte, for opens failed with EMFILE.

strace counts invocations per process, so such a pair strikes every process
that reaches it, and qfix itself reaches most pairs before its interpreter
children do. A second sweep therefore takes over one interpreter child at a
time (a first strace stops it at its start, a second one takes it over) and
strikes each of that child's own calls with the same faults. And for each
interpreter child, qfix is killed while that child is held at its start
(qfix waits for it inside its clone): the child must die with it.

After each run:
  - each recipient file holds its new bytes when the trace shows its copy
    renamed over it, and its old bytes otherwise;
  - the outbox holds no new entry (a killed copy may leave its hidden,
    pid-named file, which the scan never lists);
  - a run that printed "Message processing completed" exited 0 when every
    interpreter child exited 0, and 1, with a line on standard error, when
    one did not (a copy not made, or one killed); one that ended with the
    fatal error report exited non-zero, with the text the error tables give
    for that failure; a failure inside the interpreter's copy leaves the
    pass as it is, and it completes; no run dies of a signal;
  - an interpreter child exits 0 only when its copy was renamed over the
    recipient file;
  - a short write was completed (the rest written) or reported "Disk full";
  - a clean run afterwards finishes the job: every file new, no leftover.
Each interpreter child is held up briefly at its start, so that a pass that
did not wait for it would run ahead and show.

Prints the number of points tried and held; exits non-zero when any failed.
"""

import argparse
import concurrent.futures
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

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
LEFTOVER = re.compile(r"\.qfix-copy\.[1-9][0-9]*\.tmp\Z")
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
HOLD_UP = 50000  # microseconds each interpreter child is held at its start


# The drive's directories as the host spells them: in lower case, or with
# --upper as DOS spells them (and as the program spells the outbox), so that
# both kinds of host names go through every step.
LAYOUT = ("veldrane", "outbox", "temp")


def make_drive(root, files=None, layout=None):
    """A drive with the outbox holding `files` (name: (old, new) bytes),
    FIXTURE by default, and an empty temporary directory, spelt as `layout`
    (top, outbox, temporary directory), LAYOUT by default; returns the
    outbox."""
    top, box, temp = LAYOUT if layout is None else layout
    outbox = os.path.join(root, top, box)
    os.makedirs(outbox)
    os.makedirs(os.path.join(root, top, temp))
    for name, (old, _) in (FIXTURE if files is None else files).items():
        with open(os.path.join(outbox, name), "wb") as f:
            f.write(old)
    return outbox


def follow_up_problems(drive, outbox, lying):
    """What a clean run after a struck one failed to finish: every file
    rewritten (unless a lying short write lost bytes on the way), nothing
    new in the outbox and nothing left in the temporary directory."""
    problems = []
    for name, (_, new) in FIXTURE.items():
        with open(os.path.join(outbox, name), "rb") as f:
            if f.read() != new and not lying:
                problems.append("follow-up run left %s unfinished" % name)
    extra = sorted(set(os.listdir(outbox)) - set(FIXTURE))
    extra += os.listdir(os.path.join(drive, LAYOUT[0], LAYOUT[2]))
    if extra:
        problems.append("follow-up run left %r" % extra)
    return problems


class Hung(Exception):
    pass


def run(cmd, drive, timeout=60):
    """Runs `cmd` in a session of its own; a run that hangs is killed with
    everything it started and raises Hung."""
    env = dict(os.environ)
    env.pop("COMSPEC", None)
    env["QFIX_DRIVE"] = drive
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env,
                         start_new_session=True)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        raise Hung(" ".join(cmd[-3:]))
    return p.returncode, out, err


def exits(trace):
    """How each traced process ended: pid -> exit status, or -signal."""
    ended = {}
    with open(trace, errors="replace") as f:
        for line in f:
            m = re.match(r"^(\d+)\s+\+\+\+ (?:exited with (\d+)|killed by "
                         r"SIG([A-Z0-9]+))", line)
            if m:
                ended[int(m.group(1))] = int(m.group(2)) if m.group(2) \
                    else -getattr(signal, "SIG" + m.group(3), 0) or -1
    return ended


def exited_before(trace, pid, parent, name, k):
    """Whether process `pid` had ended in the trace before the parent's
    k-th call of `name` began."""
    seen = 0
    with open(trace, errors="replace") as f:
        for line in f:
            if re.match(r"^%d\s+\+\+\+ " % pid, line):
                return True
            m = CALL.match(line)
            if m and int(m.group(1)) == parent and m.group(2) == name:
                seen += 1
                if seen == k:
                    return False
    return False


def said_why(err):
    """Whether standard error holds a line of qfix's own."""
    return re.search(rb"(?m)^qfix: ", err) is not None


def strace_cmd(qfix, trace, extra):
    return ["strace", "-f", "-q", "-y", "-s", "64", "-o", trace] + extra + \
        ["--", qfix]


def read_calls(trace):
    """The calls of a trace in order of their start: (pid, name, args,
    line). A call that another process's calls interrupted in the trace
    (the pass's clone, which returns only once its child has ended) is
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
            elif name in ("clone", "clone3", "fork", "vfork"):
                anchors.append((i, "command"))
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
        # A failed write to standard output is ignored; it may be the one of
        # the last line itself.
        return "stdout", None
    if name in ("clone", "clone3", "fork", "vfork"):
        return "report", {b"Illegal function call", b"Out of memory"}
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


def check_files(outbox, killed):
    """Problems with the recipient files and the outbox listing."""
    problems = []
    for name, (old, new) in FIXTURE.items():
        path = os.path.join(outbox, name)
        try:
            with open(path, "rb") as f:
                data = f.read()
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
        return point, ["hung: %s" % e], False, set()


def strike(args, point, clean):
    name, k, fault = point
    work = tempfile.mkdtemp(prefix="sweep-", dir=args.work)
    try:
        drive = os.path.join(work, "drive")
        outbox = make_drive(drive)
        trace = os.path.join(work, "trace")
        extra = ["-e", "trace=%s,execve,clone,rt_sigprocmask,renameat" % name,
                 "-e", "signal=none", "-e", injection(name, k, fault)]
        if name != "rt_sigprocmask":
            # Each interpreter child is held up at its start, where it sets
            # its signal mask, so that a pass that did not wait for it
            # would run ahead and show (the pass, which sets its own around
            # each start, is held up there too).
            extra += ["-e", "inject=rt_sigprocmask:delay_exit=%d" % HOLD_UP]
        cmd = strace_cmd(args.qfix, trace, extra)
        rc, out, err = run(cmd, drive)
        calls = read_calls(trace)
        parent = calls[0][0] if calls else None
        hit = [c for c in calls if "(INJECTED)" in c[3]]
        killed_pids = set()
        with open(trace, errors="replace") as f:
            for line in f:
                if "+++ killed by SIGKILL" in line:
                    killed_pids.add(int(line.split()[0]))
        hit_pids = {c[0] for c in hit} | killed_pids
        # strace ends with the death of qfix by its signal, often before it
        # can say so in the trace.
        if fault == "KILL" and rc == -9:
            hit_pids.add(parent)
        parent_hit = parent in hit_pids
        # The interpreter children by the order of their start.
        children = [int(m.group(1)) for c in calls
                    if c[0] == parent and c[1] == "clone"
                    for m in [re.search(r"= (\d+)$", c[3])] if m]
        child_hits = {(children.index(pid), name, k)
                      for pid in hit_pids - {parent} if pid in children}
        # A child that ended otherwise than with status 0 failed its copy;
        # one that exited 0 must have made it.
        ended = exits(trace)
        copy_failed = any(ended.get(pid, -1) != 0 for pid in children)
        renamed_by = {c[0] for c in calls if c[1] == "renameat" and
                      c[3].endswith(") = 0")}
        for pid in children:
            if ended.get(pid) == 0 and pid not in renamed_by:
                problems_early = "interpreter %d exited 0 without a rename" % (
                    children.index(pid))
                break
        else:
            problems_early = None
        # A short write injected by strace writes nothing at all, so the
        # bytes it claims are lost whatever the program does: for those only
        # the program's handling of the count is checked.
        lying = fault == "short1"
        problems = [] if lying else check_files(outbox, fault == "KILL")
        if problems_early:
            problems.append(problems_early)
        if not lying:
            # Each file holds its new bytes exactly when its copy was renamed.
            renamed = {m.group(1) for c in calls if c[1] == "renameat"
                       for m in [re.search(r'"([A-Z0-9]+\.TO)"\) = 0$',
                                           c[3])] if m}
            for entry, (old_bytes, new_bytes) in FIXTURE.items():
                with open(os.path.join(outbox, entry), "rb") as f:
                    if f.read() != (new_bytes if entry in renamed
                                    else old_bytes):
                        problems.append("%s does not hold its %s bytes" % (
                            entry, "new" if entry in renamed else "old"))

        report = REPORT.search(out)
        completed = out.endswith(COMPLETED)
        if completed and not (fault == "KILL" and parent_hit):
            want_rc = 1 if copy_failed else 0
            if rc != want_rc:
                problems.append("completed, %s, but exit status %d" % (
                    "a copy failed" if copy_failed else "every copy made", rc))
            elif copy_failed and not said_why(err):
                problems.append("a copy failed, nothing on standard error")
        if report and rc == 0:
            problems.append("fatal report but exit status 0")
        if fault == "KILL" and parent_hit and rc != -9:
            problems.append("killed parent, exit status %d" % rc)
        if fault == "KILL" and name == "wait4" and parent_hit and children \
                and not exited_before(trace, children[-1], parent, "wait4", k):
            # qfix killed while it waits for its interpreter, which is still
            # held up at its start: the interpreter must die with it, or it
            # would go on to copy whatever the next run puts in the
            # temporary file over this run's file. (A child that shares
            # qfix's memory has ended before the wait4: strike_pass_killed
            # kills qfix while it is held.)
            last = children[-1]
            if any(c[0] == last and c[1] == "renameat" and
                   c[3].endswith(") = 0") for c in calls):
                problems.append("the interpreter ran on after qfix was "
                                "killed")
        # Before the drive is opened the calls are the dynamic loader's and
        # the C library's start: a fault there may end the process before
        # qfix runs at all, which touches nothing.
        at_start = parent_hit and clean.steps.labels[
            clean.parent_index(name, k)] == "start"
        if fault != "KILL" and rc < 0 and not at_start:
            problems.append("qfix died of signal %d" % -rc)
        if fault != "KILL" and not parent_hit and hit_pids:
            # Only the interpreter was struck: the pass goes on as it is.
            if not completed:
                problems.append("interpreter fault not passed over: rc %d, "
                                "output %r" % (rc, out[-80:]))
        if fault != "KILL" and parent_hit:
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
                if not completed or rc != (1 if copy_failed else 0):
                    problems.append("%s at %s: expected completion, got rc "
                                    "%d output %r" % (fault, call[3][:90], rc,
                                                      out[-90:]))
            elif kind == "stdout":
                # The same write of an interpreter child may have failed
                # its copy.
                if report or rc != (1 if copy_failed else 0):
                    problems.append("%s at %s: a failed write to standard "
                                    "output was not ignored: rc %d output %r"
                                    % (fault, call[3][:90], rc, out[-90:]))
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
        if fault == "short1" and parent_hit:
            problems += short_write_completed(calls, parent, out)

        # The next clean run finishes the job and clears what a kill left.
        rc2, out2, _ = run([args.qfix], drive)
        if rc2 != 0 or not out2.endswith(COMPLETED):
            problems.append("follow-up run: rc %d output %r" % (rc2, out2[-90:]))
        problems += follow_up_problems(drive, outbox, lying)
        return point, problems, parent_hit, child_hits
    finally:
        shutil.rmtree(work, ignore_errors=True)


def proc_state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def proc_children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return sorted(found)


def tracer_of(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("TracerPid:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def wait_until(condition, seconds=20):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError("gave up waiting")
        time.sleep(0.0005)


def hold_child(args, drive, j, stdout_path):
    """Starts qfix under a first strace that stops every process at its
    first setting of its signal mask, every interpreter child at its start,
    and lets qfix (which sets its own before it starts its first child) and
    all children but the j-th go on. Returns that strace, qfix's pid and
    the j-th child's, which stays stopped."""
    env = dict(os.environ)
    env.pop("COMSPEC", None)
    env["QFIX_DRIVE"] = drive
    with open(stdout_path, "wb") as out, open(stdout_path + ".err",
                                                 "wb") as err:
        first = subprocess.Popen(
            ["strace", "-I1", "-f", "-q", "-o", "/dev/null",
             "-e", "trace=rt_sigprocmask", "-e", "signal=none",
             "-e", "inject=rt_sigprocmask:signal=STOP:when=1",
             "--", args.qfix], stdin=subprocess.DEVNULL, stdout=out,
            stderr=err, env=env, start_new_session=True)
    try:
        wait_until(lambda: proc_children(first.pid))
        qfix = proc_children(first.pid)[0]
        seen = []

        def next_stopped():
            if proc_state(qfix) == "t":
                os.kill(qfix, signal.SIGCONT)
            for c in proc_children(qfix):
                if c not in seen and proc_state(c) == "t":
                    seen.append(c)
                    if len(seen) <= j:
                        os.kill(c, signal.SIGCONT)
                    return len(seen) > j
            return False
        wait_until(next_stopped)
    except BaseException:
        os.killpg(first.pid, signal.SIGKILL)
        first.wait()
        raise
    return first, qfix, seen[j]


def run_in_interpreter(args, drive, j, name, inject, trace, stdout_path):
    """Runs qfix with a fault in its j-th interpreter child alone.

    The child is stopped at its start (hold_child); the first strace
    detaches, leaving it stopped, and a second strace takes it over with the
    fault, counting its calls from there. Returns qfix's exit status,
    output and standard error."""
    first, qfix, child = hold_child(args, drive, j, stdout_path)
    second = None
    try:
        first.terminate()
        first.wait()
        wait_until(lambda: tracer_of(child) == 0)
        second = subprocess.Popen(
            ["strace", "-f", "-q", "-y", "-s", "64", "-o", trace,
             "-e", "trace=%s" % name, "-e", "signal=none", "-e", inject,
             "-p", str(child)], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: tracer_of(child) == second.pid)
        os.kill(child, signal.SIGCONT)
        deadline = time.monotonic() + 60
        while True:
            pid, status = os.waitpid(qfix, os.WNOHANG)
            if pid == qfix:
                break
            if time.monotonic() > deadline:
                os.killpg(first.pid, signal.SIGKILL)  # qfix and its children
                os.waitpid(qfix, 0)
                raise Hung("qfix with interpreter %d struck" % j)
            time.sleep(0.001)
        second.wait(timeout=20)
        with open(stdout_path, "rb") as f, open(stdout_path + ".err",
                                                "rb") as e:
            return os.waitstatus_to_exitcode(status), f.read(), e.read()
    finally:
        for p in (first, second):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()


def try_pass_killed(args, j, clean):
    try:
        return strike_pass_killed(args, j, clean)
    except (Hung, TimeoutError) as e:
        return j, ["hung: %s" % e]


def strike_pass_killed(args, j, clean):
    """qfix killed while its j-th interpreter child is held at its start,
    after it asked to die with qfix: the child must die with it, or it
    would go on to copy whatever the next run puts in the temporary file
    over this run's file. (qfix waits for a child that shares its memory
    inside clone, which returns once the child has ended, so a kill at its
    wait4 finds no copy running.)"""
    work = tempfile.mkdtemp(prefix="sweep-", dir=args.work)
    try:
        drive = os.path.join(work, "drive")
        outbox = make_drive(drive)
        first, qfix, child = hold_child(args, drive, j,
                                        os.path.join(work, "stdout"))
        problems = []
        try:
            os.kill(qfix, signal.SIGKILL)
            # The child, stopped, dies of its death signal; the sweep, the
            # subreaper, reaps it once qfix is gone.
            status = None
            deadline = time.monotonic() + 10
            while status is None and time.monotonic() < deadline:
                try:
                    pid, st = os.waitpid(child, os.WNOHANG)
                    if pid == child:
                        status = st
                except ChildProcessError:
                    pass  # not yet handed to the sweep
                time.sleep(0.001)
            if status is None:
                problems.append("interpreter %d outlived the kill of qfix" %
                                j)
                first.terminate()
                first.wait()
                os.kill(child, signal.SIGKILL)
                os.waitpid(child, 0)
            elif not os.WIFSIGNALED(status) or \
                    os.WTERMSIG(status) != signal.SIGKILL:
                problems.append("interpreter %d outlived the kill of qfix: "
                                "status %d" % (j, status))
        finally:
            if first.poll() is None:
                os.killpg(first.pid, signal.SIGKILL)
                first.wait()
        problems += check_files(outbox, True)
        dest = clean.child_dest.get(j)
        if dest:
            with open(os.path.join(outbox, dest), "rb") as f:
                if f.read() != FIXTURE[dest][0]:
                    problems.append("%s rewritten after qfix was killed" %
                                    dest)
        rc2, out2, _ = run([args.qfix], drive)
        if rc2 != 0 or not out2.endswith(COMPLETED):
            problems.append("follow-up run: rc %d output %r" % (rc2, out2[-90:]))
        problems += follow_up_problems(drive, outbox, False)
        return j, problems
    finally:
        shutil.rmtree(work, ignore_errors=True)


def try_interpreter_point(args, point, clean):
    """One fault in one interpreter child: the pass goes on unaware, the
    file keeps its old bytes or has its new ones, and the next run ends the
    job and clears what a killed copy left."""
    try:
        return strike_interpreter(args, point, clean)
    except (Hung, TimeoutError) as e:
        return point, ["hung: %s" % e]


def strike_interpreter(args, point, clean):
    j, name, k, fault = point
    work = tempfile.mkdtemp(prefix="sweep-", dir=args.work)
    try:
        drive = os.path.join(work, "drive")
        outbox = make_drive(drive)
        trace = os.path.join(work, "trace")
        rc, out, err = run_in_interpreter(args, drive, j, name + ",renameat",
                                     injection(name, k, fault), trace,
                                     os.path.join(work, "stdout"))
        calls = read_calls(trace)
        with open(trace, errors="replace") as f:
            # A call that a kill struck never returns: "= ?".
            struck = any("(INJECTED)" in line or "killed by SIGKILL" in line
                         or line.rstrip().endswith("= ?") for line in f)
        lying = fault == "short1"
        problems = [] if lying else check_files(outbox, fault == "KILL")
        if not struck:
            problems.append("the fault never struck the interpreter")
        # The file holds its new bytes exactly when the rename was made.
        dest = clean.child_dest.get(j)
        renamed = any(c[1] == "renameat" and c[3].endswith(") = 0")
                      for c in calls)
        if not lying and dest:
            with open(os.path.join(outbox, dest), "rb") as f:
                if f.read() != FIXTURE[dest][1 if renamed else 0]:
                    problems.append("%s does not hold its %s bytes after a "
                                    "copy %s" % (dest, "new" if renamed else
                                                 "old", "renamed" if renamed
                                                 else "not renamed"))
        # The child's own exit status: 0 only for a copy made, and the run's
        # exit status follows it.
        child_rc = exits(trace).get(calls[0][0] if calls else -1, -1)
        if child_rc == 0 and not renamed:
            problems.append("the interpreter exited 0 without a rename")
        if not out.endswith(COMPLETED) or rc != (0 if child_rc == 0 else 1):
            problems.append("interpreter fault (exit %d) not passed over as "
                            "it should: rc %d, output %r" % (child_rc, rc,
                                                             out[-80:]))
        elif rc == 1 and not said_why(err):
            problems.append("the copy failed, nothing on standard error")
        if lying and calls:
            problems += short_write_completed(calls, calls[0][0], out)
        rc2, out2, _ = run([args.qfix], drive)
        if rc2 != 0 or not out2.endswith(COMPLETED):
            problems.append("follow-up run: rc %d output %r" % (rc2, out2[-90:]))
        problems += follow_up_problems(drive, outbox, lying)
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
    """The clean traced run: every (call, invocation) pair of each process."""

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
        self.steps = Step(self.parent_calls, drive)
        self.pairs = {}  # (name, k) -> the roles that make that call
        counts = {}
        self.children = []
        self.child_triples = set()
        for pid, name, _, _ in self.calls:
            if pid != parent and pid not in self.children:
                self.children.append(pid)
            n = counts.setdefault((pid, name), 0) + 1
            counts[(pid, name)] = n
            role = "qfix" if pid == parent else "interpreter"
            if pid != parent and name not in UNTAMPERED:
                self.child_triples.add((self.children.index(pid), name, n))
            self.pairs.setdefault((name, n), set()).add(role)
        # The calls each interpreter child makes up to setting its signal
        # mask, where the interpreter sweep takes it over; the qfix sweep
        # strikes them.
        self.before_takeover = set()
        for j, pid in enumerate(self.children):
            seen = {}
            for cpid, name, _, _ in self.calls:
                if cpid != pid:
                    continue
                seen[name] = seen.get(name, 0) + 1
                self.before_takeover.add((j, name, seen[name]))
                if name == "rt_sigprocmask":
                    break
        # The file each interpreter child writes back.
        self.child_dest = {}
        for j, pid in enumerate(self.children):
            for cpid, name, args, _ in self.calls:
                if cpid == pid and name.startswith("rename"):
                    m = re.search(r'"([A-Z0-9]+\.TO)"\)', args)
                    self.child_dest[j] = m.group(1) if m else None
        self.process_pairs = sum(counts.values())
        self.child_pairs = sum(n for (pid, _), n in counts.items()
                               if pid != parent)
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
    if shutil.which("strace") is None or os.geteuid() != 0:
        print("fault sweep skipped: needs strace and root")
        return 77
    if args.work is None:
        args.work = tempfile.mkdtemp(prefix="qfix-sweep-")
    os.makedirs(args.work, exist_ok=True)
    # qfix outlives the strace that starts it in the interpreter sweep: its
    # exit status comes here.
    ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER

    clean = Clean(args)
    points = [(name, k, f) for (name, k) in sorted(clean.pairs)
              if name not in UNTAMPERED and (not args.only or name == args.only)
              for f in faults_for(name)]
    child_points = [(j, name, k, f) for (j, name, k) in
                    sorted(clean.child_triples)
                    if (j, name, k) not in clean.before_takeover and
                    (not args.only or name == args.only)
                    for f in faults_for(name)]
    print("clean run: %d calls in qfix and %d in its %d interpreter "
          "children; %d (call, invocation) pairs" % (
              clean.process_pairs - clean.child_pairs, clean.child_pairs,
              len(clean.children), len(clean.pairs)))

    failed = []
    child_hits = set()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for point, problems, _, c_hits in pool.map(
                lambda p: try_point(args, p, clean), points):
            child_hits |= c_hits
            if problems:
                failed.append((("qfix",) + point, problems))
        for point, problems in pool.map(
                lambda p: try_interpreter_point(args, p, clean), child_points):
            if problems:
                failed.append((("interpreter %d" % point[0],) + point[1:],
                               problems))
        for j, problems in pool.map(
                lambda j: try_pass_killed(args, j, clean),
                range(len(clean.children))):
            if problems:
                failed.append((("qfix killed, interpreter %d held" % j,
                                "start", 1, "KILL"), problems))
    for (who, name, k, fault), problems in sorted(failed):
        print("FAILED %s: %s #%d %s:" % (who, name, k, fault))
        for p in problems:
            print("    " + p)
    print("qfix sweep: %d points (each fault at each pair, striking every "
          "process that reaches it); the interpreter was struck at %d of its "
          "%d calls" % (len(points), len(clean.child_triples & child_hits),
                        len(clean.child_triples)))
    print("interpreter sweep: %d points (each fault at each call of one "
          "interpreter child alone)" % len(child_points))
    print("qfix killed while each of its %d interpreter children is held "
          "at its start: %d points" % (len(clean.children),
                                       len(clean.children)))
    tried = len(points) + len(child_points) + len(clean.children)
    print("fault sweep: %d points tried, %d held, %d failed" % (
        tried, tried - len(failed), len(failed)))
    shutil.rmtree(args.work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
