#!/usr/bin/env bash
# The cron recipe of the man page, as printed (man -l doc/qfix.1): its
# variable lines and its job's command, run as cron would run them (sh -c
# with cron's PATH, what the job prints being the mail), as a user who is
# not root (as root: user 65534), its log in a directory that user owns and
# nothing else of the log's parent writable. The /etc/cron.d line is the
# same job with the user field. Two jobs at once: neither mails (a run that
# completes, an overlap), and the log holds the refusal and then the first
# job's log, whole. Then jobs whose status calls for a person (a file left
# as it was, no outbox) mail their log, and every job's log is appended
# behind the earlier ones. The installed logrotate file rotates the log in
# place, and the next job appends to the emptied log.
# Usage: cron_recipe.sh QFIX MAN_PAGE [LOGROTATE_FILE]
set -u
command -v man >/dev/null || { echo "SKIPPED: needs man (man-db)"; exit 77; }
qfix=$(realpath "$1")
page=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/qfix-cron-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() {
  echo "FAIL: $*"
  exit 1
}

# The recipe's lines, as man prints them: NAME=value lines, the crontab's
# job and the /etc/cron.d job.
MANWIDTH=1000 man -l "$page" 2>/dev/null |
  sed -En '/^ *Running from cron/,/^ {0,3}[A-Z]/p' >"$work/section"
grep -E '^ +[A-Z_]+=[^ ]*$' "$work/section" | sed 's/^ *//' | sort -u >"$work/vars"
grep -E '^ +[-*/,0-9]+( +[-*/,0-9]+){4} +' "$work/section" | sed 's/^ *//' >"$work/jobs"
[ "$(wc -l <"$work/jobs")" = 2 ] || fail "not a crontab job and a cron.d job in: $(cat "$work/section")"
[ "$(cut -d= -f1 "$work/vars" | sort | uniq -d)" = "" ] || fail "the two recipes set other values: $(cat "$work/vars")"
grep -qx 'QFIX_DRIVE=.*' "$work/vars" || fail "the recipe sets no QFIX_DRIVE"
command=$(head -1 "$work/jobs" | sed -E 's/^([^ ]+ +){5}//')
when=$(head -1 "$work/jobs" | grep -oE '^([^ ]+ +){5}')
# The cron.d line: the same times and command, the user between.
user_field=$(sed -n 2p "$work/jobs" | sed -E 's/^([^ ]+ +){5}([^ ]+) .*/\2/')
[ "$(sed -n 2p "$work/jobs")" = "$when$user_field $command" ] ||
  fail "the cron.d line is not the crontab's job with a user field: $(sed -n 2p "$work/jobs")"
grep -qF "crontab -u $user_field -e" "$work/section" ||
  fail "the recipe does not say which crontab the job goes in"
# The log's directory is the one the recipe has root make for that user.
logged=$(sed -n 's/^LOG=//p' "$work/vars")
grep -qF "install -d -o $user_field -g $user_field -m 0750 ${logged%/*}" "$work/section" ||
  fail "the log's directory ${logged%/*} is not one the recipe makes for $user_field"
echo "recipe: $(tr '\n' ' ' <"$work/vars")$command"

# The program by its full path, since cron's PATH is /usr/bin:/bin; here
# the one under test, copied where the job's user may run it.
program=${command%% *}
[ "${program##*/}" = qfix ] && [ "${program#/}" != "$program" ] ||
  fail "the job does not run qfix by its full path: $command"
bin=$work/bin
mkdir -p "$bin"
cp "$qfix" "$bin/qfix"
chmod 755 "$bin" "$bin/qfix"
command=$bin/qfix${command#"$program"}

# The job's user, and the log directory it owns.
as_user=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || { echo "SKIPPED: as root, needs setpriv to run the job as a user"; exit 77; }
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
own() { [ "${#as_user[@]}" = 0 ] || chown -R 65534:65534 "$@"; }
logdir=$work/log
mkdir -m 0750 "$logdir"
own "$logdir"

# Each variable of the recipe, its value a path in the scratch directory:
# the drive, and the log's file in the log directory.
job_env() {
  local name value
  while IFS== read -r name value; do
    case $name in
    QFIX_DRIVE) printf '%s\n' "QFIX_DRIVE=$drive" ;;
    *) printf '%s\n' "$name=$logdir/${value##*/}" ;;
    esac
  done <"$work/vars"
}

# Cron runs the command with sh, and mails what it prints.
job() {
  env -i PATH=/usr/bin:/bin HOME="$work" $(job_env) "${as_user[@]}" sh -c "$command" >"$1" 2>&1
}

cr=$(printf '\r')
for try in 1 2 3 4 5; do
  drive="$work/drive$try"
  mkdir -p "$drive/VELDRANE/OUTBOX" "$drive/VELDRANE/TEMP"
  for f in $(seq 60); do
    for n in $(seq 300); do printf 'u%d.%d@h (Name %d)\r\n' "$f" "$n" "$n"; done \
      >"$drive/VELDRANE/OUTBOX/F$f.TO"
  done
  own "$drive"
  rm -f "$logdir"/*
  job "$work/mail1" &
  first=$!
  for _ in $(seq 500); do
    [ -e "$drive/VELDRANE/TEMP/TEMPXR.TO" ] && break
    sleep 0.01
  done
  job "$work/mail2"
  # The first job must still run when the second one has ended.
  kill -0 "$first" 2>/dev/null
  overlapped=$?
  wait "$first"
  [ "$overlapped" = 0 ] && break
  echo "try $try: the jobs did not overlap"
  [ "$try" = 5 ] && fail "the two jobs never overlapped"
done

grep -qx 'LOG=/.*' "$work/vars" || fail "the recipe sets no LOG"
log=$logdir/$(sed -n 's|^LOG=.*/||p' "$work/vars")
[ -s "$work/mail1" ] && fail "the first job mailed: $(head -c 300 "$work/mail1" | od -c | head)"
[ -s "$work/mail2" ] && fail "the overlapping job mailed: $(od -c "$work/mail2" | head)"

# The log: the refusal (the report and its line on standard error), then
# the first job's log whole: each file's echo and its 300 log lines, in
# the order of the echoes, then the end line; no NUL.
[ -e "$log" ] || fail "no log kept at $log"
printf '\r\nPermission denied in module QFIX     at address ' >"$work/want2"
head -c "$(wc -c <"$work/want2")" "$log" | cmp -s - "$work/want2" ||
  fail "the log does not start with the refusal: $(head -c 200 "$log" | od -c | head)"
[ "$(sed -n 3p "$log")" = "qfix: \\veldrane\\temp\\: $drive/VELDRANE/TEMP: another run holds it; this run stopped before it touched anything" ] ||
  fail "the refusal's line: $(sed -n 3p "$log")"
tail -n +4 "$log" >"$work/log1"
for name in $(tr -d '\r' <"$work/log1" | grep -E '^F[0-9]+\.TO +$'); do
  printf '%-12s\r\n' "$name"
  f=${name#F}
  f=${f%.TO}
  for n in $(seq 300); do
    printf 'Old RCPT-TO: u%d.%d@h (Name %d) New RCPT-TO: u%d.%d@h\r\n' "$f" "$n" "$n" "$f" "$n"
  done
done >"$work/want1"
printf 'Message processing completed\r\n' >>"$work/want1"
[ "$(tr -d '\r' <"$work/log1" | grep -cE '^F[0-9]+\.TO +$')" = 60 ] ||
  fail "the log does not echo the 60 files: $(head -c 200 "$work/log1" | od -c | head)"
cmp -s "$work/log1" "$work/want1" || fail "the log does not hold the first job's whole log ($(wc -c <"$work/log1") bytes, $(tr -cd '\0' <"$work/log1" | wc -c) NULs)"
for f in $(seq 60); do
  [ "$(head -n 1 "$drive/VELDRANE/OUTBOX/F$f.TO")" = "u$f.1@h$cr" ] || fail "F$f.TO not rewritten"
done

# Runs that call for a person mail their whole log, which is appended too.
drive="$work/left"
mkdir -p "$drive/VELDRANE/OUTBOX" "$drive/VELDRANE/TEMP"
printf 'a (b)\r\n' >"$drive/VELDRANE/OUTBOX/A.TO"
chmod 444 "$drive/VELDRANE/OUTBOX/A.TO"
own "$drive"
cp "$log" "$work/before"
job "$work/mail3"
grep -q '^qfix: \\VELDRANE\\OUTBOX\\A.TO: .*not rewritten' "$work/mail3" ||
  fail "a file left as it was mailed: $(cat "$work/mail3")"
tr -d '\r' <"$work/mail3" | grep -qx 'Message processing completed' || fail "the mail is not the run's log: $(cat "$work/mail3")"
drive="$work/nothing"
mkdir -p "$drive"
job "$work/mail4"
[ "$(cat "$work/mail4")" = "$(printf 'Message processing completed\r\nqfix: \\veldrane\\outbox\\: %s/veldrane: No such file or directory: no outbox to look at: QFIX_DRIVE=%s' "$drive" "$drive")" ] ||
  fail "no outbox mailed: $(cat "$work/mail4")"
cat "$work/before" "$work/mail3" "$work/mail4" | cmp -s - "$log" ||
  fail "the log is not the earlier log followed by both runs' logs"
leftovers=$(ls "$logdir" | grep -vxF "${log##*/}" || true)
[ -z "$leftovers" ] || fail "log files left: $leftovers"

# The package's logrotate file, pointed at this log.
rotate=${3:-}
if [ -n "$rotate" ] && command -v logrotate >/dev/null; then
  logged=$(sed -n 's/^LOG=//p' "$work/vars")
  grep -qF "$logged {" "$rotate" || fail "the logrotate file does not name $logged"
  sed "s|^$logged {|$log {|" "$rotate" >"$work/rotate.conf"
  logrotate -f -s "$work/rotate.state" "$work/rotate.conf" 2>"$work/rotate.err" ||
    fail "logrotate: $(cat "$work/rotate.err")"
  cat "$work/before" "$work/mail3" "$work/mail4" | cmp -s - "$log.1" ||
    fail "logrotate did not keep the log as $log.1"
  [ -e "$log" ] && [ ! -s "$log" ] || fail "logrotate did not empty the log in place"
  job "$work/mail5"
  cmp -s "$work/mail5" "$log" || fail "the job after the rotation did not append to the emptied log"
  echo "cron recipe: logrotate file checked"
else
  echo "cron recipe: no logrotate here, its file not checked"
fi
echo "cron recipe: two jobs at once logged one after the other, mail only for a person"
