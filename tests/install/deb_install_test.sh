#!/usr/bin/env bash
# The package of `cpack -G DEB` installed by dpkg into a scratch root, the
# installed qfix run on a small drive, and the package removed again. dpkg
# installs only as root.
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

dpkg --root="$root" --force-script-chrootless -r qfix >>"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log" >&2; fail "dpkg -r in the scratch root"; }
[ ! -e "$root/usr/bin/qfix" ] || fail "dpkg -r left usr/bin/qfix behind"
echo "deb install: ok"
