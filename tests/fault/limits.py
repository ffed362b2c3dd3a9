#!/usr/bin/env python3
"""Limits of a run, each with its exact report and nothing lost.

- A file buffer that cannot be had (qfix built with one buffer): 7.
- A recipient file removed by another program between the scan and its
  turn: 53, after its name echo.
- The outbox directory removed by another program mid-run: 76.
The last two act from the command interpreter (COMSPEC names a script that
makes the copy and then does the other program's deed), so the moment is
exact: after the first file is written back, before the second one's turn.
"""

import os
import subprocess
import sys
import tempfile

from mid_run import (FILES, log_of, make_drive, read, report, turns,
                     write_interpreter)

# The interpreter: "copy SOURCE DESTINATION>nul" done with cp, then the
# deed named by the script's name.
INTERPRETER = r"""#!/bin/sh
[ "$1" = /C ] || exit 1
name=${2##*\\}
name=${name%%>nul}
drive=$QFIX_DRIVE/veldrane
cp "$drive/temp/TEMPXR.TO" "$drive/outbox/$name" || exit 1
case $0 in
  *remove-other) for f in "$drive"/outbox/*.TO; do
      [ "${f##*/}" = "$name" ] || rm -f "$f"; done ;;
  *move-outbox) mv "$drive/outbox" "$drive/outbox.moved" ;;
esac
"""


def run(qfix, drive, comspec=None):
    env = dict(os.environ)
    env.pop("COMSPEC", None)
    if comspec:
        env["COMSPEC"] = comspec
    env["QFIX_DRIVE"] = drive
    p = subprocess.run([qfix], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, env=env, timeout=60)
    return p.returncode, p.stdout


def one_buffer(qfix_one_buffer, work, problems):
    """No buffer left for the temporary file while the recipient file holds
    the only one: 7 before the line's log, the file as it was."""
    drive = os.path.join(work, "buffer")
    outbox = make_drive(drive)
    rc, out = run(qfix_one_buffer, drive)
    order = turns(out)
    if order is None:
        problems.append("buffer: unexpected output %r" % out)
        return
    first, _ = order
    want = report(b"Out of memory", first.encode().ljust(12) + b"\r\n")
    if not want.match(out) or rc == 0:
        problems.append("buffer: rc %d output %r" % (rc, out))
    for name, (old, _) in FILES.items():
        if read(os.path.join(outbox, name)) != old:
            problems.append("buffer: %s changed" % name)
    if read(os.path.join(drive, "veldrane", "temp", "TEMPXR.TO")) != b"":
        problems.append("buffer: the temporary file is not empty")


def between_turns(qfix, work, deed, text, problems):
    """The script's deed after the first write-back: the second file's turn
    ends with `text` after its echo (None: its echo alone, and the run
    completes); the first file is rewritten, what is left of the second
    stays as it was."""
    drive = os.path.join(work, deed)
    outbox = make_drive(drive)
    script = os.path.join(work, deed + "-bin", deed)
    write_interpreter(script, INTERPRETER)
    rc, out = run(qfix, drive, script)
    order = turns(out)
    if order is None:
        problems.append("%s: unexpected output %r" % (deed, out))
        return
    first, second = order
    before = log_of(first) + second.encode().ljust(12) + b"\r\n"
    if text is None:
        # The file was sent meanwhile: passed over, and the run goes on.
        if out != before + b"Message processing completed\r\n" or rc != 0:
            problems.append("%s: rc %d output %r" % (deed, rc, out))
    elif not report(text, before).match(out) or rc == 0:
        problems.append("%s: rc %d output %r" % (deed, rc, out))
    where = outbox if deed == "remove-other" else outbox + ".moved"
    if read(os.path.join(where, first)) != FILES[first][1]:
        problems.append("%s: %s not rewritten" % (deed, first))
    if deed == "move-outbox" and \
            read(os.path.join(where, second)) != FILES[second][0]:
        problems.append("%s: %s changed" % (deed, second))
    if sorted(os.listdir(where)) != sorted(
            [first] if deed == "remove-other" else FILES):
        problems.append("%s: the outbox holds %r" % (deed,
                                                     os.listdir(where)))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: limits.py QFIX QFIX_ONE_BUFFER")
    qfix, qfix_one_buffer = map(os.path.abspath, sys.argv[1:])
    work = tempfile.mkdtemp(prefix="qfix-limits-")
    problems = []
    one_buffer(qfix_one_buffer, work, problems)
    between_turns(qfix, work, "remove-other", None, problems)
    between_turns(qfix, work, "move-outbox", b"Path not found", problems)
    subprocess.run(["rm", "-rf", work])
    for p in problems:
        print("FAILED: " + p)
    print("limits: 3 cases, %d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
