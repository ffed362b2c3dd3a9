#!/usr/bin/env bash
# The man page is clean for both formatters, man renders it without a
# warning, and it documents every message the program can report.
# Usage: man_lint.sh PAGE SOURCE_DIR
set -euo pipefail
page=$1 source=$2
. "$(dirname "$0")/lib.sh"
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# mandoc exits non-zero on any warning or error at this level.
mandoc -Tlint -W warning "$page" >"$out" 2>&1 || { cat "$out" >&2; fail "mandoc -Tlint"; }
[ ! -s "$out" ] || { cat "$out" >&2; fail "mandoc -Tlint printed messages"; }

groff -man -ww -z "$page" >"$out" 2>&1 || { cat "$out" >&2; fail "groff"; }
[ ! -s "$out" ] || { cat "$out" >&2; fail "groff -ww printed warnings"; }

for width in 80 60; do
  MANWIDTH=$width man --warnings -l "$page" 2>"$out" >/dev/null ||
    { cat "$out" >&2; fail "man -l at width $width"; }
  [ ! -s "$out" ] || { cat "$out" >&2; fail "man -l warned at width $width"; }
done

# The page names the version that `qfix --version` prints.
version=$(sed -n 's/^project(qfix VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
grep -q "^\.TH QFIX 1 [0-9-]* \"qfix $version\" " "$page" ||
  fail "the page's .TH line does not name qfix $version: $(grep '^\.TH' "$page")"

# Every message of the report's table, the start-up text, the fixed lines
# of the log, the options, the variables and the licence are there.
rendered=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
messages=$(sed -n 's/^ *{ErrorCode::k[A-Za-z]*, "\(.*\)"},$/\1/p' \
  "$source/platform/fatal_common.cc")
[ -n "$messages" ] || fail "could not read the messages from fatal_common.cc"
while read -r text; do
  grep -qF -- "$text" <<<"$rendered" || fail "the page lacks \"$text\""
done <<<"$messages
Invalid drive specification
Hit any key to return to system
Message processing completed
Old RCPT-TO: 
 New RCPT-TO: 
 unchanged
QFIX_DRIVE
COMSPEC
--help
--version
LC_CTYPE
MIT licence"
echo "man page: ok"
