#!/usr/bin/env bash
# The cron recipe of the man page, as printed (man -l doc/qfix.1): its
# variable lines and its job's command, run twice at once as cron would run
# them (sh -c, what the job prints being the mail). The first job's log is
# whole and kept as the last log, it mails nothing; the second, started
# while the first runs, mails only its refusal.
# Usage: cron_recipe.sh QFIX MAN_PAGE
set -u
command -v man >/dev/null || { echo "skipped: needs man (man-db)"; exit 77; }
qfix=$(realpath "$1")
page=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/qfix-cron-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# The recipe's lines, as man prints them: NAME=value lines and the job.
MANWIDTH=1000 man -l "$page" 2>/dev/null |
  sed -n '/^ *Running from cron/,/^[A-Z]/p' >"$work/section"
grep -E '^ +[A-Z_]+=[^ ]*$' "$work/section" | sed 's/^ *//' >"$work/vars"
grep -E '^ +[-*/,0-9]+( +[-*/,0-9]+){4} +' "$work/section" | sed 's/^ *//' >"$work/job"
[ "$(wc -l <"$work/job")" = 1 ] || fail "no single job line in: $(cat "$work/section")"
grep -qx 'QFIX_DRIVE=.*' "$work/vars" || fail "the recipe sets no QFIX_DRIVE"
command=$(sed -E 's/^([^ ]+ +){5}//' "$work/job")
echo "recipe: $(tr '\n' ' ' <"$work/vars")$command"

bin="$work/bin"
mkdir -p "$bin"
ln -s "$qfix" "$bin/qfix"

# Each variable of the recipe, its value a path in the scratch directory.
job_env() {
  local name
  for name in $(cut -d= -f1 "$work/vars"); do
    case $name in
    QFIX_DRIVE) printf '%s\n' "QFIX_DRIVE=$drive" ;;
    *) printf '%s\n' "$name=$work/$name" ;;
    esac
  done
}

# Cron runs the command with sh, and mails what it prints.
job() {
  env -i PATH="$bin:/usr/bin:/bin" HOME="$work" $(job_env) sh -c "$command" >"$1" 2>&1
}

cr=$(printf '\r')
for try in 1 2 3 4 5; do
  drive="$work/drive$try"
  mkdir -p "$drive/VELDRANE/OUTBOX" "$drive/VELDRANE/TEMP"
  for f in $(seq 60); do
    for n in $(seq 300); do printf 'u%d.%d@h (Name %d)\r\n' "$f" "$n" "$n"; done \
      >"$drive/VELDRANE/OUTBOX/F$f.TO"
  done
  rm -f "$work"/LOG*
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

log="$work/LOG"
grep -qx 'LOG=.*' "$work/vars" || log=
[ -s "$work/mail1" ] && fail "the first job mailed: $(head -c 300 "$work/mail1" | od -c | head)"
# The second mails its refusal: the report and its line on standard error.
printf '\r\nPermission denied in module QFIX     at address ' >"$work/want2"
head -c "$(wc -c <"$work/want2")" "$work/mail2" | cmp -s - "$work/want2" ||
  fail "the second job mailed: $(od -c "$work/mail2" | head)"
[ "$(tail -n 1 "$work/mail2")" = "qfix: \\veldrane\\temp\\: $drive/VELDRANE/TEMP: another run holds it; this run stopped before it touched anything" ] ||
  fail "the second job's line: $(tail -n 1 "$work/mail2")"
[ "$(wc -l <"$work/mail2")" = 3 ] || fail "the second job mailed more: $(cat "$work/mail2")"

if [ -n "$log" ]; then
  # The last log is the first job's, whole: each file's echo and its 300
  # log lines, in the order of the echoes, then the end line; no NUL.
  [ -e "$log" ] || fail "no log kept at $log"
  for name in $(tr -d '\r' <"$log" | grep -E '^F[0-9]+\.TO +$'); do
    printf '%-12s\r\n' "$name"
    f=${name#F}
    f=${f%.TO}
    for n in $(seq 300); do
      printf 'Old RCPT-TO: u%d.%d@h (Name %d) New RCPT-TO: u%d.%d@h\r\n' "$f" "$n" "$n" "$f" "$n"
    done
  done >"$work/want1"
  printf 'Message processing completed\r\n' >>"$work/want1"
  [ "$(tr -d '\r' <"$log" | grep -cE '^F[0-9]+\.TO +$')" = 60 ] ||
    fail "the kept log does not echo the 60 files: $(head -c 200 "$log" | od -c | head)"
  cmp -s "$log" "$work/want1" || fail "the kept log is not the first job's whole log ($(wc -c <"$log") bytes, $(tr -cd '\0' <"$log" | wc -c) NULs)"
  leftovers=$(ls "$work" | grep '^LOG.' || true)
  [ -z "$leftovers" ] || fail "log files left: $leftovers"
fi
for f in $(seq 60); do
  [ "$(head -n 1 "$drive/VELDRANE/OUTBOX/F$f.TO")" = "u$f.1@h$cr" ] || fail "F$f.TO not rewritten"
done
echo "cron recipe: two jobs at once, the first log whole, the second refused"
