#!/usr/bin/env python3
"""A real full disk: the drive on a tiny tmpfs in a private mount namespace.

1. No room for the temporary file: the run ends with "Disk full" and a
   non-zero exit status; every recipient file keeps its old bytes.
2. Room for the temporary file but not for the copy beside the recipient
   file: the pass goes on as before and prints "Message processing
   completed", but exits 1 and names each file it could not rewrite on
   standard error; the recipient file keeps its old bytes and no partial
   file is left.
After each, with room again, a clean run finishes the job.
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
import qfix_drive  # noqa: E402

PAGE = os.sysconf("SC_PAGE_SIZE")
LINE = b"rcpt@example.org (" + b"N" * 20000 + b")"
OLD = LINE + b"\r\n"
NEW = b"rcpt@example.org\r\n"
LONG_NEW = b"x" * 12000 + b"\r\n"  # a rewrite that keeps its size
LONG_OLD = b"x" * 12000 + b" ()\r\n"
COMPLETED = b"Message processing completed\r\n"
DISK_FULL = re.compile(rb"\r\nDisk full in module QFIX     at address "
                       rb"[0-9A-F]{4}:[0-9A-F]{4}\r\n\Z")


def run(qfix, drive):
    env = dict(os.environ)
    env.pop("COMSPEC", None)
    env["QFIX_DRIVE"] = drive
    p = subprocess.run([qfix], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, timeout=60)
    return p.returncode, p.stdout, p.stderr


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def leave_free(mount, pages):
    """Fills the file system but for `pages` pages; returns the filler."""
    filler = os.path.join(mount, "filler")
    with open(filler, "wb") as f:
        f.write(b"\0" * (free_bytes(mount) - pages * PAGE))
    if free_bytes(mount) != pages * PAGE:
        sys.exit("could not leave %d pages free" % pages)
    return filler


def scenario(qfix, mount, name, old, new, pages, expect_report, problems):
    drive = os.path.join(mount, name)
    outbox = qfix_drive.make_drive(drive, {"A.TO": old, "B.TO": old},
                                   ("veldrane", "outbox", "temp"))
    filler = leave_free(mount, pages)
    rc, out, err = run(qfix, drive)
    if expect_report:
        if not (DISK_FULL.search(out) and rc != 0):
            problems.append("%s: expected the Disk full report, got rc %d "
                            "output %r" % (name, rc, out[-120:]))
        # The host side of it on standard error: the file, where it is, why.
        said = (b"qfix: \\veldrane\\temp\\TEMPXR.to: " + drive.encode() +
                b"/veldrane/temp/TEMPXR.TO: No space left on device\n")
        if err != said:
            problems.append("%s: expected %r on standard error, got %r" %
                            (name, said, err))
    else:
        if rc != 2 or not out.endswith(COMPLETED):
            problems.append("%s: expected completion with exit status 2, got "
                            "rc %d output %r" % (name, rc, out[-120:]))
        for entry in ("A.TO", "B.TO"):
            line = ("qfix: \\VELDRANE\\OUTBOX\\%s: %s: not rewritten: "
                    "cannot write the new file: No space left on device\n" % (
                        entry, os.path.join(outbox, entry))).encode()
            if line not in err:
                problems.append("%s: standard error does not name %s: %r" % (
                    name, entry, err))
        if err.count(b"\n") != 2:
            problems.append("%s: standard error: %r" % (name, err))
    for entry in ("A.TO", "B.TO"):
        with open(os.path.join(outbox, entry), "rb") as f:
            if f.read() != old:
                problems.append("%s: %s lost its old bytes" % (name, entry))
    extra = set(os.listdir(outbox)) - {"A.TO", "B.TO"}
    if extra:
        problems.append("%s: left %r in the outbox" % (name, sorted(extra)))
    os.unlink(filler)
    rc, out, _ = run(qfix, drive)
    if rc != 0 or not out.endswith(COMPLETED):
        problems.append("%s: the run with room again failed: rc %d" %
                        (name, rc))
    for entry in ("A.TO", "B.TO"):
        with open(os.path.join(outbox, entry), "rb") as f:
            if f.read() != new:
                problems.append("%s: %s not rewritten with room again" %
                                (name, entry))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: full_disk.py QFIX")
    qfix = os.path.abspath(sys.argv[1])
    if os.environ.get("QFIX_FULL_DISK_NS") != "1":
        if os.geteuid() != 0 or subprocess.run(
                ["unshare", "-m", "true"], stderr=subprocess.DEVNULL
                ).returncode != 0:
            print("SKIPPED: needs root: a private mount namespace for its"
                  " tiny tmpfs")
            return 77
        env = dict(os.environ, QFIX_FULL_DISK_NS="1")
        return subprocess.run(["unshare", "-m", "--propagation", "private",
                               sys.executable, os.path.abspath(__file__),
                               qfix], env=env).returncode

    mount = tempfile.mkdtemp(prefix="qfix-full-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs",
                    mount], check=True)
    problems = []
    # The new content takes 1 page, the temporary file too: no page left
    # for it.
    scenario(qfix, mount, "temp", OLD, NEW, 0, True, problems)
    # The new content takes 3 pages: the temporary file fits in 4, the new
    # file beside the recipient file does not.
    scenario(qfix, mount, "copy", LONG_OLD, LONG_NEW, 4, False, problems)
    subprocess.run(["umount", mount])
    os.rmdir(mount)
    for p in problems:
        print("FAILED: " + p)
    print("full disk: 2 cases, %d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
