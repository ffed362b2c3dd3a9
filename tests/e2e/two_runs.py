#!/usr/bin/env python3
"""Two runs of qfix at once on one drive, as real processes.

1. Both started together, many times, on an outbox big enough that the
   runs overlap: one run does the whole pass, the other ends at once with
   "Permission denied" and nothing else on standard output, exit status 75,
   one line on standard error; every recipient file ends processed exactly
   once, never mixed with another's lines; nothing new in the outbox or the
   temporary directory. (When one run ended before the other began, both
   go through and every file is processed twice; too few overlapping tries
   fail the test.)
2. qfix killed (SIGKILL) while its COMSPEC program runs: a new run is
   refused as long as that program lives, and goes through once it ended.
3. qfix killed in the middle of a run with the built-in copy: the hold goes
   with it and its copy, and a new run goes through.
4. A COMSPEC program that leaves a child behind, which keeps what it
   inherited: the run that ended gave its hold back, and the next run goes
   through while that child lives.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
import qfix_drive  # noqa: E402

FILES = 40
LINES = 300
REFUSED = re.compile(rb"\r\nPermission denied in module QFIX     at address "
                     rb"[0-9A-F]{4}:[0-9A-F]{4}\r\n\Z")
COMPLETED = b"Message processing completed\r\n"


def line(f, n):
    # Not the same after a second rewrite: "u@h (N) x (y) z" becomes
    # "u@hx (y) z", then "u@hxz"; every line names its file and number.
    return b"u%d.%d@h (Name %d) x (y) z" % (f, n, n)


def once(f, n):
    return b"u%d.%d@hx (y) z" % (f, n)


def twice(f, n):
    return b"u%d.%d@hxz" % (f, n)


def content(f, form):
    return b"".join(form(f, n) + b"\r\n" for n in range(LINES))


def make_drive(root):
    return qfix_drive.make_drive(
        root, {"F%d.TO" % f: content(f, line) for f in range(FILES)})


def env_for(drive, comspec=None):
    env = dict(os.environ, QFIX_DRIVE=drive)
    env.pop("COMSPEC", None)
    if comspec:
        env["COMSPEC"] = comspec
    return env


def start_together(qfix, drive, count):
    """Starts `count` runs that exec qfix at the same moment: each child
    waits on a pipe, which the parent closes once all are forked."""
    gate_r, gate_w = os.pipe()
    procs = []
    for _ in range(count):
        procs.append(subprocess.Popen(
            [sys.executable, "-c",
             "import os,sys; os.read(%d, 1); os.execv(sys.argv[1], sys.argv[1:])"
             % gate_r, qfix], pass_fds=(gate_r,), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=env_for(drive)))
    os.close(gate_r)
    time.sleep(0.05)  # every child is waiting on the gate
    os.close(gate_w)
    return [(p,) + p.communicate(timeout=120) for p in procs]


def together(qfix, work, tries, problems):
    overlapped = 0
    for t in range(tries):
        drive = os.path.join(work, "together%d" % t)
        outbox = make_drive(drive)
        runs = start_together(qfix, drive, 2)
        done = [r for r in runs if r[0].returncode == 0]
        refused = [r for r in runs if r[0].returncode != 0]
        tag = "try %d" % t
        for p, out, err in refused:
            if p.returncode != 75 or not REFUSED.fullmatch(out):
                problems.append("%s: the other run: rc %d output %r" % (
                    tag, p.returncode, out[:200]))
            if err.count(b"\n") != 1 or b"another run holds it" not in err:
                problems.append("%s: the other run's standard error: %r" % (
                    tag, err))
        for p, out, err in done:
            if not out.endswith(COMPLETED) or err:
                problems.append("%s: a run exited 0 with output %r, error "
                                "%r" % (tag, out[-80:], err))
        if len(done) == 1:
            overlapped += 1
            want = once
        elif len(done) == 2:
            want = twice  # one after the other: both went through
        else:
            problems.append("%s: no run went through" % tag)
            continue
        for f in range(FILES):
            with open(os.path.join(outbox, "F%d.TO" % f), "rb") as got:
                data = got.read()
            if data != content(f, want):
                problems.append("%s: F%d.TO holds %d bytes, not its lines "
                                "rewritten %s" % (tag, f, len(data),
                                                  want.__name__))
        extra = sorted(set(os.listdir(outbox)) -
                       {"F%d.TO" % f for f in range(FILES)})
        extra += os.listdir(os.path.join(drive, "VELDRANE", "TEMP"))
        if extra:
            problems.append("%s: left %r" % (tag, extra))
        shutil.rmtree(drive)
    if overlapped < tries // 2:
        problems.append("only %d of %d tries overlapped" % (overlapped, tries))
    return overlapped


def run(qfix, drive, comspec=None):
    p = subprocess.run([qfix], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env_for(drive, comspec),
                       timeout=60)
    return p.returncode, p.stdout, p.stderr


def wait_for(path, seconds=10):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def killed_with_its_program(qfix, work, problems):
    drive = os.path.join(work, "comspec")
    outbox = make_drive(drive)
    started = os.path.join(work, "program.pid")
    program = os.path.join(work, "slow-copy")
    with open(program, "w") as f:
        f.write("#!/bin/sh\necho $$ >%s.new && mv %s.new %s\nsleep 2\n" % (
            started, started, started))
    os.chmod(program, 0o755)
    p = subprocess.Popen([qfix], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env=env_for(drive, program))
    if not wait_for(started):
        problems.append("kill: the COMSPEC program never started")
        p.kill()
        return
    p.kill()
    p.wait()
    with open(started) as f:
        pid = int(f.read())
    rc, out, err = run(qfix, drive)
    if rc != 75 or not REFUSED.fullmatch(out) or b"another run holds it" \
            not in err:
        problems.append("kill: a run while the program lives: rc %d output "
                        "%r error %r" % (rc, out[:120], err))
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        problems.append("kill: the program ended before the check; make it "
                        "sleep longer")
    deadline = time.monotonic() + 10
    while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    rc, out, err = run(qfix, drive)
    if rc != 0 or not out.endswith(COMPLETED):
        problems.append("kill: the run after the program ended: rc %d "
                        "output %r error %r" % (rc, out[-80:], err))
    for f in range(FILES):
        with open(os.path.join(outbox, "F%d.TO" % f), "rb") as got:
            if got.read() != content(f, once):
                problems.append("kill: F%d.TO not processed exactly once" % f)


def program_leaves_a_child(qfix, work, problems):
    drive = os.path.join(work, "child")
    make_drive(drive)
    started = os.path.join(work, "child.pid")
    program = os.path.join(work, "leaves-a-child")
    # The child keeps every descriptor the program inherited but the
    # standard ones, which would hold this test's pipes open.
    with open(program, "w") as f:
        f.write("#!/bin/sh\nsleep 3 </dev/null >/dev/null 2>&1 &\n"
                "echo $! >%s.new && mv %s.new %s\n" % (started, started,
                                                        started))
    os.chmod(program, 0o755)
    rc, out, err = run(qfix, drive, program)
    if rc != 0 or not out.endswith(COMPLETED):
        problems.append("child: the run with the program: rc %d output %r "
                        "error %r" % (rc, out[-80:], err))
    if not wait_for(started):
        problems.append("child: the COMSPEC program never ran")
        return
    with open(started) as f:
        pid = int(f.read())
    rc, out, err = run(qfix, drive)
    if rc != 0 or not out.endswith(COMPLETED):
        problems.append("child: the next run while the child lives: rc %d "
                        "output %r error %r" % (rc, out[-80:], err))
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        problems.append("child: the child ended before the check; make it "
                        "sleep longer")
    else:
        os.kill(pid, signal.SIGKILL)


def killed_mid_run(qfix, work, problems):
    drive = os.path.join(work, "builtin")
    make_drive(drive)
    p = subprocess.Popen([qfix], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env=env_for(drive))
    time.sleep(0.1)
    p.kill()
    p.wait()
    # The copy dies with qfix, but not in the same instant.
    deadline = time.monotonic() + 5
    while True:
        rc, out, err = run(qfix, drive)
        if rc == 0 or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    if rc != 0 or not out.endswith(COMPLETED):
        problems.append("killed mid-run: the next run: rc %d output %r "
                        "error %r" % (rc, out[-80:], err))


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: two_runs.py QFIX [TRIES]")
    qfix = os.path.abspath(sys.argv[1])
    tries = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    work = tempfile.mkdtemp(prefix="qfix-two-runs-")
    problems = []
    try:
        overlapped = together(qfix, work, tries, problems)
        killed_with_its_program(qfix, work, problems)
        killed_mid_run(qfix, work, problems)
        program_leaves_a_child(qfix, work, problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for p in problems[:40]:
        print("FAILED: " + p)
    print("two runs: %d tries, %d overlapped; %d problems" % (
        tries, overlapped, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
