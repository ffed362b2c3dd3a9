#!/usr/bin/env python3
"""A run stopped right after a copy put its new file in place, while a
writer that found the old file just before waits to append a line to it.

swap_signal_shim.so (LD_PRELOAD) starts the writer at the first such
rename and then sends qfix the signal. SIGKILL: the writer's line goes into
the old file, which the next run must bring back into the recipient file.
SIGTERM and SIGHUP: the file under way is finished, the writer's line
behind its new lines, and the run ends before the next file with status 5
and a line on standard error; the next run does the rest. No line is lost.

    swap_signals.py QFIX SHIM
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
import qfix_drive  # noqa: E402

STATUS_STOPPED = 5
LATE = b"late@writer.example"
FILES = {name: b"".join(b"u%d@%s.example (User %d)\r\n" % (n, name[:1].encode(), n)
                        for n in range(50))
         for name in ("A.TO", "B.TO")}


def addresses(data):
    return sorted(l.split(b" (")[0] for l in data.split(b"\r\n") if l)


def run(qfix, drive, env_extra):
    env = dict(os.environ)
    env.pop("COMSPEC", None)
    env["QFIX_DRIVE"] = drive
    env.update(env_extra)
    p = subprocess.run([qfix], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, timeout=60)
    return p.returncode, p.stderr


def one(qfix, shim, signal, work):
    problems = []
    drive = tempfile.mkdtemp(dir=work)
    outbox = qfix_drive.make_drive(drive, FILES)
    done = os.path.join(work, "writer.done." + signal)
    # A sanitizer build's runtime would refuse to start behind the shim.
    asan = os.environ.get("ASAN_OPTIONS", "")
    rc, err = run(qfix, drive, {
        "ASAN_OPTIONS": asan + (":" if asan else "") +
        "verify_asan_link_order=0",
        "LD_PRELOAD": shim, "SWAP_SIGNAL": signal,
        "SWAP_WRITER_LINE": LATE.decode() + "\r\n",
        "SWAP_WRITER_DONE": done})
    for _ in range(500):
        if os.path.exists(done):
            break
        time.sleep(0.01)
    else:
        problems.append("the writer did not write")
    # A run takes the leftovers changed before the clock tick it began in.
    time.sleep(0.05)
    rewritten = [n for n in FILES
                 if open(os.path.join(outbox, n), "rb").read() != FILES[n]]
    if signal == "KILL":
        if rc != -9:
            problems.append("status %d, not killed" % rc)
    else:
        if rc != STATUS_STOPPED or b"stopped by SIG" + signal.encode() not in err:
            problems.append("status %d, standard error %r" % (rc, err))
        if len(rewritten) != 1:
            problems.append("rewritten by the stopped run: %r" % rewritten)
    rc2, err2 = run(qfix, drive, {})
    if rc2 != 0 or err2:
        problems.append("the next run: status %d, %r" % (rc2, err2))
    have = b"".join(open(os.path.join(outbox, n), "rb").read() for n in FILES)
    want = sorted(addresses(b"".join(FILES.values())) + [LATE])
    if addresses(have) != want:
        problems.append("lines lost or doubled: %d of %d, the writer's %s" %
                        (len(addresses(have)), len(want),
                         "kept" if LATE in have else "lost"))
    if b"(" in have.replace(LATE, b""):
        problems.append("not every file rewritten")
    left = sorted(set(os.listdir(outbox)) - set(FILES))
    if left:
        problems.append("left in the outbox: %r" % left)
    shutil.rmtree(drive)
    return problems


def preload(qfix, shim):
    """The shim for LD_PRELOAD, behind the sanitizer runtime when qfix is
    built with one: that runtime must be the first library loaded."""
    libs = subprocess.run(["ldd", qfix], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout
    for line in libs.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0].startswith("libasan.") and \
                parts[1] == "=>":
            return parts[2] + " " + shim
    return shim


def main():
    qfix = sys.argv[1]
    shim = preload(qfix, os.path.abspath(sys.argv[2]))
    work = tempfile.mkdtemp(prefix="qfix-swap-")
    failed = False
    for signal in ("KILL", "TERM", "HUP"):
        problems = one(qfix, shim, signal, work)
        for p in problems:
            print("SIG%s: %s" % (signal, p))
        print("SIG%s: %s" % (signal, "FAILED" if problems else "ok"))
        failed |= bool(problems)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
