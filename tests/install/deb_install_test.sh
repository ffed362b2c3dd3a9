#!/usr/bin/env bash
# The package of `cpack -G DEB` installed by dpkg into a scratch root, the
# installed qfix run on a small drive, and the package removed and purged
# again: its maintainer scripts disable the qfix@ timer and path instances
# enabled there, and on purge forget what is left of them. dpkg installs
# only as root.
# Usage: deb_install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
. "$(dirname "$0")/lib.sh"
if [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: needs root: dpkg installs a package, even into a scratch root, only as the superuser"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

deb=$(build_deb "$build" "$scratch/pkg")

# dpkg installs it into an empty scratch root (whose database knows none of
# the system's packages, hence --force-depends), then removes it again.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" \
  >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i into the scratch root"; }
dpkg --root="$root" -s qfix 2>/dev/null | grep -q '^Status: install ok installed' ||
  fail "dpkg does not list qfix as installed in the scratch root"
cmp -s "$root/usr/bin/qfix" <(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/qfix) ||
  fail "the installed usr/bin/qfix is not the packaged one"
run_on_drive "$root/usr/bin/qfix" "$scratch/drive"

# Instances the admin enabled (the links systemctl enable makes), another
# package's, and a timer's stamp. The maintainer scripts run here against
# the scratch root (DPKG_ROOT): offline, touching no running systemd.
units=$(deb_unit_dir)
etc=$root/etc/systemd/system
enable_instances() {
  mkdir -p "$etc/timers.target.wants" "$etc/paths.target.wants" \
    "$root/var/lib/systemd/timers"
  ln -sfn "$units/qfix@.timer" "$etc/timers.target.wants/qfix@srv-gw.timer"
  ln -sfn "$units/qfix@.path" "$etc/paths.target.wants/qfix@srv-gw.path"
  ln -sfn /lib/systemd/system/other.timer "$etc/timers.target.wants/other.timer"
  : >"$root/var/lib/systemd/timers/stamp-qfix@srv-gw.timer"
}
enable_instances
if command -v systemctl >/dev/null; then
  dpkg --root="$root" --force-script-chrootless -r qfix >>"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log" >&2; fail "dpkg -r in the scratch root"; }
  [ ! -e "$root/usr/bin/qfix" ] || fail "dpkg -r left usr/bin/qfix behind"
  [ ! -L "$etc/timers.target.wants/qfix@srv-gw.timer" ] &&
    [ ! -L "$etc/paths.target.wants/qfix@srv-gw.path" ] ||
    fail "dpkg -r left enabled instances: $(ls "$etc"/*.wants)"
  [ -L "$etc/timers.target.wants/other.timer" ] || fail "dpkg -r disabled another package's timer"
  # Purge forgets what is left: links made after the remove, the stamp.
  enable_instances
  dpkg --root="$root" --force-script-chrootless -P qfix >>"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log" >&2; fail "dpkg -P in the scratch root"; }
  [ -z "$(ls "$etc"/*.wants | grep '^qfix@' || true)" ] || fail "dpkg -P left: $(ls "$etc"/*.wants)"
  [ ! -e "$root/var/lib/systemd/timers/stamp-qfix@srv-gw.timer" ] || fail "dpkg -P left the timer's stamp"
  [ -L "$etc/timers.target.wants/other.timer" ] || fail "dpkg -P removed another package's timer"
  [ ! -e "$root/etc/logrotate.d/qfix" ] || fail "dpkg -P left the logrotate file"
else
  echo "note: no systemctl here; the removal of enabled instances not checked"
  dpkg --root="$root" --force-script-chrootless -r qfix >>"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log" >&2; fail "dpkg -r in the scratch root"; }
fi
# Where systemd runs, the scripts go through systemctl (a stand-in).
if unshare -m true 2>/dev/null; then
  fake=$scratch/fake-bin
  mkdir -p "$scratch/control"
  dpkg-deb -e "$deb" "$scratch/control"
  systemd_stand_in "$fake"
  live() { run_where_systemd_runs "$fake" "$scratch/control/$1" "$2"; }
  export QFIX_TEST_CALLS=$scratch/calls
  : >"$QFIX_TEST_CALLS"
  live postinst configure
  live prerm upgrade
  live prerm remove
  live postrm remove
  live postrm purge
  grep -v '^list-units' "$QFIX_TEST_CALLS" >"$scratch/calls.made"
  printf '%s\n' daemon-reload "disable --now qfix@srv-a.timer" \
    "disable --now qfix@srv-b.path" daemon-reload daemon-reload \
    "reset-failed qfix@*" | cmp -s - "$scratch/calls.made" ||
    { cat "$QFIX_TEST_CALLS" >&2; fail "the scripts' calls where systemd runs"; }
else
  echo "note: no mount namespace here; the scripts where systemd runs not checked"
fi
echo "deb install: ok"
