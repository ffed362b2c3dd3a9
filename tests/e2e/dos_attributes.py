#!/usr/bin/env python3
"""The DOS attributes Samba stores in user.DOSATTRIB, as the run honours
them: a read-only file is listed but not rewritten (a line, exit status 2),
a hidden or system file or directory is not listed, a value in no known
form counts as none (a line), and a file that is rewritten keeps its value.
Written here with os.setxattr, in the forms Samba 4.17 writes (version 5)
and reads (version 3, the older hex text); tests/e2e/samba_share.py has a
real client set them. Skipped where the file system keeps no user.*
attributes.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
import qfix_drive  # noqa: E402

BEFORE = b"addr (Full Name)\r\n"
AFTER = b"addr\r\n"
LEFT = 2
NAME = "user.DOSATTRIB"


def v5(attributes, valid=0x11):
    return (b"\0\0\5\0\5\0\0\0" + valid.to_bytes(4, "little") +
            attributes.to_bytes(4, "little") + bytes.fromhex("df1f0766df9add01"))


def v3(attributes):
    text = b"0x%x\0" % attributes
    record = text + b"\0" * (len(text) % 2) + b"\3\0\3\0"
    record += b"\0" * (-len(record) % 4)
    return (record + b"\x11\0\0\0" + attributes.to_bytes(4, "little") +
            b"\0" * 36)


READ_ONLY = b"not rewritten: read-only (its DOS attributes, as Samba stores " \
            b"them, say so)"
UNKNOWN = b"its DOS attributes (user.DOSATTRIB) are in no form known; " \
          b"taken as none"

# name, value of user.DOSATTRIB (None: none), listed, rewritten, line
CASES = [
    ("PLAIN.TO", None, True, True, None),
    ("ARCHIVE.TO", v5(0x20), True, True, None),
    ("NOTVALID.TO", v5(0x27, valid=0x10), True, True, None),
    ("RO.TO", v5(0x21), True, False, READ_ONLY),
    ("RO3.TO", v3(0x01), True, False, READ_ONLY),
    ("ROHEX.TO", b"0x21\0", True, False, READ_ONLY),
    ("HIDDEN.TO", v5(0x22), False, False, None),
    ("SYSTEM.TO", v5(0x24), False, False, None),
    ("HIDHEX.TO", b"0x2", False, False, None),
    ("ALL.TO", v5(0x27), False, False, None),
    ("GARBAGE.TO", b"read-only", True, True, UNKNOWN),
    ("CUT.TO", v5(0x21)[:-1], True, True, UNKNOWN),
]


def supports_user_attributes(directory):
    probe = os.path.join(directory, "probe")
    open(probe, "wb").close()
    try:
        os.setxattr(probe, "user.probe", b"1")
        return True
    except OSError:
        return False
    finally:
        os.unlink(probe)


def run(qfix, drive):
    env = dict(os.environ)
    env.pop("COMSPEC", None)
    env["QFIX_DRIVE"] = drive
    return subprocess.run([qfix], stdin=subprocess.DEVNULL,
                          capture_output=True, env=env, timeout=60)


def stored(path):
    try:
        return os.getxattr(path, NAME)
    except OSError:
        return None


def check(outbox, p):
    problems = []
    if p.returncode != LEFT:
        problems.append("exit status %d, not %d" % (p.returncode, LEFT))
    # The name echoes: the lines that are neither a line's log nor the end.
    listed = [line.rstrip(b" ").decode() for line in p.stdout.split(b"\r\n")
              if line and not line.startswith(b"Old RCPT-TO: ") and
              line != b"Message processing completed"]
    errors = p.stderr.splitlines()
    for name, value, is_listed, rewritten, said in CASES:
        path = os.path.join(outbox, name)
        with open(path, "rb") as f:
            data = f.read()
        if (name in listed) != is_listed:
            problems.append("%s listed: %s" % (name, name in listed))
        if data != (AFTER if rewritten else BEFORE):
            problems.append("%s holds %r" % (name, data))
        mine = [e for e in errors if ("/" + name + ":").encode() in e]
        if said is None and mine:
            problems.append("%s: unexpected line %r" % (name, mine))
        if said is not None and not any(said in e for e in mine):
            problems.append("%s: no line %r in %r" % (name, said, mine))
        if value is not None and stored(path) != value:
            problems.append("%s lost its %s" % (name, NAME))
    if "HIDDIR.TO" in listed:
        problems.append("the hidden directory was listed")
    return problems


def read_only_temporary_file(qfix, work):
    """A temporary file read-only by its stored attributes is refused as
    one without its owner write bit is: the report, nothing rewritten."""
    drive = os.path.join(work, "temp")
    outbox = qfix_drive.make_drive(drive, {"A.TO": BEFORE})
    temp = os.path.join(drive, "VELDRANE", "TEMP", "TEMPXR.TO")
    open(temp, "wb").close()
    os.setxattr(temp, NAME, v5(0x21))
    p = run(qfix, drive)
    problems = []
    if p.returncode != 1 or b"Path/File access error" not in p.stdout:
        problems.append("read-only temporary file: %d %r" %
                        (p.returncode, p.stdout))
    if READ_ONLY.split(b": ", 1)[1] not in p.stderr:
        problems.append("read-only temporary file: %r" % p.stderr)
    with open(os.path.join(outbox, "A.TO"), "rb") as f:
        if f.read() != BEFORE:
            problems.append("read-only temporary file: A.TO rewritten")
    return problems


def main():
    work = tempfile.mkdtemp(prefix="qfix-dosattr-")
    try:
        if not supports_user_attributes(work):
            print("SKIPPED: %s keeps no user.* extended attributes" % work)
            return 77
        drive = os.path.join(work, "drive")
        outbox = qfix_drive.make_drive(
            drive, {name: BEFORE for name, *_ in CASES})
        for name, value, *_ in CASES:
            if value is not None:
                os.setxattr(os.path.join(outbox, name), NAME, value)
        # A directory the pass would list (and fail to open) but for its
        # hidden bit.
        os.mkdir(os.path.join(outbox, "HIDDIR.TO"))
        os.setxattr(os.path.join(outbox, "HIDDIR.TO"), NAME, v5(0x12))
        problems = []
        # The second run finds the same: nothing it may rewrite is left.
        for n in (1, 2):
            p = run(sys.argv[1], drive)
            problems += ["run %d: %s" % (n, x) for x in check(outbox, p)]
        problems += read_only_temporary_file(sys.argv[1], work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for x in problems:
        print("FAILED " + x)
    print("%d cases, %d problems" % (len(CASES), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
