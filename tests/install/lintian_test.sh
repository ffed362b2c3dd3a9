#!/usr/bin/env bash
# lintian on the Debian package of the build tree: no error and no warning,
# and no note of missing hardening.
# Usage: lintian_test.sh BUILD_DIR
set -euo pipefail
build=$1
. "$(dirname "$0")/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
command -v lintian >/dev/null || fail "lintian is not installed"

deb=$(build_deb "$build" "$scratch/pkg")
# lintian refuses to run as root unless told that it may.
allow_root=()
[ "$(id -u)" -ne 0 ] || allow_root=(--allow-root)
status=0
lintian -I "${allow_root[@]}" "$deb" >"$scratch/lintian.out" 2>&1 || status=$?
cat "$scratch/lintian.out"
! grep -qE '^[EW]: ' "$scratch/lintian.out" || fail "lintian reported errors or warnings"
# Nor, among its notes, a program built without a distribution's hardening.
! grep -qE '^I: .* hardening-' "$scratch/lintian.out" ||
  fail "lintian found the program less hardened than a distribution builds it"
[ "$status" -eq 0 ] || fail "lintian exited $status"
echo "lintian: clean"
