#!/usr/bin/env bash
# `cpack -G DEB` of the build tree: the package's fields and contents, and
# the packaged qfix run on a small drive after dpkg installed the package
# into a scratch root.
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
. "$(dirname "$0")/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$scratch"/pkg/qfix_*.deb)
[ -f "${debs[0]}" ] || { ls -l "$scratch/pkg" >&2; fail "no qfix_*.deb was made"; }
deb=${debs[0]}

# The control fields.
[ "$(dpkg-deb -f "$deb" Package)" = qfix ] || fail "Package is not qfix"
version=$(sed -n 's/^project(qfix VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
  fail "Version $(dpkg-deb -f "$deb" Version), the project's is $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture $(dpkg-deb -f "$deb" Architecture)"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' ||
  fail "Depends does not name libc6: $(dpkg-deb -f "$deb" Depends)"

# The contents: the program, the man page and the README, owned by root.
dpkg-deb --contents "$deb" >"$scratch/contents"
for path in ./usr/bin/qfix ./usr/share/man/man1/qfix.1 ./usr/share/doc/qfix/README.md; do
  grep -qE "^-[-rwx]{9} root/root .* ${path//./\\.}$" "$scratch/contents" ||
    { cat "$scratch/contents" >&2; fail "the package lacks $path (as a root-owned file)"; }
done
grep -qE '^-rwxr-xr-x .* \./usr/bin/qfix$' "$scratch/contents" ||
  fail "usr/bin/qfix is not mode 0755"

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
cmp -s "$root/usr/share/man/man1/qfix.1" "$source/doc/qfix.1" ||
  fail "the installed man page is not doc/qfix.1"
MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/qfix.1" 2>"$scratch/man.err" >/dev/null
[ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err" >&2; fail "man -l warned"; }
run_on_drive "$root/usr/bin/qfix" "$scratch/drive"

dpkg --root="$root" --force-script-chrootless -r qfix >>"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log" >&2; fail "dpkg -r in the scratch root"; }
[ ! -e "$root/usr/bin/qfix" ] || fail "dpkg -r left usr/bin/qfix behind"
echo "deb package: ok"
