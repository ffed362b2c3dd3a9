#!/usr/bin/env bash
# `cpack -G RPM` of the build tree beside `cpack -G DEB`: the RPM holds the
# same files by name but where the two conventions differ (the table
# below), the logrotate file is its one config file, the service starts
# /usr/bin/qfix, its scriptlets tell systemd of the units and stop and
# disable the enabled instances on an erase, and rpmlint (with
# cmake/rpmlint.toml) reports no error.
# Usage: rpm_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
. "$(dirname "$0")/lib.sh"
for tool in rpmbuild rpm; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: needs $tool (the rpm package)"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

deb=$(build_deb "$build" "$scratch/deb")
cpack --config "$build/CPackConfig.cmake" -G RPM -B "$scratch/rpm" \
  >"$scratch/rpm.log" 2>&1 || { cat "$scratch/rpm.log" >&2; fail "cpack -G RPM failed"; }
rpms=("$scratch"/rpm/qfix-*.rpm)
[ -f "${rpms[0]}" ] || { ls -l "$scratch/rpm" >&2; fail "no qfix-*.rpm was made"; }
rpm=${rpms[0]}

# Where the conventions differ, a line a file: its place in the .deb, then
# in the RPM ("-" where that package has none).
units=$(deb_unit_dir)
differences="$units/qfix@.path /usr/lib/systemd/system/qfix@.path
$units/qfix@.service /usr/lib/systemd/system/qfix@.service
$units/qfix@.timer /usr/lib/systemd/system/qfix@.timer
/usr/share/lintian/overrides/qfix -"

# The regular files of each, the .deb's put where the RPM would have them.
dpkg-deb --fsys-tarfile "$deb" | tar -tvf - | awk '$1 ~ /^-/ { print substr($6, 2) }' |
  while read -r f; do
    to=$(awk -v f="$f" '$1 == f { print $2 }' <<<"$differences")
    [ -z "$to" ] && to=$f
    [ "$to" = - ] || echo "$to"
  done | LC_ALL=C sort >"$scratch/deb-files"
rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" |
  awk '$1 ~ /^-/ { print $2 }' | LC_ALL=C sort >"$scratch/rpm-files"
diff "$scratch/deb-files" "$scratch/rpm-files" >&2 ||
  fail "the RPM's files (+) are not the .deb's (-) but for the table of differences"
# Every row of the table is a file of the .deb.
while read -r from _; do
  grep -qx "$from" <(dpkg-deb --fsys-tarfile "$deb" | tar -tf - | sed 's|^\.||') ||
    fail "the table names $from, which the .deb does not hold"
done <<<"$differences"

[ "$(rpm -qcp "$rpm")" = /etc/logrotate.d/qfix ] || fail "config files: $(rpm -qcp "$rpm")"
rpm -qp --requires "$rpm" | grep -qx logrotate || fail "the RPM does not require logrotate"
(cd "$scratch" && rpm2cpio "$rpm" | cpio -id --quiet ./usr/lib/systemd/system/qfix@.service)
grep -qx 'ExecStart=/usr/bin/qfix' "$scratch/usr/lib/systemd/system/qfix@.service" ||
  fail "the RPM's service does not start /usr/bin/qfix"

# The scriptlets: the .deb's scripts, with RPM's argument (how many
# instances of the package remain) turned into dpkg's word. An install or
# an upgrade reloads systemd; the old package's removal in an upgrade does
# nothing; an erase stops and disables every qfix@ instance, reloads, and
# forgets their failed state, as a purge does.
for tag in POSTIN PREUN POSTUN; do
  rpm -qp --qf "%{$tag}\n" "$rpm" >"$scratch/$tag"
  [ "$(rpm -qp --qf "%{${tag}PROG}" "$rpm")" = /bin/sh ] ||
    fail "the RPM's $tag scriptlet is not run by /bin/sh"
  sh -n "$scratch/$tag" || fail "the RPM's $tag scriptlet is no shell script"
done
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  systemd_stand_in "$scratch/fake-bin"
  export QFIX_TEST_CALLS=$scratch/calls
  : >"$QFIX_TEST_CALLS"
  for step in "POSTIN 1" "POSTIN 2" "PREUN 1" "POSTUN 1" "PREUN 0" "POSTUN 0"; do
    read -r tag count <<<"$step"
    run_where_systemd_runs "$scratch/fake-bin" "$scratch/$tag" "$count" ||
      fail "the $tag scriptlet with $count failed"
  done
  grep -v '^list-units' "$QFIX_TEST_CALLS" >"$scratch/calls.made" || true
  printf '%s\n' daemon-reload daemon-reload "disable --now qfix@srv-a.timer" \
    "disable --now qfix@srv-b.path" daemon-reload "reset-failed qfix@*" | cmp -s - "$scratch/calls.made" ||
    { cat "$QFIX_TEST_CALLS" >&2; fail "the scriptlets' calls where systemd runs"; }
else
  echo "note: needs root (a mount namespace); the scriptlets where systemd runs not checked"
fi

if command -v rpmlint >/dev/null; then
  rpmlint -c "$source/cmake/rpmlint.toml" "$rpm" >"$scratch/rpmlint.out" 2>&1 || true
  cat "$scratch/rpmlint.out"
  ! grep -q ': E: ' "$scratch/rpmlint.out" || fail "rpmlint reported errors"
  grep -q ' 0 errors' "$scratch/rpmlint.out" || fail "rpmlint did not run to its summary"
else
  echo "note: no rpmlint here; the RPM not linted"
fi
echo "rpm package: the .deb's files, the RPM's places"
