#!/usr/bin/env bash
# qfix in a real terminal (tmux): a hostile recipient line shows as code page
# 437 glyphs (as "?" where qfix's locale has none) and does nothing to the
# terminal, and after a fatal report the run pauses for one key, which is not
# echoed and may be Ctrl-C.
# Usage: terminal_test.sh QFIX
set -u
qfix=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/qfix-terminal-XXXXXX")
sock="$work/tmux.sock"
export LC_ALL=C.UTF-8
unset TMUX
# tmux starts each pane's command with $SHELL, else the account's login
# shell, which for a build user is often nologin.
SHELL=$(command -v bash)
export SHELL
failures=0

T() { tmux -u -S "$sock" "$@"; }
cleanup() {
  T kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

screen() { T capture-pane -p -t "$1"; }

# Waits up to 10 seconds for a file to appear.
wait_file() {
  for _ in $(seq 200); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

# Waits up to 10 seconds for the pane to show a text.
wait_screen() {
  for _ in $(seq 200); do
    screen "$1" | grep -qF -- "$2" && return 0
    sleep 0.05
  done
  return 1
}

# A drive with one recipient file holding `bytes`; with_temp=no leaves out
# the temporary directory, so that the run ends with "Path not found".
make_drive() {
  local drive=$1 bytes=$2 with_temp=$3
  mkdir -p "$drive/veldrane/outbox"
  [ "$with_temp" = yes ] && mkdir -p "$drive/veldrane/temp"
  printf "$bytes" >"$drive/veldrane/outbox/A.TO"
}

# Starts `script` in a new 120x30 session `name`; the script records what
# it wants and then waits to be killed, so that the pane stays readable.
start() {
  local name=$1 script=$2
  printf '%s\nexec sleep 600\n' "$script" >"$work/$name.sh"
  if [ -S "$sock" ]; then
    T new-session -d -s "$name" -x 120 -y 30 "bash --norc --noprofile $work/$name.sh"
  else
    T -f /dev/null new-session -d -s "$name" -x 120 -y 30 \
      "bash --norc --noprofile $work/$name.sh"
  fi
}

# --- A hostile log line -----------------------------------------------------
# ESC sequences (clear screen, set the title, red), BEL, the one-byte CSI
# 9Bh, a NUL (dropped by the reader), box drawing bytes. Each case: session
# name, qfix's locale, the log line the pane must show. The terminal itself
# is UTF-8 (tmux -u); under the C locale qfix sends "?" for each glyph that
# ASCII lacks, and a raw byte would show as a replacement character.
hostile_case() {
  local name=$1 locale=$2 want=$3
  local drive="$work/$name"
  make_drive "$drive" 'x\033[2J\033]0;PWNED\007\23331mred\033[31m\007\000\311\315\273 (c)\r\n' yes
  start "$name" "echo BEFORE-MARKER; LC_ALL=$locale QFIX_DRIVE=$drive $qfix; echo \$? >$work/$name.status"
  if ! wait_file "$work/$name.status"; then
    fail "$name run did not end:"$'\n'"$(screen "$name")"
    return
  fi
  sleep 0.2
  local shown
  shown=$(screen "$name")
  grep -qxF -- "$want" <<<"$shown" || fail "$name: hostile line not shown as glyphs:"$'\n'"$shown"
  grep -qF BEFORE-MARKER <<<"$shown" || fail "$name: the screen was cleared"
  grep -qxF 'Message processing completed' <<<"$shown" || fail "$name: run did not complete"
  local title bell
  title=$(T display-message -p -t "$name" '#{pane_title}')
  [ "$title" != PWNED ] || fail "$name: the pane title was set by the log line"
  bell=$(T display-message -p -t "$name" '#{window_bell_flag}')
  [ "$bell" = 0 ] || fail "$name: the log line rang the bell"
  # No colour came on: the pane holds no attribute but the default.
  if T capture-pane -p -e -t "$name" | grep -q $'\033\\[[0-9;]*3[0-9]m'; then
    fail "$name: the log line changed the colour"
  fi
  [ "$(cat "$work/$name.status")" = 0 ] || fail "$name run: exit $(cat "$work/$name.status")"
}
hostile_case hostile C.UTF-8 \
  'Old RCPT-TO: x←[2J←]0;PWNED•¢31mred←[31m•╔═╗ (c) New RCPT-TO: x←[2J←]0;PWNED•¢31mred←[31m•╔═╗'
hostile_case hostile-c C \
  'Old RCPT-TO: x?[2J?]0;PWNED??31mred?[31m???? (c) New RCPT-TO: x?[2J?]0;PWNED??31mred?[31m????'

# --- The pause after a fatal report -------------------------------------------
# Each case: session name, the key to send. Ctrl-C is a key like any other.
pause_case() {
  local name=$1 key=$2
  local drive="$work/$name-drive"
  make_drive "$drive" 'addr (Full Name)\r\n' no
  start "$name" "stty -g >$work/$name.before; QFIX_DRIVE=$drive $qfix; echo \$? >$work/$name.status; stty -g >$work/$name.after"
  if ! wait_screen "$name" "Hit any key to return to system"; then
    fail "$name: no pause:"$'\n'"$(screen "$name")"
    return
  fi
  local shown
  shown=$(screen "$name")
  grep -qE '^Path not found in module QFIX     at address [0-9A-F]{4}:[0-9A-F]{4}$' <<<"$shown" ||
    fail "$name: no fatal report:"$'\n'"$shown"
  sleep 0.5
  [ ! -e "$work/$name.status" ] || fail "$name: the run ended without a key"
  T send-keys -t "$name" "$key"
  if ! wait_file "$work/$name.status"; then
    fail "$name: the key did not end the run:"$'\n'"$(screen "$name")"
    return
  fi
  wait_file "$work/$name.after"
  [ "$(cat "$work/$name.status")" = 1 ] || fail "$name: exit status $(cat "$work/$name.status")"
  cmp -s "$work/$name.before" "$work/$name.after" || fail "$name: terminal settings not restored"
  shown=$(screen "$name")
  grep -qxF 'Hit any key to return to system' <<<"$shown" ||
    fail "$name: the key was echoed or the line not ended:"$'\n'"$shown"
}
pause_case pause-key x
pause_case pause-ctrl-c C-c

# A run that pauses has given up its hold on the temporary directory: a run
# started meanwhile on the same drive is not refused (it meets the same
# subdirectory X.TO, after its echo).
drive="$work/held-drive"
mkdir -p "$drive/veldrane/outbox/X.TO" "$drive/veldrane/temp"
start held "QFIX_DRIVE=$drive $qfix; echo \$? >$work/held.status"
if wait_screen held "Hit any key to return to system"; then
  QFIX_DRIVE=$drive "$qfix" </dev/null >"$work/held.second" 2>&1
  tr -d '\r' <"$work/held.second" | grep -qx 'X.TO *' ||
    fail "held: a run during the pause was refused: $(cat "$work/held.second")"
  T send-keys -t held x
  wait_file "$work/held.status" || fail "held: the key did not end the run"
else
  fail "held: no pause:"$'\n'"$(screen held)"
fi

# Keys typed before the pause do not answer it.
drive="$work/ahead-drive"
make_drive "$drive" 'addr\r\n' no
start ahead "sleep 1; QFIX_DRIVE=$drive $qfix; echo \$? >$work/ahead.status"
T send-keys -t ahead "abc"
if wait_screen ahead "Hit any key to return to system"; then
  sleep 1
  [ ! -e "$work/ahead.status" ] || fail "typed-ahead keys answered the pause"
  T send-keys -t ahead y
  wait_file "$work/ahead.status" || fail "ahead: the key did not end the run"
else
  fail "ahead: no pause:"$'\n'"$(screen ahead)"
fi

# No pause when standard input or standard output is redirected.
for redirect in '</dev/null' '| cat'; do
  name=noredir$((${#redirect}))
  drive="$work/$name-drive"
  make_drive "$drive" 'addr\r\n' no
  start "$name" "QFIX_DRIVE=$drive $qfix $redirect; echo \${PIPESTATUS[0]} >$work/$name.status"
  if wait_file "$work/$name.status"; then
    [ "$(cat "$work/$name.status")" = 1 ] || fail "redirected $redirect: exit $(cat "$work/$name.status")"
    ! screen "$name" | grep -qF "Hit any key" || fail "redirected $redirect: paused"
  else
    fail "redirected $redirect: the run waited:"$'\n'"$(screen "$name")"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all terminal checks passed"
