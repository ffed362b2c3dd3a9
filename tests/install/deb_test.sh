#!/usr/bin/env bash
# `cpack -G DEB` of the build tree: the package's fields and contents, and
# its files unpacked (as any user may): the documents, and the packaged
# qfix run on a small drive. deb_install_test.sh installs it with dpkg.
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
. "$(dirname "$0")/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

deb=$(build_deb "$build" "$scratch/pkg")

# The control fields.
[ "$(dpkg-deb -f "$deb" Package)" = qfix ] || fail "Package is not qfix"
version=$(sed -n 's/^project(qfix VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
  fail "Version $(dpkg-deb -f "$deb" Version), the project's is $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture $(dpkg-deb -f "$deb" Architecture)"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' ||
  fail "Depends does not name libc6: $(dpkg-deb -f "$deb" Depends)"

# The extended description is there, and every line of it fits 80 columns.
description=$(dpkg-deb -f "$deb" Description)
[ "$(wc -l <<<"$description")" -gt 2 ] || fail "no extended description: $description"
! grep -qE '^.{81}' <<<"$description" || fail "a description line is too long: $description"

# The contents: the program (0755), the documentation and the DOS program
# (0644), owned by root, and nothing else.
dpkg-deb --contents "$deb" >"$scratch/contents"
units=$(deb_unit_dir)
want_files="-rw-r--r-- ./etc/logrotate.d/qfix
-rw-r--r-- .$units/qfix@.path
-rw-r--r-- .$units/qfix@.service
-rw-r--r-- .$units/qfix@.timer
-rwxr-xr-x ./usr/bin/qfix
-rw-r--r-- ./usr/share/doc/qfix/README.md
-rw-r--r-- ./usr/share/doc/qfix/changelog.gz
-rw-r--r-- ./usr/share/doc/qfix/copyright
-rw-r--r-- ./usr/share/doc/qfix/examples/qfix@.service.d/user.conf
-rw-r--r-- ./usr/share/lintian/overrides/qfix
-rw-r--r-- ./usr/share/man/man1/qfix.1.gz
-rw-r--r-- ./usr/share/qfix/dos/LICENSE.TXT
-rw-r--r-- ./usr/share/qfix/dos/QFIX.COM
-rw-r--r-- ./usr/share/qfix/dos/QFIX.TXT
-rw-r--r-- ./usr/share/qfix/dos/QFIX.ZIP"
got_files=$(awk '$1 !~ /^d/ && $2 == "root/root" { print $1, $6 }' "$scratch/contents" | LC_ALL=C sort -k2)
[ "$got_files" = "$want_files" ] ||
  { cat "$scratch/contents" >&2; fail "the package's files are not the expected ones, owner root, with those modes"; }
! awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' "$scratch/contents" | grep -q . ||
  fail "a directory is not mode 0755: $(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' "$scratch/contents")"

# The logrotate file is the admin's: a conffile. The service starts the
# packaged program.
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/logrotate.d/qfix ] ||
  fail "conffiles: $(dpkg-deb -I "$deb" conffiles 2>&1)"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ".$units/qfix@.service" |
  grep -qx 'ExecStart=/usr/bin/qfix' || fail "the packaged service does not start /usr/bin/qfix"
dpkg-deb -f "$deb" Recommends | grep -qx logrotate ||
  fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"

# The maintainer scripts, 0755, each a POSIX shell script.
for script in postinst prerm postrm; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - "./$script" | grep -q '^-rwxr-xr-x' ||
    fail "the package has no $script of mode 0755"
  dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - "./$script" >"$scratch/$script"
  sh -n "$scratch/$script" || fail "$script is no shell script"
done

unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
check_documents "$unpacked/usr" "$build" "$source" /usr
MANWIDTH=80 man --warnings -l "$unpacked/usr/share/man/man1/qfix.1.gz" 2>"$scratch/man.err" >/dev/null
[ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err" >&2; fail "man -l warned"; }
run_on_drive "$unpacked/usr/bin/qfix" "$scratch/drive"
echo "deb package: ok"
