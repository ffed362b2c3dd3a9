#!/usr/bin/env bash
# `cmake --install` of the build tree into a scratch prefix: the files a
# Unix tool installs, and the installed qfix run on a small drive.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
. "$(dirname "$0")/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A dash in the prefix, which the man page writes as \-.
prefix=$scratch/the-prefix

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }

[ -x "$prefix/bin/qfix" ] || fail "bin/qfix is missing or not executable"
check_documents "$prefix" "$build" "$source"
# Nothing else lands in the prefix.
extra=$(cd "$prefix" && find . -type f | sort | grep -vxF -e ./bin/qfix \
  -e ./share/man/man1/qfix.1.gz -e ./share/doc/qfix/README.md \
  -e ./share/doc/qfix/copyright -e ./share/doc/qfix/changelog.gz \
  -e ./share/qfix/dos/QFIX.COM -e ./share/qfix/dos/QFIX.TXT \
  -e ./share/qfix/dos/LICENSE.TXT -e ./share/qfix/dos/QFIX.ZIP \
  -e ./share/doc/qfix/examples/qfix@.service.d/user.conf \
  -e ./lib/systemd/system/qfix@.service -e ./lib/systemd/system/qfix@.timer \
  -e ./lib/systemd/system/qfix@.path -e ./etc/logrotate.d/qfix || true)
[ -z "$extra" ] || fail "unexpected files installed: $extra"

# The installed program must not lean on the build tree.
mv "$prefix" "$scratch/moved"
run_on_drive "$scratch/moved/bin/qfix" "$scratch/drive"
# The man page as man finds it under the prefix.
MANPATH=$scratch/moved/share/man MANWIDTH=80 man -P cat qfix 2>"$scratch/man.err" |
  grep -q 'Message processing completed' || fail "man does not find qfix(1) under the prefix"
echo "install: ok"
