#!/usr/bin/env bash
# Two builds of the same sources give byte-identical Debian and DOS
# packages: one in the source tree as it is, the other from a copy of its
# files in another place, with another build directory and another umask,
# later. Both packages carry the source date (doc/changelog's latest entry,
# as nothing sets SOURCE_DATE_EPOCH here) on every file, and the members of
# the .deb's outer archive mode 0644.
# Usage: reproducible_test.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
unset SOURCE_DATE_EPOCH

# The files of a checkout (tracked and new, not ignored), or the tree as it
# is elsewhere; without git both builds use the source tree.
copy=$scratch/elsewhere/qfix-sources
mkdir -p "$scratch/elsewhere"
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
  mkdir -p "$copy"
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    tar -C "$source" --null -T - -cf - | tar -C "$copy" -xf -
else
  copy=$source
fi

# build SOURCE BUILD_DIR UMASK: configures without the tests, builds, and
# makes the Debian package in BUILD_DIR/pkg.
build() {
  (
    umask "$3"
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUILD_TESTING=OFF >"$2.log" 2>&1 &&
      cmake --build "$2" -j 4 >>"$2.log" 2>&1 &&
      cpack --config "$2/CPackConfig.cmake" -G DEB -B "$2/pkg" >>"$2.log" 2>&1
  ) || { tail -30 "$2.log" >&2; fail "the build in $2"; }
}
build "$source" "$scratch/one" 022
sleep 1
build "$copy" "$scratch/elsewhere/build-two" 002

one=("$scratch"/one/pkg/qfix_*.deb)
two=("$scratch"/elsewhere/build-two/pkg/qfix_*.deb)
[ -f "${one[0]}" ] && [ -f "${two[0]}" ] || fail "no package was made"

# What differs, to tell why when the packages do.
explain() {
  for f in qfix QFIX.COM QFIX.ZIP; do
    cmp -s "$scratch/one/$f" "$scratch/elsewhere/build-two/$f" ||
      echo "build/$f differs" >&2
  done
  for d in "${one[0]}" "${two[0]}"; do
    echo "--- $d" >&2
    ar tv "$d" >&2
    dpkg-deb --fsys-tarfile "$d" | tar -tv --full-time >&2
  done
}
cmp "${one[0]}" "${two[0]}" || { explain; fail "the Debian packages differ"; }
cmp "$scratch/one/QFIX.ZIP" "$scratch/elsewhere/build-two/QFIX.ZIP" ||
  { explain; fail "the DOS packages differ"; }

# The source date on every file and archive member of the package.
date=$(sed -n 's/^ -- .*  \(.*\)$/\1/p' "$source/doc/changelog" | head -1)
want=$(date -u -d "$date" '+%Y-%m-%d %H:%M:%S')
stamps=$(dpkg-deb --fsys-tarfile "${one[0]}" | TZ=UTC tar -tv --full-time |
  awk '{ print $4, $5 }' | sort -u)
[ "$stamps" = "$want" ] || fail "the package's files carry $stamps, not $want"
members=$(TZ=UTC ar tv "${one[0]}" | awk '{ print $1, $2, $4, $5, $7, $6 }' | sort -u)
[ "$members" = "rw-r--r-- 0/0 $(date -u -d "$date" '+%b %-d %Y %H:%M')" ] ||
  fail "the package's members are $members"
echo "package members: $members; files: $stamps"
echo "reproducible: $(basename "${one[0]}") and QFIX.ZIP the same from both builds"
