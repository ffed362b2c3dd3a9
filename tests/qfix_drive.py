"""The drive a Python test or tool runs qfix on, written from bytes.

make_drive(root, files) makes the directories a run works in under `root`
(VELDRANE, its OUTBOX and its TEMP, or as `layout` spells them) and writes
`files` (name: bytes) into the outbox; it returns the outbox's path.
"""

import contextlib
import os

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
