#!/usr/bin/env bash
# qfix's write-back command end to end: the interpreter named by COMSPEC gets
# "/C" and the command as given; one that cannot be started ends the run
# with error 5; the built-in interpreter copies whatever names the outbox
# holds without a shell, keeps a read-only file, and clears the leftovers of
# killed copies.
# Usage: interpreter_test.sh QFIX
set -u
qfix=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/qfix-interp-e2e-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
visible() { od -An -c | tr -s ' '; }

new_drive() {
  local drive="$work/$1"
  mkdir -p "$drive/veldrane/outbox" "$drive/veldrane/temp"
  printf '%s' "$drive"
}

# --- COMSPEC names a program: it gets /C and the command ---------------------
drive=$(new_drive comspec)
printf 'addr (Full Name)\r\n' >"$drive/veldrane/outbox/A.TO"
cat >"$work/recorder" <<'SCRIPT'
#!/bin/sh
printf '%s\0' "$0" "$@" >>"$RECORD"
cat "$RECORD_TEMP" >"$RECORD.temp"
exit 3
SCRIPT
chmod 755 "$work/recorder"
out=$(COMSPEC="$work/recorder" RECORD="$work/args" \
  RECORD_TEMP="$drive/veldrane/temp/TEMPXR.TO" QFIX_DRIVE="$drive" "$qfix" | visible)
status=${PIPESTATUS[0]}
want=$(printf '%s\0' "$work/recorder" "/C" 'copy \veldrane\temp\TEMPXR.to \VELDRANE\OUTBOX\A.TO>nul' | visible)
[ "$(visible <"$work/args")" = "$want" ] || fail "COMSPEC arguments: $(visible <"$work/args")"
[ "$(cat "$work/args.temp")" = $'addr\r' ] || fail "the temporary file was not complete when the interpreter ran"
[ "$status" = 0 ] || fail "COMSPEC run: exit $status"
[ "$(cat "$drive/veldrane/outbox/A.TO")" = $'addr (Full Name)\r' ] || fail "COMSPEC run changed A.TO"
[ ! -e "$drive/veldrane/temp/TEMPXR.TO" ] || fail "COMSPEC run: temporary file not deleted"
want=$(printf 'A.TO        \r\nOld RCPT-TO: addr (Full Name) New RCPT-TO: addr\r\nMessage processing completed\r\n' | visible)
[ "$out" = "$want" ] || fail "COMSPEC run printed: $out"

# --- COMSPEC names a missing program: error 5 --------------------------------
drive=$(new_drive missing)
printf 'addr (Full Name)\r\n' >"$drive/veldrane/outbox/A.TO"
COMSPEC="$work/no-such-program" QFIX_DRIVE="$drive" "$qfix" >"$work/missing.out"
status=$?
[ "$status" = 1 ] || fail "missing COMSPEC: exit $status"
tr -d '\r' <"$work/missing.out" | tail -n 1 |
  grep -qxE 'Illegal function call in module QFIX     at address [0-9A-F]{4}:[0-9A-F]{4}' ||
  fail "missing COMSPEC printed: $(visible <"$work/missing.out")"
log=$(printf 'A.TO        \r\nOld RCPT-TO: addr (Full Name) New RCPT-TO: addr\r\n\r\n' | visible)
[ "$(head -c 65 "$work/missing.out" | visible)" = "$log" ] ||
  fail "missing COMSPEC: log before the report: $(visible <"$work/missing.out")"
[ "$(cat "$drive/veldrane/outbox/A.TO")" = $'addr (Full Name)\r' ] || fail "missing COMSPEC changed A.TO"
# The same failure gives the same address.
COMSPEC="$work/no-such-program" QFIX_DRIVE="$drive" "$qfix" >"$work/missing2.out"
cmp -s <(tail -c 50 "$work/missing.out") <(tail -c 50 "$work/missing2.out") ||
  fail "missing COMSPEC: the address changed between runs"

# --- The built-in interpreter -------------------------------------------------
drive=$(new_drive builtin)
outbox="$drive/veldrane/outbox"
names=('$(TOUCH).TO' '`ID`.TO' 'A&B.TO' "'Q'.TO" '{X}~1.TO' 'R.TO')
for name in "${names[@]}"; do
  printf 'who (Full Name)\r\nplain\r\n' >"$outbox/$name"
done
chmod 444 "$outbox/R.TO"
dead=$(sh -c 'echo $$')
sleep 600 &
live=$!
printf 'partial' >"$outbox/.qfix-copy.$dead.tmp"
printf 'partial' >"$outbox/.qfix-copy.$live.tmp"
(cd "$work" && env -u COMSPEC QFIX_DRIVE="$drive" "$qfix" >"$work/builtin.out")
status=$?
kill "$live"
[ "$status" = 0 ] || fail "built-in run: exit $status"
for name in "${names[@]}"; do
  if [ "$name" = R.TO ]; then
    want=$(printf 'who (Full Name)\r\nplain\r\n' | visible)
  else
    want=$(printf 'who\r\nplain\r\n' | visible)
  fi
  [ "$(visible <"$outbox/$name")" = "$want" ] || fail "built-in: $name holds $(visible <"$outbox/$name")"
done
[ "$(stat -c %a "$outbox/R.TO")" = 444 ] || fail "built-in: R.TO mode changed"
[ "$(grep -c 'Old RCPT-TO' "$work/builtin.out")" = 12 ] || fail "built-in: log: $(cat "$work/builtin.out")"
# Nothing was run through a shell, and the copy printed nothing.
[ -z "$(ls -A "$work" | grep -v -e '^comspec$' -e '^missing' -e '^builtin' -e '^recorder$' -e '^args')" ] ||
  fail "built-in: stray files: $(ls -A "$work")"
[ ! -e "$outbox/.qfix-copy.$dead.tmp" ] || fail "built-in: leftover of a dead copy kept"
[ -e "$outbox/.qfix-copy.$live.tmp" ] || fail "built-in: leftover of a live process removed"
rm -f "$outbox/.qfix-copy.$live.tmp"
[ -z "$(ls -A "$outbox" | grep '^\.')" ] || fail "built-in: hidden files left: $(ls -A "$outbox")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all interpreter checks passed"
