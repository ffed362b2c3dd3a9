#!/usr/bin/env python3
"""The interpreter's copy survives a power cut, not only a kill.

From the trace of a clean run, for each file written back: the last write
of the new file, its fsync, its close, the rename over the destination and
the fsync of the directory come in this order, with no write after the
fsync. A failed fsync or close of the new file is followed by neither a
rename nor another try: the new file is removed and the old content stays.
A copy killed before its rename leaves a hidden file with its process id;
the next copy into that directory removes it, and only such leftovers of
processes that are gone.
"""

import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sweep  # noqa: E402

NEW_FILE = re.compile(r"/\.qfix-copy\.\d+\.tmp>")


def fd_of(args):
    """The descriptor and its path at the start of a call's arguments."""
    m = re.match(r"(\d+)<([^>]*)>", args)
    return (m.group(1), m.group(2)) if m else (None, None)


def check_order(calls, pid, problems):
    """The write-back steps of the interpreter child `pid`, in order."""
    mine = [(i, c) for i, c in enumerate(calls) if c[0] == pid]
    new_fd = None
    steps = {}
    for i, (_, name, args, line) in mine:
        fd, path = fd_of(args)
        if name == "openat" and NEW_FILE.search(line) and "O_CREAT" in args:
            new_fd = re.search(r"= (\d+)<", line).group(1)
            new_path = re.search(r"= \d+<([^>]*)>", line).group(1)
        elif new_fd and name == "write" and fd == new_fd:
            steps["write"] = i
            if "fsync" in steps:
                problems.append("child %d writes after the sync" % pid)
        elif new_fd and name == "fsync" and fd == new_fd:
            steps.setdefault("fsync", i)
        elif new_fd and name == "close" and fd == new_fd and "close" not in steps:
            steps["close"] = i
        elif name in ("rename", "renameat", "renameat2"):
            steps["rename"] = i
        elif name == "fsync" and "rename" in steps and \
                path == os.path.dirname(new_path):
            steps["dirsync"] = i
    order = ["write", "fsync", "close", "rename", "dirsync"]
    missing = [s for s in order if s not in steps]
    if missing:
        problems.append("child %d: no %s in its copy" % (pid, ", ".join(missing)))
        return
    at = [steps[s] for s in order]
    if at != sorted(at):
        problems.append("child %d: copy steps out of order: %s" % (
            pid, ", ".join("%s@%d" % (s, steps[s]) for s in order)))


def failed_step(args, clean, name, k, what, problems):
    """Fails call `name` #k of the first interpreter child: neither a rename
    nor another sync or close of the new file follows, the new file is
    removed, the old content stays and the pass goes on."""
    work = tempfile.mkdtemp(prefix="order-", dir=args.work)
    drive = os.path.join(work, "drive")
    outbox = sweep.make_drive(drive)
    trace = os.path.join(work, "trace")
    rc, out, _ = sweep.run_in_interpreter(
        args, drive, 0, "%s,rename,renameat,renameat2,unlinkat,fsync,close" %
        name, "inject=%s:error=EIO:when=%d" % (name, k), trace,
        os.path.join(work, "stdout"))
    calls = sweep.read_calls(trace)
    failed = [i for i, c in enumerate(calls) if "(INJECTED)" in c[3]]
    if not failed:
        problems.append("%s: the fault did not strike" % what)
        return
    fd, _ = fd_of(calls[failed[0]][2])
    after = calls[failed[0] + 1:]
    for _, n, a, line in after:
        if n.startswith("rename"):
            problems.append("%s: renamed after the failure: %s" % (what, line))
        if n in ("fsync", "close") and fd_of(a)[0] == fd and \
                NEW_FILE.search(line) and not (n == "close" and
                                               "fsync" in what):
            problems.append("%s: tried again: %s" % (what, line))
    if not any(n == "unlinkat" and ".qfix-copy." in a for _, n, a, _ in after):
        problems.append("%s: the new file was not removed" % what)
    first = sorted(sweep.FIXTURE)[0]
    with open(os.path.join(outbox, first), "rb") as f:
        if f.read() != sweep.FIXTURE[first][0]:
            problems.append("%s: %s lost its old content" % (what, first))
    # The pass goes on; the run's exit status tells of the failed copy.
    if rc != 1 or not out.endswith(sweep.COMPLETED):
        problems.append("%s: the pass did not go on, exit status 1: rc %d" % (
            what, rc))
    extra = set(os.listdir(outbox)) - set(sweep.FIXTURE)
    if extra:
        problems.append("%s: left %r" % (what, sorted(extra)))


def leftovers(args, problems):
    """The last copy of a run is killed before its rename: its hidden file
    stays, and goes with the next copy into that directory; files of live
    processes and other hidden files stay."""
    work = tempfile.mkdtemp(prefix="order-", dir=args.work)
    drive = os.path.join(work, "drive")
    outbox = sweep.make_drive(drive)
    rc, _, _ = sweep.run_in_interpreter(
        args, drive, len(sweep.FIXTURE) - 1, "renameat",
        "inject=renameat:signal=KILL:when=1",
        os.path.join(work, "trace"), os.path.join(work, "stdout"))
    killed = [e for e in os.listdir(outbox) if sweep.LEFTOVER.match(e)]
    if len(killed) != 1:
        problems.append("a copy killed before its rename left %r" % killed)
    gone = subprocess.Popen(["true"])
    gone.wait()
    planted = {
        ".qfix-copy.%d.tmp" % gone.pid: False,        # its process is gone
        ".qfix-copy.%d.tmp" % os.getpid(): True,      # a live process
        ".qfix-copy.0%d.tmp" % gone.pid: True,        # not the pattern
        ".keep": True,                                # not the pattern
    }
    for name in planted:
        with open(os.path.join(outbox, name), "wb") as f:
            f.write(b"x")
    rc, out, _ = sweep.run([args.qfix], drive)
    left = set(os.listdir(outbox))
    for name in killed:
        if name in left:
            problems.append("the killed copy's %s stayed" % name)
    for name, stays in planted.items():
        if (name in left) != stays:
            problems.append("%s was %s" % (name, "removed" if stays else "kept"))
    for name, (_, new) in sweep.FIXTURE.items():
        with open(os.path.join(outbox, name), "rb") as f:
            if f.read() != new:
                problems.append("the next run left %s unfinished" % name)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: copy_order.py QFIX")

    class Args:
        pass
    args = Args()
    args.qfix = os.path.abspath(sys.argv[1])
    if sweep.shutil.which("strace") is None or os.geteuid() != 0:
        print("skipped: needs strace and root")
        return 77
    args.work = tempfile.mkdtemp(prefix="qfix-order-")
    sweep.ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    problems = []

    clean = sweep.Clean(args)
    if not clean.children:
        problems.append("no interpreter child in the clean run")
    for pid in clean.children:
        check_order(clean.calls, pid, problems)

    # The sync and the close of the new file, by their invocation in the
    # first child.
    first = clean.children[0]
    mine = [c for c in clean.calls if c[0] == first]
    for name in ("fsync", "close"):
        k = 0
        for _, n, a, line in mine:
            if n == name:
                k += 1
                if NEW_FILE.search(a.split(",")[0]):
                    break
        failed_step(args, clean, name, k, "failed %s of the new file" % name,
                    problems)
    leftovers(args, problems)

    sweep.shutil.rmtree(args.work, ignore_errors=True)
    for p in problems:
        print("FAILED: " + p)
    print("copy order: %d interpreter children checked, %d problems" % (
        len(clean.children), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
