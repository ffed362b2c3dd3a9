#!/usr/bin/env bash
# tools/skipped-tiers on a small project of its own: a tier with a test
# skipped by its exit status (its reason after "SKIPPED:"), one skipped by
# GoogleTest's mark (its reason on the line after "Skipped"), a tier that
# the sources define but the build left out, a stage without its report,
# and a run where all ran.
# Usage: skipped_tiers_test.sh SOURCE_DIR
set -euo pipefail
tool=$(realpath "$1")/tools/skipped-tiers
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

project=$scratch/project
mkdir -p "$project/unused"
cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(tiers NONE)
enable_testing()
add_test(NAME ran COMMAND sh -c "exit 0")
add_test(NAME floppy COMMAND sh -c "echo 'SKIPPED: the floppy is not there'; exit 77")
add_test(NAME root COMMAND sh -c "echo 'x.cc:3: Skipped'; echo 'needs root'; echo '[  SKIPPED ] T.Root'")
set_tests_properties(ran PROPERTIES LABELS alpha)
set_tests_properties(floppy PROPERTIES LABELS "alpha;beta" SKIP_RETURN_CODE 77)
set_tests_properties(root PROPERTIES LABELS beta
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
CMAKE
# Defined in the sources, not part of the build.
echo 'set_tests_properties(x PROPERTIES LABELS gamma)' >"$project/unused/CMakeLists.txt"

cmake -S "$project" -B "$scratch/build" >/dev/null
ctest --test-dir "$scratch/build" --output-junit "$scratch/all.xml" >/dev/null
ctest --test-dir "$scratch/build" -R '^ran$' --output-junit "$scratch/ran.xml" >/dev/null

check() {  # check WANT ARGUMENT...
  local want=$1 got
  shift
  got=$(python3 "$tool" "$@")
  [ "$got" = "$want" ] || fail "skipped-tiers $*
   got: $got
  want: $want"
}
full="alpha (1 of 2 tests: the floppy is not there); beta (2 of 2 tests: needs root; the floppy is not there); gamma (not built: left out by the configure)"
check "Skipped tiers: $full" "$project" "$scratch/build" "$scratch/all.xml"
ctest --test-dir "$scratch/build" -R '^floppy$' --output-junit "$scratch/floppy.xml" >/dev/null
check "Skipped tiers: $full; again: alpha (1 of 1 tests: the floppy is not there); again: beta (1 of 1 tests: the floppy is not there)" \
  "$project" "$scratch/build" "$scratch/all.xml" \
  again "$scratch/build" "$scratch/floppy.xml"
check "Skipped tiers: $full; later: no test report (the stage ended before its tests)" \
  "$project" "$scratch/build" "$scratch/all.xml" \
  later "$scratch/build" "$scratch/missing.xml"
mkdir "$scratch/no-tiers"
check "Skipped tiers: none, every test of every tier ran" \
  "$scratch/no-tiers" "$scratch/build" "$scratch/ran.xml"
echo "skipped tiers: ok"
