#!/usr/bin/env python3
"""qfix run by one user on a drive whose recipient files another user owns
(needs root, to make the users; skipped otherwise).

The outbox and the temporary directory may be written by anyone, so the
copy could always rename its new file over the recipient file. It must
replace only a file its user may write, and the new file must keep what
lets the others write it: a file the user may not write is left as it
was (its bytes and its owner, so that its own writer can still append),
with a line on standard error and exit status 2; a file it may write
through its group keeps that group. A file it may write but does not own
gets no lease, which alone would show a writer that keeps it open: it is
left too, with the line that names the remedy and exit status 2, unless
the run has --unguarded; then it is replaced, and one line says so.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
import qfix_drive  # noqa: E402

RUNNER = 65534  # the user qfix runs as
OWNER = 65533  # the user whose files they are
GROUP = 65532  # a group both belong to
BEFORE = b"addr (Full Name)\r\n"
AFTER = b"addr\r\n"
LEFT = 2

NO_LEASE = (b"not rewritten: no lease can show whether another program "
            b"has it open for writing (not this user's file, and no "
            b"CAP_LEASE): run qfix as its owner, as root or with CAP_LEASE, "
            b"or accept the risk with --unguarded")
ACCEPTED = (b"qfix: 1 recipient file rewritten with --unguarded, under no "
            b"lease that sees every writer: a program that kept one open "
            b"may have lost lines\n")
UNGUARDED = ["--unguarded"]

# name, owner:group, mode, the runner's supplementary groups, qfix's
# arguments, then: rewritten?, the owner:group after, a line on standard
# error
CASES = [
    ("others_0644", (OWNER, OWNER), 0o644, [], [], False, (OWNER, OWNER),
     b"Permission denied"),
    ("others_group_0664", (OWNER, GROUP), 0o664, [GROUP], [], False,
     (OWNER, GROUP), NO_LEASE),
    ("others_group_0664_unguarded", (OWNER, GROUP), 0o664, [GROUP],
     UNGUARDED, True, (RUNNER, GROUP), ACCEPTED),
    ("others_group_not_member", (OWNER, GROUP), 0o664, [], [], False,
     (OWNER, GROUP), b"Permission denied"),
    ("others_0666", (OWNER, OWNER), 0o666, [], [], False, (OWNER, OWNER),
     NO_LEASE),
    ("others_0666_unguarded", (OWNER, OWNER), 0o666, [], UNGUARDED, True,
     (RUNNER, None), ACCEPTED),
    ("own_0644", (RUNNER, RUNNER), 0o644, [], [], True, (RUNNER, RUNNER),
     None),
    ("own_0644_unguarded", (RUNNER, RUNNER), 0o644, [], UNGUARDED, True,
     (RUNNER, RUNNER), None),
]


def run_case(work, qfix, case):
    name, (uid, gid), mode, groups, args, rewritten, after, said = case
    drive = os.path.join(work, name)
    outbox = qfix_drive.make_drive(drive, {"A.TO": BEFORE})
    for top, dirs, _ in os.walk(drive):
        for d in dirs:
            os.chmod(os.path.join(top, d), 0o777)
    path = os.path.join(outbox, "A.TO")
    os.chown(path, uid, gid)
    os.chmod(path, mode)
    cmd = ["setpriv", "--reuid=%d" % RUNNER, "--regid=%d" % RUNNER]
    cmd += ["--groups=" + ",".join(map(str, groups))] if groups \
        else ["--clear-groups"]
    env = {"QFIX_DRIVE": drive, "PATH": os.environ.get("PATH", "")}
    p = subprocess.run(cmd + [qfix] + args, stdin=subprocess.DEVNULL,
                       capture_output=True, env=env, timeout=60)
    problems = []
    with open(path, "rb") as f:
        data = f.read()
    st = os.stat(path)
    want_rc = 0 if rewritten else LEFT
    if p.returncode != want_rc:
        problems.append("exit status %d, not %d: %r" %
                        (p.returncode, want_rc, p.stderr))
    if data != (AFTER if rewritten else BEFORE):
        problems.append("A.TO holds %r" % data)
    if st.st_uid != after[0] or (after[1] is not None and
                                 st.st_gid != after[1]):
        problems.append("A.TO is now %d:%d" % (st.st_uid, st.st_gid))
    if st.st_mode & 0o7777 != mode:
        problems.append("A.TO has mode %o" % (st.st_mode & 0o7777))
    if said is None and p.stderr:
        problems.append("standard error: %r" % p.stderr)
    if said == ACCEPTED and p.stderr != said:
        problems.append("standard error: %r" % p.stderr)
    elif said is not None and said not in p.stderr:
        problems.append("standard error lacks %r: %r" % (said, p.stderr))
    if sorted(os.listdir(outbox)) != ["A.TO"]:
        problems.append("the outbox holds %r" % os.listdir(outbox))
    return problems


def main():
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        print("SKIPPED: needs root and setpriv: it runs qfix as one user on"
              " another user's files")
        return 77
    work = tempfile.mkdtemp(prefix="qfix-others-")
    os.chmod(work, 0o755)
    qfix = os.path.join(work, "qfix")
    shutil.copy(sys.argv[1], qfix)
    failed = 0
    try:
        for case in CASES:
            for problem in run_case(work, qfix, case):
                print("FAILED %s: %s" % (case[0], problem))
                failed += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d cases, %d problems" % (len(CASES), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
