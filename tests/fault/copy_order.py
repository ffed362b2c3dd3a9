#!/usr/bin/env python3
"""The interpreter's copy survives a power cut, not only a kill.

From the trace of a clean run, for each file written back: the last write
of the new file, its fsync, its close, the rename over the destination and
the fsync of the directory come in this order, with no write after the
fsync. A failed fsync or close of the new file is followed by neither a
rename nor another try: the new file is removed and the old content stays.
A copy killed before its rename leaves its hidden new file and the old
file's hidden second name; the next run removes both, and no other hidden
file.
"""

import os
import re
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sweep  # noqa: E402

NEW_FILE = re.compile(r"/\.qfix-copy\.[0-9a-f]{16}>")


def fd_of(args):
    """The descriptor and its path at the start of a call's arguments."""
    m = re.match(r"(\d+)<([^>]*)>", args)
    return (m.group(1), m.group(2)) if m else (None, None)


def copies(calls):
    """The calls of each copy the run made: from the create of its new file
    to the sync of the directory after its rename."""
    found = []
    mine = None
    for i, (_, name, args, line) in enumerate(calls):
        if name in sweep.OPENS and NEW_FILE.search(line) and "O_CREAT" in args:
            mine = []
            found.append(mine)
        if mine is not None:
            mine.append((i, calls[i]))
            if name == "fsync" and any(n.startswith("rename")
                                       for _, (_, n, _, _) in mine):
                mine = None
    return found


def check_order(copy, j, problems):
    """The write-back steps of copy `j`, in order."""
    new_fd = None
    steps = {}
    for i, (_, name, args, line) in copy:
        fd, path = fd_of(args)
        if name in sweep.OPENS and NEW_FILE.search(line) and "O_CREAT" in args:
            new_fd = re.search(r"= (\d+)<", line).group(1)
            new_path = re.search(r"= \d+<([^>]*)>", line).group(1)
        elif new_fd and name == "write" and NEW_FILE.search(args):
            steps["write"] = i
            if "fsync" in steps:
                problems.append("copy %d writes after the sync" % j)
        elif new_fd and name == "fsync" and NEW_FILE.search(args):
            steps.setdefault("fsync", i)
        elif new_fd and name == "close" and NEW_FILE.search(args) and \
                "close" not in steps:
            steps["close"] = i
        elif name in ("rename", "renameat", "renameat2"):
            steps["rename"] = i
        elif name == "fsync" and "rename" in steps and \
                path == os.path.dirname(new_path):
            steps["dirsync"] = i
    order = ["write", "fsync", "close", "rename", "dirsync"]
    missing = [s for s in order if s not in steps]
    if missing:
        problems.append("copy %d: no %s" % (j, ", ".join(missing)))
        return
    at = [steps[s] for s in order]
    if at != sorted(at):
        problems.append("copy %d: steps out of order: %s" % (
            j, ", ".join("%s@%d" % (s, steps[s]) for s in order)))


def traced_run(args, drive, inject, trace):
    """qfix on `drive` under strace with the tampering `inject`."""
    extra = ["-e", "trace=%s" % ",".join(sorted(TRACED | {
        inject.split("=")[1].split(":")[0]})), "-e", "signal=none",
        "-e", inject]
    return sweep.run(sweep.strace_cmd(args.qfix, trace, extra), drive)


TRACED = {"rename", "renameat", "renameat2", "unlinkat", "fsync", "close",
          "openat"}


def failed_step(args, name, k, what, problems):
    """Fails qfix's call `name` #k, in its first copy: neither a rename nor
    another sync or close of the new file follows, the new file is removed,
    the old content stays and the pass goes on."""
    work = tempfile.mkdtemp(prefix="order-", dir=args.work)
    drive = os.path.join(work, "drive")
    outbox = sweep.make_drive(drive)
    trace = os.path.join(work, "trace")
    rc, out, _ = traced_run(args, drive, "inject=%s:error=EIO:when=%d" % (
        name, k), trace)
    calls = sweep.read_calls(trace)
    failed = [i for i, c in enumerate(calls) if "(INJECTED)" in c[3]]
    if not failed:
        problems.append("%s: the fault did not strike" % what)
        return
    fd, _ = fd_of(calls[failed[0]][2])
    after = calls[failed[0] + 1:]
    # The rest of the first copy: up to the next copy's new file.
    for n, (_, call, a, line) in enumerate(after):
        if call in sweep.OPENS and NEW_FILE.search(line):
            after = after[:n]
            break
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
    if rc != sweep.COPY_FAILED_STATUS or not out.endswith(sweep.COMPLETED):
        problems.append("%s: the pass did not go on, exit status %d: rc %d" % (
            what, sweep.COPY_FAILED_STATUS, rc))
    extra = set(os.listdir(outbox)) - set(sweep.FIXTURE)
    if extra:
        problems.append("%s: left %r" % (what, sorted(extra)))


def leftovers(args, clean, problems):
    """The last copy of a run is killed before its rename: its hidden new
    file and the old file's second name stay, and go with the next run;
    other hidden files stay."""
    work = tempfile.mkdtemp(prefix="order-", dir=args.work)
    drive = os.path.join(work, "drive")
    outbox = sweep.make_drive(drive)
    renames = [n for _, n, _, _ in clean.calls if n.startswith("rename")]
    traced_run(args, drive, "inject=%s:signal=KILL:when=%d" % (
        renames[-1], renames.count(renames[-1])), os.path.join(work, "trace"))
    killed = [e for e in os.listdir(outbox) if sweep.LEFTOVER.match(e)]
    if sorted(e.startswith(".qfix-old.") for e in killed) != [False, True]:
        problems.append("a copy killed before its rename left %r" % killed)
    with open(os.path.join(outbox, ".keep"), "wb") as f:
        f.write(b"x")
    # Only leftovers stamped before a run began go (one of the same clock
    # tick may be another run's copy under way): the next run starts later.
    time.sleep(0.1)
    sweep.run([args.qfix], drive)
    left = set(os.listdir(outbox))
    for name in killed:
        if name in left:
            problems.append("the killed copy's %s stayed" % name)
    if ".keep" not in left:
        problems.append("another hidden file was removed")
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
    if sweep.shutil.which("strace") is None:
        print("SKIPPED: needs strace")
        return 77
    args.work = tempfile.mkdtemp(prefix="qfix-order-")
    problems = []

    clean = sweep.Clean(args)
    made = copies(clean.calls)
    if len(made) != len(sweep.FIXTURE):
        problems.append("%d copies in the clean run" % len(made))
    for j, copy in enumerate(made):
        check_order(copy, j, problems)

    # The sync and the close of the first copy's new file, by their
    # invocation in qfix.
    for name in ("fsync", "close"):
        k = 0
        for _, n, a, line in clean.calls:
            if n == name:
                k += 1
                if NEW_FILE.search(a.split(",")[0]):
                    break
        failed_step(args, name, k, "failed %s of the new file" % name,
                    problems)
    leftovers(args, clean, problems)

    sweep.shutil.rmtree(args.work, ignore_errors=True)
    for p in problems:
        print("FAILED: " + p)
    print("copy order: %d copies checked, %d problems" % (
        len(made), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
