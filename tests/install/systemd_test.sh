#!/usr/bin/env bash
# The systemd units that `cmake --install` puts under the prefix: both pass
# `systemd-analyze verify` without a word, the service is the sandboxed
# oneshot the man page describes, nothing enables the timer, and the
# service's command line runs as systemd would start it for an instance:
# its Environment= and ExecStart= with the instance's path for %f, a bare
# environment, standard input /dev/null, the root as working directory,
# standard output the journal's stream (JOURNAL_STREAM names it), and,
# with "sandboxed" (root only: a mount namespace, a bounding set), inside
# the sandbox: every mount read-only but the drive, a private /tmp, no
# network and no new privileges, and also with only the capabilities of its
# CapabilityBoundingSet=.
# Usage: systemd_test.sh BUILD_DIR [sandboxed]
set -euo pipefail
build=$(realpath "$1")
mode=${2:-plain}
. "$(dirname "$0")/lib.sh"
command -v systemd-analyze >/dev/null || { echo "SKIPPED: needs systemd-analyze"; exit 77; }
if [ "$mode" = sandboxed ]; then
  [ "$(id -u)" = 0 ] ||
    { echo "SKIPPED: needs root: a mount namespace and a capability bounding set, as systemd gives the unit"; exit 77; }
  unshare -m -n true 2>/dev/null && command -v setpriv >/dev/null ||
    { echo "SKIPPED: no mount namespace here (unshare -m -n) or no setpriv"; exit 77; }
fi
scratch=$(mktemp -d "$build/systemd-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
units=$prefix/lib/systemd/system
service=$units/qfix@.service
timer=$units/qfix@.timer
path=$units/qfix@.path
[ -f "$service" ] && [ -f "$timer" ] && [ -f "$path" ] ||
  fail "no units in $units: $(ls "$units" 2>&1)"
[ -z "$(find "$prefix" -name '*.wants' -o -name '*.requires')" ] ||
  fail "the install enables a unit: $(find "$prefix" -name '*.wants')"

drive=$scratch/gw\ drive-1
instance=$(systemd-escape -p "$drive")
[ "$(systemd-escape -u -p "$instance")" = "$drive" ] || fail "systemd-escape does not give the drive back"

# systemd-analyze verify, on instances of both templates: no message at all.
verify=$scratch/verify
mkdir "$verify"
cp "$service" "$timer" "$path" "$verify/"
ln -s qfix@.service "$verify/qfix@$instance.service"
ln -s qfix@.timer "$verify/qfix@$instance.timer"
ln -s qfix@.path "$verify/qfix@$instance.path"
mkdir -p "$drive"
systemd-analyze verify --man=no "$verify/qfix@$instance.service" \
  "$verify/qfix@$instance.timer" "$verify/qfix@$instance.path" \
  >"$scratch/verify.out" 2>&1 ||
  { cat "$scratch/verify.out" >&2; fail "systemd-analyze verify failed"; }
[ ! -s "$scratch/verify.out" ] ||
  { cat "$scratch/verify.out" >&2; fail "systemd-analyze verify printed messages"; }

# The settings the man page promises; User= is left to a drop-in.
setting() { sed -n "s/^$1=//p" "$2"; }
for want in Type=oneshot Environment=QFIX_DRIVE=%f ProtectSystem=strict \
  ReadWritePaths=-%f NoNewPrivileges=yes PrivateTmp=yes "SuccessExitStatus=75 5" \
  TimeoutStartSec=15min KillSignal=SIGTERM KillMode=mixed \
  "ExecStart=$prefix/bin/qfix"; do
  grep -qxF "$want" "$service" || fail "$service lacks $want"
done
! grep -q '^User=' "$service" || fail "the service names a user"
[ "$(setting OnUnitActiveSec "$timer")" = 5min ] || fail "the timer is not every five minutes"
[ "$(setting WantedBy "$timer")" = timers.target ] || fail "the timer is not wanted by timers.target"
# The path unit watches the drive's outbox, starts the service of its own
# instance (no Unit=), and is rate-limited.
[ "$(setting PathChanged "$path")" = %f/VELDRANE/OUTBOX ] ||
  fail "the path unit watches $(setting PathChanged "$path")"
[ -z "$(setting Unit "$path")" ] || fail "the path unit starts $(setting Unit "$path")"
[ -n "$(setting TriggerLimitIntervalSec "$path")" ] &&
  [ -n "$(setting TriggerLimitBurst "$path")" ] || fail "the path unit has no rate limit"
[ "$(setting WantedBy "$path")" = paths.target ] || fail "the path unit is not wanted by paths.target"
# The example drop-in that the service names is installed, and sets User=
# and Group= only in comments.
dropin=$prefix/share/doc/qfix/examples/qfix@.service.d/user.conf
grep -qF "$dropin" "$service" || fail "the service does not name the example drop-in $dropin"
[ "$(grep -cE '^#(User|Group)=gateway$' "$dropin")" = 2 ] || fail "the drop-in: $(cat "$dropin")"
grep -qx '\[Service\]' "$dropin" || fail "the drop-in has no [Service]"

# The command line and environment as the unit gives them, %f the drive.
expand() { local v=${1//%f/$drive}; printf '%s' "${v//%%/%}"; }
# The unit's command and environment for the instance of $drive.
instance_of_drive() {
  env_lines=()
  while IFS= read -r line; do env_lines+=("$(expand "$line")"); done < <(setting Environment "$service")
  exec_start=$(expand "$(setting ExecStart "$service")")
}
instance_of_drive
successes=" 0 $(setting SuccessExitStatus "$service") "

# run_unit LOG: one start of the service; its status in $status.
sandbox=()
if [ "$mode" = sandboxed ]; then
  sandbox=(unshare -m -n bash -c '
    set -e
    mount --make-rprivate /
    for m in $(awk "{print \$5}" /proc/self/mountinfo | sort -u); do
      mount -o remount,bind,ro "$m" 2>/dev/null || true
    done
    # The private /tmp would hide the scratch directory of a build under
    # /tmp, and with it the install and the drive: it is mounted back, read
    # only, from a descriptor opened before (by the descriptor, not by the
    # path mount would make of it, which now names the empty tmpfs).
    exec 7<"$QFIX_TEST_SCRATCH"
    mount -t tmpfs tmpfs /tmp
    mount -t tmpfs tmpfs /var/tmp
    if [ ! -d "$QFIX_TEST_SCRATCH" ]; then
      mkdir -p "$QFIX_TEST_SCRATCH"
      mount --no-canonicalize --bind /proc/self/fd/7 "$QFIX_TEST_SCRATCH"
    fi
    exec 7<&-
    # ReadWritePaths=-%f: a drive that is not there is passed over.
    if [ -e "$QFIX_TEST_DRIVE" ]; then
      mount --bind "$QFIX_TEST_DRIVE" "$QFIX_TEST_DRIVE"
      mount -o remount,bind,rw "$QFIX_TEST_DRIVE"
    fi
    unset QFIX_TEST_DRIVE QFIX_TEST_SCRATCH
    exec setpriv --no-new-privs env "$@"' sandbox)
fi
# Set below to keep only the unit's capabilities.
bounding=()
run_unit() {
  : >"$1"
  local stream
  stream=$(stat -c '%d:%i' "$1")
  status=0
  (cd / && QFIX_TEST_DRIVE=$drive QFIX_TEST_SCRATCH=$scratch "${sandbox[@]}" "${bounding[@]}" env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    JOURNAL_STREAM="$stream" "${env_lines[@]}" $exec_start \
    </dev/null >"$1" 2>"$1.err") || status=$?
}

make_drive "$drive"
run_unit "$scratch/log"
[ "$status" = 0 ] || fail "the service's command exited $status: $(cat "$scratch/log.err")"
[ ! -s "$scratch/log.err" ] || fail "standard error: $(cat "$scratch/log.err")"
# The journal's stream gets LF line ends; the files keep CR LF.
expect_bytes "$scratch/log" 'A.TO        \nOld RCPT-TO: addr (Full Name) New RCPT-TO: addr\nOld RCPT-TO:   plain   unchanged\nMessage processing completed\n'
expect_bytes "$drive/VELDRANE/OUTBOX/A.TO" 'addr\r\n  plain  \r\n'
[ -z "$(ls -A "$drive/VELDRANE/TEMP")" ] || fail "the temporary directory is not empty"

# What the path unit starts the service for: a file queued in the path it
# watches.
watched=$(expand "$(setting PathChanged "$path")")
printf 'new (Queued Later)\r\n' >"$watched/B.TO"
run_unit "$scratch/queued"
[ "$status" = 0 ] || fail "the run for a queued file exited $status: $(cat "$scratch/queued.err")"
expect_bytes "$drive/VELDRANE/OUTBOX/B.TO" 'new\r\n'
rm "$drive/VELDRANE/OUTBOX/B.TO"

# A mistyped drive: the "-" of ReadWritePaths= lets the sandbox be set up
# without it (systemd would fail the unit before qfix runs, 226/NAMESPACE),
# so that qfix says what is wrong.
[[ "$(setting ReadWritePaths "$service")" == -* ]] || fail "ReadWritePaths= fails a missing drive"
real_drive=$drive
drive=$scratch/no-such-drive
instance_of_drive
run_unit "$scratch/mistyped"
[ "$status" = 1 ] || fail "a mistyped drive: exit $status"
expect_bytes "$scratch/mistyped" '\nInvalid drive specification\n'
grep -qxF "qfix: QFIX_DRIVE=$drive: No such file or directory" "$scratch/mistyped.err" ||
  fail "a mistyped drive: standard error $(cat "$scratch/mistyped.err")"
drive=$real_drive
instance_of_drive

# A run that finds the drive held is an overlap the unit counts as success;
# a drive without an outbox fails the unit.
exec 9<"$drive/VELDRANE/TEMP"
flock -x 9
run_unit "$scratch/held"
exec 9<&-
[ "$status" = 75 ] || fail "a held drive: exit $status"
[[ "$successes" == *" $status "* ]] || fail "the unit counts the overlap as failed"

# As root with only the capabilities the unit leaves it, on a drive another
# user owns and writes: the rewritten file stays that user's, and the copy
# still gets its write lease, so that a file another process holds open is
# left (without the lease only the comparison would guard it, and a writer
# that keeps the file open would lose what it writes after the copy).
if [ "$mode" = sandboxed ]; then
  caps=$(setting CapabilityBoundingSet "$service" | tr 'A-Z ' 'a-z\n' |
    sed -n 's/^cap_/+/p' | paste -sd, -)
  [ -n "$caps" ] || fail "the service keeps no capabilities"
  bounding=(setpriv "--bounding-set=-all,$caps" --inh-caps=-all)
  make_drive "$drive"
  chown -R 65534:65534 "$drive"
  run_unit "$scratch/other"
  [ "$status" = 0 ] || fail "another user's drive: exit $status: $(cat "$scratch/other.err")"
  expect_bytes "$drive/VELDRANE/OUTBOX/A.TO" 'addr\r\n  plain  \r\n'
  [ "$(stat -c %u:%g "$drive/VELDRANE/OUTBOX/A.TO")" = 65534:65534 ] ||
    fail "the rewritten file is now $(stat -c %u:%g "$drive/VELDRANE/OUTBOX/A.TO")'s"
  make_drive "$drive"
  chown -R 65534:65534 "$drive"
  exec 8>>"$drive/VELDRANE/OUTBOX/A.TO"
  run_unit "$scratch/held-open"
  exec 8<&-
  [ "$status" = 2 ] || fail "a file held open: exit $status (no lease?)"
  expect_bytes "$drive/VELDRANE/OUTBOX/A.TO" 'addr (Full Name)\r\n  plain  \r\n'
  grep -qF 'left for the next run' "$scratch/held-open.err" ||
    fail "a file held open: standard error $(cat "$scratch/held-open.err")"
  bounding=()
fi

rm -r "$drive/VELDRANE"
run_unit "$scratch/nothing"
[ "$status" = 66 ] || fail "no outbox: exit $status"
[[ "$successes" != *" $status "* ]] || fail "the unit counts a missing outbox as success"
grep -qF "no outbox to look at: QFIX_DRIVE=$drive" "$scratch/nothing.err" ||
  fail "no outbox: standard error $(cat "$scratch/nothing.err")"
echo "systemd units: verified, and the service's command ran as systemd starts it ($mode)"
