#!/usr/bin/env bash
# The exit statuses are one table in three places: `qfix --help`, the
# README and the man page's EXIT STATUS. Each names the same statuses, and
# each status the program can end with is among them.
# Usage: status_tables.sh QFIX README MAN_PAGE
set -euo pipefail
qfix=$1 readme=$2 page=$3
fail() {
  echo "FAIL: $*"
  exit 1
}
want="0 1 2 5 64 66 74 75"
help=$("$qfix" --help | sed -n '/^Exit status:/,/^$/p' | grep -oE '^ +[0-9]+ ' | tr -d ' ' | xargs)
[ "$help" = "$want" ] || fail "--help lists the statuses '$help', not '$want'"
table=$(grep -oE '^\| [0-9]+ \|' "$readme" | tr -d '| ' | xargs)
[ "$table" = "$want" ] || fail "the README's table lists '$table', not '$want'"
man=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page" | grep -A1 -x '\.TP' | grep -oE '^\.B [0-9]+$' | cut -d' ' -f2 | xargs)
[ "$man" = "$want" ] || fail "the man page's EXIT STATUS lists '$man', not '$want'"
echo "exit statuses: the same table in --help, the README and the man page"
