#!/usr/bin/env python3
"""The build's source date (cmake/source_date.cmake): the date of the
changelog's latest entry, in seconds and as a day in UTC, whatever its
offset from UTC; $SOURCE_DATE_EPOCH in its place when set; a changelog
without a dated trailer refused.

Usage: source_date_test.py CMAKE SOURCE_DIR
"""

import datetime
import email.utils
import os
import subprocess
import sys
import tempfile

ENTRY = ("qfix (1.0.0) unstable; urgency=medium\n\n  * A change.\n\n"
         " -- A Maintainer <a@example.org>  %s\n\n"
         "qfix (0.9.0) unstable; urgency=medium\n\n  * Older.\n\n"
         " -- A Maintainer <a@example.org>  Mon, 01 Jan 2024 00:00:00 +0000\n")
TRAILERS = [
    "Wed, 23 Dec 2026 12:00:00 +0000",
    "Thu, 29 Feb 2024 23:59:59 -0800",   # the next day in UTC
    "Mon, 01 Mar 2100 00:30:00 +0130",   # the day before in UTC
    "Tue, 01 Jan 1980 00:00:00 +0000",
    "Fri, 31 Dec 1999 23:59:59 +0000",
]


def run(cmake, source, changelog, env_epoch=None):
    with tempfile.TemporaryDirectory() as d:
        os.mkdir(os.path.join(d, "doc"))
        with open(os.path.join(d, "doc", "changelog"), "w") as f:
            f.write(changelog)
        driver = os.path.join(d, "driver.cmake")
        with open(driver, "w") as f:
            f.write('set(PROJECT_SOURCE_DIR "%s")\n' % d +
                    'include("%s/cmake/source_date.cmake")\n' % source +
                    'message("${QFIX_SOURCE_DATE_EPOCH} ${QFIX_SOURCE_DATE}")\n')
        env = dict(os.environ)
        env.pop("SOURCE_DATE_EPOCH", None)
        if env_epoch is not None:
            env["SOURCE_DATE_EPOCH"] = env_epoch
        r = subprocess.run([cmake, "-P", driver], capture_output=True,
                           text=True, env=env, timeout=60)
        return r.returncode, r.stderr.strip()


def expected(seconds):
    day = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return "%d %s" % (seconds, day.strftime("%Y-%m-%d"))


def main():
    cmake, source = sys.argv[1:3]
    failures = []
    for trailer in TRAILERS:
        seconds = int(email.utils.parsedate_to_datetime(trailer).timestamp())
        status, out = run(cmake, source, ENTRY % trailer)
        if status != 0 or out != expected(seconds):
            failures.append(f"{trailer}: got {status} {out!r}, "
                            f"want {expected(seconds)!r}")
    status, out = run(cmake, source, ENTRY % TRAILERS[0], "951782400")
    if status != 0 or out != expected(951782400):
        failures.append(f"SOURCE_DATE_EPOCH: got {status} {out!r}")
    for changelog in ["qfix (1.0.0) unstable\n\n  * No trailer.\n",
                      ENTRY % "23 Dec 2026"]:
        status, out = run(cmake, source, changelog)
        if status == 0:
            failures.append(f"accepted {changelog!r}: {out}")
    status, out = run(cmake, source, ENTRY % TRAILERS[0], "yesterday")
    if status == 0:
        failures.append(f"accepted SOURCE_DATE_EPOCH=yesterday: {out}")
    for f in failures:
        print(f)
    print("source date: " + ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
