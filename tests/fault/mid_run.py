"""What the tests of a deed done mid-run share: two recipient files, the
log of a file's rewrite, the report that ends the run, and the command
interpreter (COMSPEC names a script) that makes the copy and then does
another program's deed, so that the moment is exact."""

import os
import re

import sweep

FILES = {
    "A.TO": (b"ann@example.org (Ann)\r\n", b"ann@example.org\r\n"),
    "B.TO": (b"(Bo) bo@example.org\r\n", b"bo@example.org\r\n"),
}


def make_drive(root, layout=None):
    """A drive with FILES in its outbox, spelt as `layout` (top, outbox,
    temporary directory), in lower case by default; returns the outbox."""
    return sweep.make_drive(root, FILES, layout)


def turns(out):
    """The file the console `out` echoes first and the other one; None when
    it does not start with the echo of one of FILES."""
    first = out[:12].decode(errors="replace").strip()
    if first not in FILES:
        return None
    return first, next(n for n in FILES if n != first)


def log_of(name):
    """The console lines of the rewrite of FILES[name]: its echo and the
    one line it changes."""
    old, new = FILES[name]
    return (name.encode().ljust(12) + b"\r\nOld RCPT-TO: " + old[:-2] +
            b" New RCPT-TO: " + new[:-2] + b"\r\n")


def report(text, head):
    """The console up to the failure, `head`, and the report of `text`
    that ends it."""
    return re.compile(re.escape(head) + rb"\r\n" + re.escape(text) +
                      rb" in module QFIX     at address "
                      rb"[0-9A-F]{4}:[0-9A-F]{4}\r\n\Z")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_interpreter(path, text):
    """The interpreter script `text` at `path` (its directory made),
    executable; its name tells it which deed to do."""
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
