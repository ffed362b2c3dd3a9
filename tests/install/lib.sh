# Shared by the install tests: a tiny drive and a run of an installed qfix
# on it, with every byte compared and failures shown with escapes visible.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The bytes of a file with CR, LF and other control bytes visible.
visible() {
  od -An -c "$1" | tr -s ' '
}

# expect_bytes FILE EXPECTED (EXPECTED in printf notation)
expect_bytes() {
  local want
  want=$(mktemp)
  printf "$2" >"$want"
  if ! cmp -s "$1" "$want"; then
    echo "--- want:" >&2
    visible "$want" >&2
    echo "--- got ($1):" >&2
    visible "$1" >&2
    rm -f "$want"
    fail "$1 holds other bytes"
  fi
  rm -f "$want"
}

# make_drive DIR: one recipient file, A.TO, and the temporary directory.
make_drive() {
  mkdir -p "$1/VELDRANE/OUTBOX" "$1/VELDRANE/TEMP"
  printf 'addr (Full Name)\r\n  plain  \r\n' >"$1/VELDRANE/OUTBOX/A.TO"
}

# run_on_drive QFIX DRIVE: runs the installed program the way cron would,
# with a bare environment and from another directory, and checks the log,
# the rewritten file, the temporary file and the exit status.
run_on_drive() {
  local qfix=$1 drive=$2 status=0
  make_drive "$drive"
  (cd / && env -i QFIX_DRIVE="$drive" "$qfix" >"$drive/log" 2>"$drive/err") ||
    status=$?
  [ "$status" -eq 0 ] || fail "$qfix exited $status"
  [ ! -s "$drive/err" ] || fail "$qfix wrote to standard error: $(cat "$drive/err")"
  expect_bytes "$drive/log" 'A.TO        \r\nOld RCPT-TO: addr (Full Name) New RCPT-TO: addr\r\nOld RCPT-TO:   plain   unchanged\r\nMessage processing completed\r\n'
  expect_bytes "$drive/VELDRANE/OUTBOX/A.TO" 'addr\r\n  plain  \r\n'
  [ -z "$(ls -A "$drive/VELDRANE/TEMP")" ] ||
    fail "the temporary directory is not empty: $(ls -A "$drive/VELDRANE/TEMP")"
  [ -z "$(ls -A "$drive/VELDRANE/OUTBOX" | grep -v '^A\.TO$')" ] ||
    fail "the outbox holds more than A.TO: $(ls -A "$drive/VELDRANE/OUTBOX")"

  # A start-up failure of the installed program: its text and status 1.
  status=0
  env -i QFIX_DRIVE="$drive/missing" "$qfix" >"$drive/log" || status=$?
  [ "$status" -eq 1 ] || fail "with a missing drive $qfix exited $status"
  expect_bytes "$drive/log" '\r\nInvalid drive specification\r\n'
}
