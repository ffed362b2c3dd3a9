"""The drive a Python test or tool runs qfix on, written from bytes.

make_drive(root, files) makes the directories a run works in under `root`
(VELDRANE, its OUTBOX and its TEMP, or as `layout` spells them) and writes
`files` (name: bytes) into the outbox; it returns the outbox's path.
run_qfix(cmd, drive) runs qfix once on such a drive. mount_fs(kind, where,
work) mounts a file system for one (needs root).
"""

import contextlib
import os
import subprocess

LAYOUT = ("VELDRANE", "OUTBOX", "TEMP")


def make_drive(root, files, layout=LAYOUT, lock=None):
    """`lock`, when given, is held across each file's write (a caller that
    starts processes from other threads keeps the write's descriptor out
    of them)."""
    top, box, temp = layout
    outbox = os.path.join(root, top, box)
    os.makedirs(outbox)
    os.makedirs(os.path.join(root, top, temp))
    for name, data in files.items():
        with lock or contextlib.nullcontext(), \
                open(os.path.join(outbox, name), "wb") as f:
            f.write(data)
    return outbox


def run_qfix(cmd, drive):
    """One run of `cmd` (qfix and its arguments, a list) with QFIX_DRIVE
    the drive and no COMSPEC, standard input empty and standard output
    dropped; returns its exit status and its standard error."""
    env = dict(os.environ)
    env.pop("COMSPEC", None)
    env["QFIX_DRIVE"] = drive
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       env=env, timeout=120)
    return p.returncode, p.stderr


def mount_fs(kind, where, work):
    """Makes the directory `where` and mounts there a tmpfs of 64 MiB, or
    (`kind` ext4, xfs, btrfs and the like) a new file system of that kind
    on a 320 MiB loop image in `work`. The caller unmounts it."""
    os.makedirs(where)
    if kind == "tmpfs":
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs",
                        where], check=True)
        return
    image = os.path.join(work, kind + ".img")
    with open(image, "wb") as f:
        f.truncate(320 << 20)
    subprocess.run(["mkfs." + kind, "-q", image] +
                   (["-F"] if kind == "ext4" else []), check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["mount", "-o", "loop", image, where], check=True)
