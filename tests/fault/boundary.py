#!/usr/bin/env python3
"""The drive is a boundary: a symbolic link swapped in mid-run is never
followed.

The command interpreter (COMSPEC names a script) makes the first file's
copy and then, as another program might, renames a directory of the drive
away and puts a symbolic link to a directory outside the drive in its
place: at VELDRANE, at VELDRANE/TEMP and at VELDRANE/OUTBOX. The outside
directory holds what the drive held (a temporary directory and an outbox
with the same files), so that a run following the link would go on there.
Each swap is tried on a drive spelt in upper case, where qfix reopens the
temporary file by its remembered host path, and on one spelt in lower case.

After each run: nothing outside the drive was created, changed or removed;
the first file holds its new bytes and the other one its old bytes; the
run ended, at the step that first meets the link, with the report the
error tables give for that step when a directory on its path is missing,
and exit status 1.
"""

import os
import subprocess
import sys
import tempfile

from mid_run import (FILES, log_of, make_drive, read, report, turns,
                     write_interpreter)

# "copy SOURCE DESTINATION>nul" made with cp, then the swap the script's
# name asks for, once.
INTERPRETER = r"""#!/bin/sh
[ "$1" = /C ] || exit 1
name=${2##*\\}
name=${name%%>nul}
top=$QFIX_DRIVE/$LAYOUT_TOP
cp "$top/$LAYOUT_TEMP/TEMPXR.TO" "$top/$LAYOUT_OUTBOX/$name" || exit 1
[ -e "$QFIX_DRIVE/swapped" ] && exit 0
: > "$QFIX_DRIVE/swapped"
case $0 in
  *at-top) mv "$top" "$QFIX_DRIVE/moved"; ln -s "$OUTSIDE" "$top" ;;
  *at-temp) mv "$top/$LAYOUT_TEMP" "$top/moved"
            ln -s "$OUTSIDE/$LAYOUT_TEMP" "$top/$LAYOUT_TEMP" ;;
  *at-outbox) mv "$top/$LAYOUT_OUTBOX" "$top/moved"
              ln -s "$OUTSIDE/$LAYOUT_OUTBOX" "$top/$LAYOUT_OUTBOX" ;;
esac
"""

LAYOUTS = {
    "upper": ("VELDRANE", "OUTBOX", "TEMP"),
    "lower": ("veldrane", "outbox", "temp"),
}


def snapshot(root):
    """Every entry under `root` with its kind and bytes."""
    seen = {}
    for where, dirs, files in os.walk(root):
        for d in dirs:
            seen[os.path.relpath(os.path.join(where, d), root)] = "dir"
        for f in files:
            path = os.path.join(where, f)
            with open(path, "rb") as h:
                seen[os.path.relpath(path, root)] = h.read()
    return seen


def swap(qfix, work, layout, deed, problems):
    case = "%s %s" % (layout, deed)
    base = os.path.join(work, layout + "-" + deed)
    drive = os.path.join(base, "drive")
    outside = os.path.join(base, "outside")
    make_drive(drive, LAYOUTS[layout])
    make_drive(outside, LAYOUTS[layout])
    top, outbox, temp = LAYOUTS[layout]
    # Each link points at the outside copy of the directory it replaces.
    outside_of = os.path.join(outside, top)
    before = snapshot(outside)
    script = os.path.join(base, "bin", deed)
    write_interpreter(script, INTERPRETER)
    env = dict(os.environ, QFIX_DRIVE=drive, COMSPEC=script,
               OUTSIDE=outside_of, LAYOUT_TOP=top, LAYOUT_OUTBOX=outbox,
               LAYOUT_TEMP=temp)
    p = subprocess.run([qfix], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, timeout=60)
    out = p.stdout
    order = turns(out)
    if order is None:
        problems.append("%s: unexpected output %r" % (case, out))
        return
    first, second = order
    # Right after the copy the pass deletes the temporary file: a swap at
    # the top or at the temporary directory stops the delete, which finds
    # no file there (53); a swap at the outbox stops the open of the next
    # recipient file, after its echo (76).
    head = log_of(first)
    text = b"File not found"
    if deed == "at-outbox":
        head += second.encode().ljust(12) + b"\r\n"
        text = b"Path not found"
    if not report(text, head).match(out) or p.returncode != 1:
        problems.append("%s: rc %d output %r" % (case, p.returncode, out))
    after = snapshot(outside)
    if after != before:
        changed = sorted(k for k in set(before) | set(after)
                         if before.get(k) != after.get(k))
        problems.append("%s: outside the drive changed: %r" % (case, changed))
    # Where the drive's own files are now.
    moved_top = os.path.join(drive, "moved") if deed == "at-top" else \
        os.path.join(drive, top)
    moved_outbox = os.path.join(moved_top, "moved") if deed == "at-outbox" \
        else os.path.join(moved_top, outbox)
    for name, (old, new) in FILES.items():
        want = new if name == first else old
        got = read(os.path.join(moved_outbox, name))
        if got != want:
            problems.append("%s: %s holds %r" % (case, name, got))
    if sorted(os.listdir(moved_outbox)) != sorted(FILES):
        problems.append("%s: the outbox holds %r" %
                        (case, os.listdir(moved_outbox)))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: boundary.py QFIX")
    qfix = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="qfix-boundary-")
    problems = []
    cases = 0
    for layout in LAYOUTS:
        for deed in ("at-top", "at-temp", "at-outbox"):
            swap(qfix, work, layout, deed, problems)
            cases += 1
    subprocess.run(["rm", "-rf", work])
    for p in problems:
        print("FAILED: " + p)
    print("boundary: %d cases, %d problems" % (cases, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
