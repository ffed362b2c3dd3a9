#!/usr/bin/env bash
# The Linux program as a distribution hardens it: hardening-check must find
# a position-independent executable, stack protection, fortified calls,
# read-only relocations and immediate binding. Stack clash protection and
# control-flow protection leave no mark hardening-check can always see
# (probes only in frames larger than a page; the control-flow property is
# dropped by the linker when the system's start files lack it, as
# Debian 12's do), so the compiler's record of its flags in the debug
# information is read for them, and the entry of main must be a branch
# target.
# Usage: hardening_test.sh QFIX
set -euo pipefail
qfix=$1
. "$(dirname "$0")/lib.sh"
command -v hardening-check >/dev/null ||
  fail "hardening-check is not installed (package devscripts)"

report=$(hardening-check "$qfix" 2>&1 || true)
echo "$report"
for check in "Position Independent Executable" "Stack protected" \
    "Fortify Source functions" "Read-only relocations" "Immediate binding"; do
  grep -q "^ $check: yes" <<<"$report" || fail "$check: not yes"
done

# Every unit compiled for the program records the flags (GCC's
# DW_AT_producer); a build without debug information has no record.
producers=$(readelf --debug-dump=info "$qfix" 2>/dev/null |
  sed -n 's/.*DW_AT_producer *: *\(([^)]*): \)\{0,1\}//p' | grep -- '-std=c++17' || true)
if [ -n "$producers" ]; then
  for flag in -fstack-clash-protection -fcf-protection; do
    missing=$(grep -v -- "$flag" <<<"$producers" || true)
    [ -z "$missing" ] || fail "units compiled without $flag: $missing"
  done
else
  echo "no debug information: the compiler flags are not read back"
fi
if grep -q '^ Control flow integrity: yes' <<<"$report"; then
  :
elif [ "$(uname -m)" = x86_64 ]; then
  code=$(objdump -d --no-show-raw-insn --disassemble=main "$qfix")
  first=$(sed -n '/<main>:$/{n;p;q}' <<<"$code" | awk '{ print $2 }')
  [ "$first" = endbr64 ] || fail "main begins with $first, not endbr64"
fi
echo "hardening: ok"
