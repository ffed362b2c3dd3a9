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

# deb_unit_dir: where the .deb holds the systemd units, the directory
# systemd's pkg-config file names (Debian 12: /lib/systemd/system).
deb_unit_dir() {
  pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || echo /usr/lib/systemd/system
}

# build_deb BUILD_DIR OUT_DIR: `cpack -G DEB` of the build tree into OUT_DIR;
# prints the path of the package.
build_deb() {
  local build=$1 out=$2
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" \
    >"$out.log" 2>&1 || { cat "$out.log" >&2; fail "cpack -G DEB failed"; }
  local debs=("$out"/qfix_*.deb)
  [ -f "${debs[0]}" ] || { ls -l "$out" >&2; fail "no qfix_*.deb was made"; }
  echo "${debs[0]}"
}

# gzip_is_reproducible FILE: compressed by gzip -9n: no file name and no time
# stamp in the header, and the extra flags of the best compression.
gzip_is_reproducible() {
  local header
  header=$(od -An -tu1 -N10 "$1" | tr -s ' ')
  local -a b=($header)
  [ "${b[0]}" = 31 ] && [ "${b[1]}" = 139 ] || fail "$1 is not gzip data"
  [ $((b[3] & 8)) -eq 0 ] || fail "$1 holds a file name (gzip without -n)"
  [ "${b[4]}${b[5]}${b[6]}${b[7]}" = 0000 ] || fail "$1 holds a time stamp (gzip without -n)"
  [ "${b[8]}" = 2 ] || fail "$1 is not compressed with gzip -9"
}

# check_documents PREFIX BUILD_DIR SOURCE_DIR [INSTALLED]: the man page, the
# README, the copyright file, the changelog and the DOS distribution under an
# installed PREFIX (the directory that holds share/); INSTALLED is the prefix
# the install was made for (PREFIX unless a package was unpacked there).
check_documents() {
  local prefix=$1 build=$2 source=$3 installed=${4:-$1}
  local man=$prefix/share/man/man1/qfix.1.gz doc=$prefix/share/doc/qfix
  gzip_is_reproducible "$man"
  # The man page names the files under the prefix it was installed for:
  # with that prefix written back as /usr (and its etc/ as /etc) it is
  # doc/qfix.1 byte for byte.
  # The prefix as a sed pattern for its roff spelling (a dash as \-).
  local roff=${installed//-/\\\\-}
  if [ "$installed" != /usr ]; then
    ! gzip -dc "$man" | grep -q '/usr/share/' ||
      fail "share/man/man1/qfix.1.gz names /usr/share/ under the prefix $installed"
    MANWIDTH=200 man -l "$man" 2>/dev/null |
      grep -qF "$installed/share/qfix/dos/QFIX.COM" ||
      fail "share/man/man1/qfix.1.gz does not name $installed/share/qfix/dos/QFIX.COM"
  fi
  cmp -s <(gzip -dc "$man" | sed -e "s|$roff/share/|/usr/share/|g" \
      -e "s|$roff/bin/qfix|/usr/bin/qfix|g" \
      -e "s|$roff/etc/|/etc/|g") "$source/doc/qfix.1" ||
    fail "share/man/man1/qfix.1.gz is not doc/qfix.1 with the paths of $installed"
  cmp -s "$doc/README.md" "$source/README.md" ||
    fail "share/doc/qfix/README.md is missing or not README.md"

  # The changelog: doc/changelog, its latest entry for the project's version.
  gzip_is_reproducible "$doc/changelog.gz"
  cmp -s <(gzip -dc "$doc/changelog.gz") "$source/doc/changelog" ||
    fail "share/doc/qfix/changelog.gz is not doc/changelog"
  local version
  version=$(sed -n 's/^project(qfix VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
  [ "$(dpkg-parsechangelog -l "$source/doc/changelog" -S Version)" = "$version" ] ||
    fail "doc/changelog's latest entry is not for version $version"

  # The copyright file: machine-readable, the licence of LICENSE word for
  # word (one space before each line, " ." for an empty one).
  local copyright=$doc/copyright
  [ "$(head -1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "copyright is not in the machine-readable format"
  grep -qxF "Copyright: $(sed -n 's/^Copyright (c) //p' "$source/LICENSE")" "$copyright" ||
    fail "copyright lacks the holder of LICENSE"
  cmp -s <(awk 'seen == 2 { print } /^License: Expat$/ { ++seen }' "$copyright" |
    sed 's/^ //; s/^\.$//') <(sed -n '/^Permission/,$p' "$source/LICENSE") ||
    fail "copyright's licence text is not that of LICENSE"

  # The DOS program, its guide and licence, and its package, as the build
  # made them.
  local file
  for file in BIN/QFIX.COM DOC/QFIX/QFIX.TXT DOC/QFIX/LICENSE.TXT; do
    cmp -s "$prefix/share/qfix/dos/${file##*/}" "$build/dos/$file" ||
      fail "share/qfix/dos/${file##*/} is missing or not the built dos/$file"
  done
  cmp -s "$prefix/share/qfix/dos/QFIX.ZIP" "$build/QFIX.ZIP" ||
    fail "share/qfix/dos/QFIX.ZIP is missing or not the built QFIX.ZIP"
  cmp -s "$build/dos/BIN/QFIX.COM" "$build/QFIX.COM" ||
    fail "share/qfix/dos/QFIX.COM is not the built QFIX.COM"
}

# Where systemd runs (its mark in /run, in a mount namespace of the test's
# own), the packages' scripts go through systemctl: a stand-in that logs
# each call to $QFIX_TEST_CALLS and lists two loaded instances.
# systemd_stand_in DIR: writes the stand-in into DIR.
systemd_stand_in() {
  mkdir -p "$1"
  cat >"$1/systemctl" <<'STANDIN'
#!/bin/sh
echo "$*" >>"$QFIX_TEST_CALLS"
[ "$1" != list-units ] || printf '%s\n' 'qfix@srv-a.timer loaded active waiting' \
  'qfix@srv-b.path loaded active waiting'
STANDIN
  chmod 755 "$1/systemctl"
}
# run_where_systemd_runs DIR SCRIPT ARG: runs SCRIPT ARG with the stand-in
# in DIR first on the PATH and systemd's mark in /run. Needs root.
run_where_systemd_runs() {
  unshare -m --propagation private sh -c '
    mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system &&
    PATH="$1:$PATH" sh "$2" "$3"' live "$1" "$2" "$3"
}
