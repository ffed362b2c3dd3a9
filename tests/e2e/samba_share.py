#!/usr/bin/env python3
"""A drive shared by a Samba server on the loopback, whose client sets the
DOS attributes (smbclient's setmode), as a DOS or Windows gateway on the
share would: the run then treats them as DOS does. A read-only file is
listed but not rewritten (a line, exit status 2), hidden and system files
are not listed, and a plain file is rewritten and still shows the client
the attributes it had. Needs root (smbd serves the share as root), smbd
and smbclient; skipped otherwise, but under CI=true the programs must be
there. The server listens on a free port of 127.0.0.1 of its own, so that
runs at once do not meet.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
import qfix_drive  # noqa: E402

BEFORE = b"addr (Full Name)\r\n"
AFTER = b"addr\r\n"
LEFT = 2

CONF = """[global]
  workgroup = WG
  server role = standalone server
  map to guest = Bad User
  guest account = root
  smb ports = {port}
  disable netbios = yes
  interfaces = 127.0.0.1
  bind interfaces only = yes
  pid directory = {dir}/run
  lock directory = {dir}/lock
  state directory = {dir}/state
  cache directory = {dir}/cache
  private dir = {dir}/priv
  log file = {dir}/log.%m
  disable spoolss = yes
  load printers = no
[gw]
  path = {share}
  read only = no
  guest ok = yes
  force user = root
"""

# name, the client's setmode, listed, rewritten, the client's attribute
# letters after the run
CASES = [
    ("A.TO", "+r", True, False, "AR"),
    ("B.TO", "+h", False, False, "AH"),
    ("C.TO", "+s", False, False, "AS"),
    ("D.TO", None, True, True, "A"),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class Server:
    def __init__(self, work, share):
        self.dir = os.path.join(work, "smb")
        for d in ("run", "lock", "state", "cache", "priv"):
            os.makedirs(os.path.join(self.dir, d))
        self.port = free_port()
        conf = os.path.join(self.dir, "smb.conf")
        with open(conf, "w") as f:
            f.write(CONF.format(port=self.port, dir=self.dir, share=share))
        # In the foreground, as this test's child, which the test reaps; in
        # a session of its own, since it signals its whole process group
        # when it ends. It ends too when its standard input does: a pipe
        # kept open until then.
        self.process = subprocess.Popen(
            ["smbd", "-s", conf, "-F", "--no-process-group"],
            stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        deadline = time.monotonic() + 20
        while not listening(self.port):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("smbd does not listen on %d" % self.port)
            time.sleep(0.05)

    def client(self, commands):
        p = subprocess.run(
            ["smbclient", "-N", "-p", str(self.port), "//127.0.0.1/gw",
             "-c", "; ".join(commands)],
            capture_output=True, timeout=60)
        if p.returncode != 0:
            raise RuntimeError("smbclient: %r %r" % (p.stdout, p.stderr))
        return p.stdout

    def stop(self):
        self.process.stdin.close()
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def attributes(self):
        """The attribute letters the client sees for each recipient file."""
        out = self.client(["cd VELDRANE\\OUTBOX", "ls"]).decode()
        seen = {}
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[0].endswith(".TO"):
                seen[parts[0]] = parts[1] if not parts[1].isdigit() else ""
        return seen


def main():
    missing = [p for p in ("smbd", "smbclient") if shutil.which(p) is None]
    if missing:
        print("%s: needs %s (packages samba, smbclient)" %
              ("FAILED" if os.environ.get("CI") == "true" else "SKIPPED",
               " and ".join(missing)))
        return 1 if os.environ.get("CI") == "true" else 77
    if os.geteuid() != 0:
        print("SKIPPED: needs root: smbd serves the share as root")
        return 77
    work = tempfile.mkdtemp(prefix="qfix-samba-")
    os.chmod(work, 0o755)
    drive = os.path.join(work, "drive")
    outbox = qfix_drive.make_drive(drive, {})
    local = os.path.join(work, "recipients")
    with open(local, "wb") as f:
        f.write(BEFORE)
    server = None
    problems = []
    try:
        server = Server(work, drive)
        commands = ["cd VELDRANE\\OUTBOX"]
        for name, mode, *_ in CASES:
            commands.append("put %s %s" % (local, name))
            if mode:
                commands.append("setmode %s %s" % (name, mode))
        server.client(commands)
        before = server.attributes()
        env = dict(os.environ, QFIX_DRIVE=drive)
        env.pop("COMSPEC", None)
        p = subprocess.run([sys.argv[1]], stdin=subprocess.DEVNULL,
                           capture_output=True, env=env, timeout=60)
        if p.returncode != LEFT:
            problems.append("exit status %d: %r" % (p.returncode, p.stderr))
        after = server.attributes()
        for name, mode, listed, rewritten, letters in CASES:
            with open(os.path.join(outbox, name), "rb") as f:
                data = f.read()
            if data != (AFTER if rewritten else BEFORE):
                problems.append("%s holds %r" % (name, data))
            if (name.encode() + b" " in p.stdout) != listed:
                problems.append("%s listed: %s" % (name, not listed))
            if before.get(name) != letters or after.get(name) != letters:
                problems.append("%s: %r before, %r after, not %r" %
                                (name, before.get(name), after.get(name),
                                 letters))
        said = (b"OUTBOX/A.TO: not rewritten: read-only (its DOS attributes, "
                b"as Samba stores them, say so)")
        if said not in p.stderr:
            problems.append("no line for A.TO: %r" % p.stderr)
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    for x in problems:
        print("FAILED " + x)
    print("%d cases, %d problems" % (len(CASES), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
