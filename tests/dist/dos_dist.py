#!/usr/bin/env python3
"""The DOS package: what a DOS user or FreeDOS's package tools unpack.

QFIX.ZIP holds exactly APPINFO/QFIX.LSM, BIN/QFIX.COM, DOC/QFIX/QFIX.TXT,
DOC/QFIX/LICENSE.TXT and SOURCE/QFIX/SOURCES.ZIP, every component a DOS
8.3 name; SOURCES.ZIP holds every file of the tree QFIX.COM's objects were
compiled from and the build files, with their bytes; its members are
marked as made on DOS, carry no extra fields (no owner, no host times) and
the date of the LSM entry; BIN/QFIX.COM is the build's QFIX.COM; the text
files are DOS text files (CR LF line ends, the last line included, at most
80 columns, printable ASCII only, which code page 437 shows as it is) and
say what their sources say, the guide naming the version; the LSM entry names the title, the project's
version, the date, a description, the author, the maintainer and the
copying policy, the primary site, the maintainer on one line; the build's
dos/ directory holds the same files. The checks
are tried first on a table of texts and names that break them.

Usage: dos_dist.py BUILD_DIR SOURCE_DIR ZIP
"""

import datetime
import os
import re
import sys
import tempfile
import zipfile

MEMBERS = ["APPINFO/QFIX.LSM", "BIN/QFIX.COM", "DOC/QFIX/LICENSE.TXT",
           "DOC/QFIX/QFIX.TXT", "SOURCE/QFIX/SOURCES.ZIP"]
SOURCES = "SOURCE/QFIX/SOURCES.ZIP"
# The build files SOURCES.ZIP holds beside the files QFIX.COM is compiled
# from.
BUILD_FILES = ["CMakeLists.txt", "platform/dos/CMakeLists.txt",
               "cmake/build_options.cmake", "platform/dos/qfix_com.ld",
               "LICENSE"]
# A DOS 8.3 name: 1 to 8 characters, a dot and 1 to 3, in upper case.
NAME_CHAR = r"[A-Z0-9!#$%&'()\-@^_`{}~]"
NAME_83 = re.compile(rf"^{NAME_CHAR}{{1,8}}(\.{NAME_CHAR}{{1,3}})?$")
LSM_FIELDS = ["Title", "Version", "Entered-date", "Description", "Author",
              "Maintained-by", "Primary-site", "Copying-policy"]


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


def path_is_83(path):
    return all(NAME_83.match(part) for part in path.split("/"))


def lsm_fields(data):
    """The fields of an LSM entry (continuation lines joined), or None when
    it is not one entry from Begin3 to End."""
    lines = data.decode("ascii", "replace").split("\r\n")
    if lines[-1] == "":
        lines.pop()
    if len(lines) < 2 or lines[0] != "Begin3" or lines[-1] != "End":
        return None
    fields = {}
    last = None
    for line in lines[1:-1]:
        m = re.match(r"^([A-Za-z-]+):\s*(.*)$", line)
        if m:
            last = m.group(1)
            fields[last] = m.group(2).strip()
        elif line.startswith(" ") and last is not None:
            fields[last] += " " + line.strip()
        else:
            return None
    return fields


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
PATHS = [
    ("BIN/QFIX.COM", True), ("DOC/QFIX/LICENSE.TXT", True), ("README", True),
    ("QFIX.ZIP", True), ("bin/QFIX.COM", False), ("DOC/QFIX/LICENSE1.TEXT",
                                                  False),
    ("QFIXCOMMA.COM", False), ("A B.TXT", False), ("DOC//QFIX.TXT", False),
    (".TXT", False), ("APPINFO/QFIX.LSM/", False),
]
LSMS = [
    # (entry, its fields or None)
    (b"Begin3\r\nTitle: Q\r\nDescription: one\r\n  two\r\nEnd\r\n",
     {"Title": "Q", "Description": "one two"}),
    (b"Title: Q\r\nEnd\r\n", None),
    (b"Begin3\r\nTitle: Q\r\n", None),
    (b"Begin3\r\nno field\r\nEnd\r\n", None),
]


def compiled_from(build, source):
    """The files of the source tree that QFIX.COM's objects were compiled
    from, by the compiler's dependency files, relative to the tree."""
    objdir = os.path.join(build, "platform", "dos", "qfix_com.obj")
    root = os.path.realpath(source)
    files = set()
    for name in os.listdir(objdir):
        if not name.endswith(".d"):
            continue
        with open(os.path.join(objdir, name)) as f:
            words = f.read().replace("\\\n", " ").split()
        for word in words[1:]:
            path = os.path.realpath(word)
            if path.startswith(root + os.sep):
                files.add(os.path.relpath(path, root))
    return files


def sources_problems(data, build, source, dates):
    """What keeps SOURCES.ZIP from holding what QFIX.COM is built from:
    every file its objects were compiled from and the build files, each
    with the bytes of the source tree, made on DOS and of the package's
    date."""
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "SOURCES.ZIP")
        with open(path, "wb") as f:
            f.write(data)
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
            names = [i.filename for i in infos]
            contents = {i.filename: z.read(i) for i in infos}
    if names != sorted(names):
        problems.append("SOURCES.ZIP: members not in sorted order")
    wanted = compiled_from(build, source) | set(BUILD_FILES)
    if len(wanted) < 40:
        problems.append(f"only {len(wanted)} files QFIX.COM is built from")
    for name in sorted(wanted - set(names)):
        problems.append(f"SOURCES.ZIP: no {name}")
    for i in infos:
        with open(os.path.join(source, i.filename), "rb") as f:
            if f.read() != contents[i.filename]:
                problems.append(f"SOURCES.ZIP: {i.filename}: not its bytes")
        if i.create_system != 0 or i.extra or i.date_time not in dates:
            problems.append(f"SOURCES.ZIP: {i.filename}: not made as the "
                            "package's members are")
    return problems


def main():
    build, source, zip_path = sys.argv[1:4]
    failures = []
    for text, clean in CASES:
        if (not text_problems(text)) != clean:
            failures.append(f"checker: {text!r}: {text_problems(text)}")
    for path, clean in PATHS:
        if path_is_83(path) != clean:
            failures.append(f"checker: path {path!r}")
    for entry, fields in LSMS:
        if lsm_fields(entry) != fields:
            failures.append(f"checker: LSM {entry!r}: {lsm_fields(entry)}")

    if not path_is_83(os.path.basename(zip_path)):
        failures.append(f"{os.path.basename(zip_path)}: not a DOS 8.3 name")
    with zipfile.ZipFile(zip_path) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        if names != MEMBERS:
            failures.append(f"zip members {names}, expected {MEMBERS}")
        for i in infos:
            if i.create_system != 0:
                failures.append(f"{i.filename}: made on system "
                                f"{i.create_system}, not DOS")
            if i.extra:
                failures.append(f"{i.filename}: extra fields {i.extra!r}")
        dates = {i.date_time for i in infos}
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
        if not path_is_83(name):
            failures.append(f"{name}: not a path of DOS 8.3 names")
    version = re.search(rb"project\(qfix VERSION ([0-9.]+)",
                        source_bytes(os.path.join(source,
                                                  "CMakeLists.txt"))).group(1)
    expected = {
        "BIN/QFIX.COM": source_bytes(os.path.join(build, "QFIX.COM")),
        "DOC/QFIX/QFIX.TXT": source_bytes(
            os.path.join(source, "doc", "qfix_dos.txt")),
        "DOC/QFIX/LICENSE.TXT": source_bytes(os.path.join(source, "LICENSE")),
    }
    for name in MEMBERS:
        data = unpacked.get(name)
        if data is None:
            continue
        if name == SOURCES:
            failures += sources_problems(data, build, source, dates)
        if name.endswith((".TXT", ".LSM")):
            for p in text_problems(data):
                failures.append(f"{name}: {p}")
        if name in expected:
            want = expected[name]
            if name.endswith(".TXT"):
                want = want.replace(b"\n", b"\r\n")
            if data != want:
                failures.append(f"{name}: not the bytes of its source")
        installed = os.path.join(build, "dos", name)
        if not os.path.exists(installed) or source_bytes(installed) != data:
            failures.append(f"dos/{name}: differs from the zip's")
    tree = set()
    for root, _, files in os.walk(os.path.join(build, "dos")):
        for f in files:
            tree.add(os.path.relpath(os.path.join(root, f),
                                     os.path.join(build, "dos")))
    if tree - set(MEMBERS):
        failures.append(f"dos/ holds more: {sorted(tree - set(MEMBERS))}")

    # The guide names the version it is for.
    guide = unpacked.get("DOC/QFIX/QFIX.TXT", b"")
    if not re.search(rb"qfix " + re.escape(version) + rb"(?![0-9])", guide):
        failures.append("DOC/QFIX/QFIX.TXT does not name qfix "
                        + version.decode())

    # The maintainer stands on one line, no continuation behind it.
    raw = unpacked.get("APPINFO/QFIX.LSM", b"").split(b"\r\n")
    for k, line in enumerate(raw[:-1]):
        if line.startswith(b"Maintained-by:") and raw[k + 1][:1] == b" ":
            failures.append("APPINFO/QFIX.LSM: Maintained-by on two lines")
    lsm = lsm_fields(unpacked.get("APPINFO/QFIX.LSM", b""))
    if lsm is None:
        failures.append("APPINFO/QFIX.LSM: not an entry from Begin3 to End")
    else:
        for field in LSM_FIELDS:
            if not lsm.get(field):
                failures.append(f"APPINFO/QFIX.LSM: no {field}")
        if lsm.get("Title") != "QFIX":
            failures.append(f"APPINFO/QFIX.LSM: Title {lsm.get('Title')}")
        if lsm.get("Version") != version.decode():
            failures.append(f"APPINFO/QFIX.LSM: Version {lsm.get('Version')},"
                            f" the project's is {version.decode()}")
        if lsm.get("Copying-policy") != "MIT":
            failures.append("APPINFO/QFIX.LSM: Copying-policy "
                            f"{lsm.get('Copying-policy')}")
        try:
            day = datetime.date.fromisoformat(lsm.get("Entered-date", ""))
            if {d[:3] for d in dates} != {(day.year, day.month, day.day)}:
                failures.append(f"the members' dates {sorted(dates)} are "
                                f"not the Entered-date {day}")
        except ValueError:
            failures.append("APPINFO/QFIX.LSM: Entered-date "
                            f"{lsm.get('Entered-date')} is not YYYY-MM-DD")

    for f in failures:
        print(f)
    print(f"{len(names)} files in {os.path.basename(zip_path)}: "
          + ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
