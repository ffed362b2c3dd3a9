#!/usr/bin/env python3
"""The DOS distribution: what a DOS user unpacks.

The zip holds exactly QFIX.COM, QFIX.TXT and LICENSE.TXT, at its top, with
DOS 8.3 names; QFIX.COM is the build's QFIX.COM; the text files are DOS
text files (CR LF line ends, the last line included, at most 80 columns,
printable ASCII only, which code page 437 shows as it is) and say what
their sources say; the build's dos/ directory holds the same files. The
checks are tried first on a table of texts and names that break them.

Usage: dos_dist.py BUILD_DIR SOURCE_DIR ZIP
"""

import os
import re
import sys
import tempfile
import zipfile

MEMBERS = ["QFIX.COM", "QFIX.TXT", "LICENSE.TXT"]
# A DOS 8.3 name: 1 to 8 characters, a dot and 1 to 3, in upper case.
NAME_CHAR = r"[A-Z0-9!#$%&'()\-@^_`{}~]"
NAME_83 = re.compile(rf"^{NAME_CHAR}{{1,8}}(\.{NAME_CHAR}{{1,3}})?$")


def text_problems(data):
    """What keeps `data` from being a DOS text file; empty when nothing."""
    problems = []
    if not data.endswith(b"\r\n"):
        problems.append("the last line has no CR LF")
    lines = data.split(b"\r\n")
    if lines[-1] == b"":
        lines.pop()
    for number, line in enumerate(lines, 1):
        if b"\r" in line or b"\n" in line:
            problems.append(f"line {number}: a CR or LF that is not CR LF")
        if len(line) > 80:
            problems.append(f"line {number}: {len(line)} columns")
        bad = sorted({b for b in line if not 0x20 <= b <= 0x7E} - {13, 10})
        if bad:
            problems.append(f"line {number}: bytes {bad}")
    return problems


CASES = [
    # (text, DOS text file?)
    (b"one\r\ntwo\r\n", True),
    (b"\r\n", True),
    (b"x" * 80 + b"\r\n", True),
    (b"x" * 81 + b"\r\n", False),
    (b"one\ntwo\r\n", False),
    (b"one\r\ntwo", False),
    (b"one\rtwo\r\n", False),
    (b"caf\xc3\xa9\r\n", False),
    (b"tab\there\r\n", False),
    (b"eof\x1a\r\n", False),
]
NAMES = [
    ("QFIX.COM", True), ("LICENSE.TXT", True), ("README", True),
    ("qfix.com", False), ("LICENSE1.TEXT", False), ("QFIXCOMMA.COM", False),
    ("A B.TXT", False), ("DOS/QFIX.COM", False), (".TXT", False),
]


def main():
    build, source, zip_path = sys.argv[1:4]
    failures = []
    for text, clean in CASES:
        if (not text_problems(text)) != clean:
            failures.append(f"checker: {text!r}: {text_problems(text)}")
    for name, clean in NAMES:
        if bool(NAME_83.match(name)) != clean:
            failures.append(f"checker: name {name!r}")

    with zipfile.ZipFile(zip_path) as z:
        names = z.namelist()
        if sorted(names) != sorted(MEMBERS):
            failures.append(f"zip members {names}, expected {MEMBERS}")
        with tempfile.TemporaryDirectory() as scratch:
            z.extractall(scratch)
            unpacked = {}
            for name in names:
                with open(os.path.join(scratch, name), "rb") as f:
                    unpacked[name] = f.read()

    def source_bytes(path):
        with open(path, "rb") as f:
            return f.read()

    for name in names:
        if not NAME_83.match(name):
            failures.append(f"{name}: not a DOS 8.3 name")
    expected = {
        "QFIX.COM": source_bytes(os.path.join(build, "QFIX.COM")),
        "QFIX.TXT": source_bytes(os.path.join(source, "doc", "qfix_dos.txt")),
        "LICENSE.TXT": source_bytes(os.path.join(source, "LICENSE")),
    }
    for name in MEMBERS:
        data = unpacked.get(name)
        if data is None:
            continue
        if name.endswith(".TXT"):
            for p in text_problems(data):
                failures.append(f"{name}: {p}")
            want = expected[name].replace(b"\n", b"\r\n")
        else:
            want = expected[name]
        if data != want:
            failures.append(f"{name}: not the bytes of its source")
        installed = os.path.join(build, "dos", name)
        if not os.path.exists(installed) or source_bytes(installed) != data:
            failures.append(f"dos/{name}: differs from the zip's")
    if os.path.isdir(os.path.join(build, "dos")):
        extra = set(os.listdir(os.path.join(build, "dos"))) - set(MEMBERS)
        if extra:
            failures.append(f"dos/ holds more: {sorted(extra)}")

    for f in failures:
        print(f)
    print(f"{len(names)} files in {os.path.basename(zip_path)}: "
          + ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
