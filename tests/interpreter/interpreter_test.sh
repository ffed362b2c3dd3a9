#!/usr/bin/env bash
# qfix's write-back command end to end: the interpreter named by COMSPEC gets
# "/C" and the command as given; one that cannot be started ends the run
# with error 5; one that fails or dies leaves the pass as it is but makes the
# exit status 2 (files left as they were), with one line on standard error;
# the built-in interpreter copies whatever names the outbox holds without a
# shell, keeps a read-only file (and says so), fails where the outbox may
# not be written, and clears the leftovers of killed copies.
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
COMSPEC="$work/recorder" RECORD="$work/args" \
  RECORD_TEMP="$drive/veldrane/temp/TEMPXR.TO" QFIX_DRIVE="$drive" "$qfix" >"$work/args.out" 2>"$work/args.err"
status=$?
out=$(visible <"$work/args.out")
want=$(printf '%s\0' "$work/recorder" "/C" 'copy \veldrane\temp\TEMPXR.to \VELDRANE\OUTBOX\A.TO>nul' | visible)
[ "$(visible <"$work/args")" = "$want" ] || fail "COMSPEC arguments: $(visible <"$work/args")"
[ "$(cat "$work/args.temp")" = $'addr\r' ] || fail "the temporary file was not complete when the interpreter ran"
# The recorder exits 3: the pass goes on, the run's exit status is 2.
[ "$status" = 2 ] || fail "COMSPEC run: exit $status"
[ "$(cat "$work/args.err")" = "qfix: COMSPEC program $work/recorder /C copy \veldrane\temp\TEMPXR.to \VELDRANE\OUTBOX\A.TO>nul: exited with status 3" ] ||
  fail "COMSPEC run: standard error: $(cat "$work/args.err")"
[ "$(cat "$drive/veldrane/outbox/A.TO")" = $'addr (Full Name)\r' ] || fail "COMSPEC run changed A.TO"
[ ! -e "$drive/veldrane/temp/TEMPXR.TO" ] || fail "COMSPEC run: temporary file not deleted"
want=$(printf 'A.TO        \r\nOld RCPT-TO: addr (Full Name) New RCPT-TO: addr\r\nMessage processing completed\r\n' | visible)
[ "$out" = "$want" ] || fail "COMSPEC run printed: $out"

# --- COMSPEC programs that fail or die: the pass goes on, exit status 2 ------
cat >"$work/suicide" <<'SCRIPT'
#!/bin/sh
kill -TERM $$
SCRIPT
chmod 755 "$work/suicide"
printf '#!/bin/sh\nexit 0\n' >"$work/true-copy"
chmod 755 "$work/true-copy"
for program in /bin/false "$work/suicide" "$work/true-copy"; do
  drive=$(new_drive "outcome-$(basename "$program")")
  printf 'a (1)\r\n' >"$drive/veldrane/outbox/A.TO"
  printf 'b (2)\r\n' >"$drive/veldrane/outbox/B.TO"
  COMSPEC="$program" QFIX_DRIVE="$drive" "$qfix" >"$work/outcome.out" 2>"$work/outcome.err"
  status=$?
  case $program in
  /bin/false) want_status=2 want_err="exited with status 1" ;;
  */suicide) want_status=2 want_err="killed by signal 15 (Terminated)" ;;
  *) want_status=0 want_err="" ;;
  esac
  [ "$status" = "$want_status" ] || fail "COMSPEC=$program: exit $status"
  # The log is the pass's own, whatever the interpreter did.
  # In the directory's order, which ls -U gives.
  for name in $(ls -U "$drive/veldrane/outbox"); do
    case $name in
    A.TO) printf 'A.TO        \r\nOld RCPT-TO: a (1) New RCPT-TO: a\r\n' ;;
    B.TO) printf 'B.TO        \r\nOld RCPT-TO: b (2) New RCPT-TO: b\r\n' ;;
    esac
  done >"$work/outcome.want"
  printf 'Message processing completed\r\n' >>"$work/outcome.want"
  cmp -s "$work/outcome.out" "$work/outcome.want" ||
    fail "COMSPEC=$program: log $(visible <"$work/outcome.out")"
  if [ -z "$want_err" ]; then
    [ ! -s "$work/outcome.err" ] || fail "COMSPEC=$program: standard error: $(cat "$work/outcome.err")"
  else
    # One line for each of the two files.
    [ "$(grep -c "^qfix: COMSPEC program $program /C copy .*>nul: $want_err\$" "$work/outcome.err")" = 2 ] &&
      [ "$(wc -l <"$work/outcome.err")" = 2 ] ||
      fail "COMSPEC=$program: standard error: $(cat "$work/outcome.err")"
  fi
done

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
# The hidden new files of killed copies (of this build and of earlier
# ones), and another hidden file.
printf 'partial' >"$outbox/.qfix-copy.tmp"
printf 'partial' >"$outbox/.qfix-copy.00c0ffee00c0ffee"
printf 'keep' >"$outbox/.keep"
# Only leftovers stamped before the run began go (one of the same clock
# tick may be another run's copy under way): the run starts a tick later.
sleep 0.1
(cd "$work" && env -u COMSPEC QFIX_DRIVE="$drive" "$qfix" >"$work/builtin.out" 2>"$work/builtin.err")
status=$?
# R.TO is read-only: the pass goes on, and the exit status and one line on
# standard error tell.
[ "$status" = 2 ] || fail "built-in run: exit $status"
[ "$(cat "$work/builtin.err")" = "qfix: \VELDRANE\OUTBOX\R.TO: $outbox/R.TO: not rewritten: read-only (its owner write bit is clear)" ] ||
  fail "built-in run: standard error: $(cat "$work/builtin.err")"
grep -q 'Message processing completed' "$work/builtin.out" || fail "built-in run did not complete"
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
[ -z "$(ls -A "$work" | grep -v -e '^comspec$' -e '^missing' -e '^builtin' -e '^recorder$' -e '^args' \
  -e '^outcome' -e '^suicide$' -e '^true-copy$')" ] ||
  fail "built-in: stray files: $(ls -A "$work")"
[ "$(cat "$outbox/.keep")" = keep ] || fail "built-in: another hidden file changed"
rm -f "$outbox/.keep"
[ -z "$(ls -A "$outbox" | grep '^\.')" ] || fail "built-in: hidden files left: $(ls -A "$outbox")"

# --- An outbox the user may not write: the copy fails, the pass goes on -------
# Needs a user other than root, who may write anywhere.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  drive=$(new_drive readonly-outbox)
  printf 'a (1)\r\n' >"$drive/veldrane/outbox/A.TO"
  chown -R 65534:65534 "$drive"
  chmod 755 "$work"
  chmod 555 "$drive/veldrane/outbox"
  # The user runs a copy in the scratch directory: the build tree may lie
  # under a directory that only its owner may enter (a clone in /root).
  install -m 755 "$qfix" "$work/qfix-unprivileged"
  setpriv --reuid=65534 --regid=65534 --clear-groups env -u COMSPEC QFIX_DRIVE="$drive" "$work/qfix-unprivileged" \
    >"$work/ro.out" 2>"$work/ro.err"
  status=$?
  chmod 700 "$work"
  [ "$status" = 2 ] || fail "read-only outbox: exit $status"
  [ "$(visible <"$work/ro.out")" = "$(printf 'A.TO        \r\nOld RCPT-TO: a (1) New RCPT-TO: a\r\nMessage processing completed\r\n' | visible)" ] ||
    fail "read-only outbox: log $(visible <"$work/ro.out")"
  [ "$(cat "$work/ro.err")" = "qfix: \VELDRANE\OUTBOX\A.TO: $drive/veldrane/outbox/A.TO: not rewritten: cannot create the new file beside it: Permission denied" ] ||
    fail "read-only outbox: standard error: $(cat "$work/ro.err")"
  [ "$(cat "$drive/veldrane/outbox/A.TO")" = $'a (1)\r' ] || fail "read-only outbox: A.TO changed"
  [ -z "$(ls -A "$drive/veldrane/temp")" ] || fail "read-only outbox: temporary file left"
  chmod 755 "$drive/veldrane/outbox"
else
  echo "skipped the read-only outbox: needs root and setpriv"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all interpreter checks passed"
