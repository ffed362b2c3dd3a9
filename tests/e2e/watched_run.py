#!/usr/bin/env python3
"""A run whose open files another process looks at, as a monitor, lsof or
a debugger does through /proc/PID/fd and /proc/PID/fdinfo: each such look
holds the open file for an instant. The run must not take that for a lock
of another program: every run completes and every recipient file is
rewritten.

Usage: watched_run.py QFIX
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
import qfix_drive  # noqa: E402

FILES = 20
LINES = 200
RUNS = 5
COMPLETED = b"Message processing completed\r\n"


def old(f):
    return b"".join(b"u%d.%d@h (Name %d)\r\n" % (f, n, n) for n in range(LINES))


def new(f):
    return b"".join(b"u%d.%d@h\r\n" % (f, n) for n in range(LINES))


def watch(pid, stop):
    """Reads the run's fdinfo entries without pause until `stop` is set."""
    while not stop.is_set():
        for fd in range(3, 10):
            try:
                with open("/proc/%d/fdinfo/%d" % (pid, fd), "rb") as f:
                    f.read()
                os.readlink("/proc/%d/fd/%d" % (pid, fd))
            except OSError:
                pass


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: watched_run.py QFIX")
    qfix = os.path.abspath(sys.argv[1])
    if not os.path.isdir("/proc/self/fdinfo"):
        print("SKIPPED: no /proc/PID/fdinfo")
        return 77
    work = tempfile.mkdtemp(prefix="qfix-watched-")
    problems = []
    try:
        outbox = qfix_drive.make_drive(work, {})
        env = dict(os.environ, QFIX_DRIVE=work)
        env.pop("COMSPEC", None)
        for run in range(RUNS):
            for f in range(FILES):
                with open(os.path.join(outbox, "F%d.TO" % f), "wb") as out:
                    out.write(old(f))
            p = subprocess.Popen([qfix], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            stop = threading.Event()
            watcher = threading.Thread(target=watch, args=(p.pid, stop))
            watcher.start()
            out, err = p.communicate()
            stop.set()
            watcher.join()
            if p.returncode != 0 or not out.endswith(COMPLETED) or err:
                problems.append("run %d: exit %d, %r | %r" %
                                (run, p.returncode, out[-90:], err))
            for f in range(FILES):
                with open(os.path.join(outbox, "F%d.TO" % f), "rb") as got:
                    if got.read() != new(f):
                        problems.append("run %d: F%d.TO not rewritten" %
                                        (run, f))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("FAIL: " + p)
    if problems:
        return 1
    print("%d watched runs completed" % RUNS)
    return 0


if __name__ == "__main__":
    sys.exit(main())
